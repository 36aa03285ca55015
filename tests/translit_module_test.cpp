// The module converting through our own plug-in, installed where the test
// engine looks for it: what a caller of //TRANSLIT gets.
#include <gtest/gtest.h>

#include <string>

#include "generic_iconv/generic_iconv.h"
#include "tests/support/test_support.h"

namespace {

// A short Korean-context text with the kinds of characters JOHAP92 lacks:
// accented and ligature Latin, a no-break space, the euro sign, conjoining and
// half-width jamo, and an emoji nothing can help with.
const std::u32string kText = U"Caf\u00E9 \uFB01le:\u00A0\u20AC5 \uD55C \u1100\u1161 \uFFA1\uFFDC \U0001F600.";
constexpr size_t kNonIdentical = 9;  // é ﬁ NBSP € ᄀ ᅡ ﾡ ﾜ 😀

// Johab codes: 한 by the syllable bit layout (initial 20, medial 3, final 5),
// the compatibility letters U+3130+k at 0xDAA0+k.
const std::string kHan = "\xD0\x65";
const std::string kKiyeok = "\xDA\xA1";  // U+3131
const std::string kA = "\xDA\xBF";       // U+314F
const std::string kI = "\xDA\xD3";       // U+3163

std::string convert_with_flags(int flags, const std::string& input, size_t& result) {
    icvtest::Module m;
    EXPECT_NE(m.handle, nullptr) << dlerror();
    if (m.handle == nullptr || m.open_attr == nullptr) return {};
    void* cd = m.open_attr(flags, nullptr);
    EXPECT_NE(cd, reinterpret_cast<void*>(-1));
    const icvtest::CallResult c = icvtest::call_iconv(m.iconv, cd, input, 256);
    m.close(cd);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.consumed, input.size());
    result = c.result;
    return c.output;
}

TEST(TranslitModule, WritesReadableJohap92WhereTheDefaultWritesQuestionMarks) {
    icvtest::with_plugin(ICV_PLUGIN_BUILD_PATH, [] {
        const std::string input = icvtest::ucs4be(kText);

        size_t plain_count = 0;
        const std::string plain = convert_with_flags(0, input, plain_count);
        const std::string expected_plain = "Caf? ?le:??5 " + kHan + " ?? ?? ?.";
        EXPECT_EQ(icvtest::hex(plain), icvtest::hex(expected_plain));
        EXPECT_EQ(plain_count, kNonIdentical);

        size_t translit_count = 0;
        const std::string translit = convert_with_flags(BEH_TRANSLIT, input, translit_count);
        const std::string expected =
            "Cafe file: EUR5 " + kHan + " " + kKiyeok + kA + " " + kKiyeok + kI + " ?.";
        EXPECT_EQ(icvtest::hex(translit), icvtest::hex(expected)) << translit;
        EXPECT_EQ(translit_count, kNonIdentical);
    });
}

}  // namespace

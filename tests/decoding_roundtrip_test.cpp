// Round trips through the modules: every JOHAP92 code that decodes encodes
// back to itself, and every BMP value with a Johab code comes back from
// UTF-8 through JOHAP92 unchanged, with the two classes of exceptions that
// the mapping makes on purpose, each counted.
#include <gtest/gtest.h>

#include <string>

#include "generic_iconv/iconv_common_impl.h"
#include "support/decoding_support.h"

namespace {

// One conversion call on an open handle, reset afterwards; empty when the
// input does not convert whole.
struct Converter {
    icvtest::Module& m;
    void* cd;
    explicit Converter(const char* file) : m(icvtest::module_file(file)), cd(m.open()) {}
    ~Converter() {
        if (cd != ICV_INVALID_HANDLE) m.close(cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool operator()(const std::string& input, std::string* output) const {
        const auto r = icvtest::convert_once(m.iconv, cd, input, 64);
        icvtest::reset_once(m.iconv, cd);
        *output = r.output;
        return r.result == 0 && r.in_consumed == input.size();
    }
};

uint32_t be32(const std::string& s) {
    return uint32_t{static_cast<unsigned char>(s[0])} << 24 |
           uint32_t{static_cast<unsigned char>(s[1])} << 16 |
           uint32_t{static_cast<unsigned char>(s[2])} << 8 | static_cast<unsigned char>(s[3]);
}

TEST(DecodingRoundTrip, EveryCodeThatDecodesEncodesBack) {
    const Converter decode(icvtest::kJohap92ToUcs4be);
    const Converter encode(icvtest::kUcs4beToJohap92);
    ASSERT_NE(decode.cd, ICV_INVALID_HANDLE);
    ASSERT_NE(encode.cd, ICV_INVALID_HANDLE);
    size_t decoded = 0, same = 0, letters_to_symbol_area = 0, other = 0;
    std::string ucs4, back;
    for (unsigned code = 0; code < 0x10000; ++code) {
        if (code >= 0x80 && code < 0x8000) continue;  // two ASCII bytes, not one code
        const std::string johab =
            code < 0x80 ? icvtest::bytes({code}) : icvtest::bytes({code >> 8, code & 0xFF});
        if (!decode(johab, &ucs4)) continue;
        ++decoded;
        ASSERT_EQ(ucs4.size(), 4u) << std::hex << code;
        ASSERT_TRUE(encode(ucs4, &back)) << std::hex << code;
        const uint32_t u = be32(ucs4);
        if (back == johab) {
            ++same;
        } else if (u >= 0x3131 && u <= 0x3163 && code <= 0xD3FE && back.size() == 2 &&
                   static_cast<unsigned char>(back[0]) == 0xDA) {
            ++letters_to_symbol_area;  // a fill-code letter: written in the symbol area
        } else {
            ++other;
            ADD_FAILURE() << std::hex << "code " << code << " -> U+" << u << " -> " << icvtest::hex(back);
        }
    }
    EXPECT_EQ(decoded, 128u + 11172 + 5874 + 51 + 188);
    EXPECT_EQ(letters_to_symbol_area, 51u);
    EXPECT_EQ(same, decoded - 51);
    EXPECT_EQ(other, 0u);
}

TEST(DecodingRoundTrip, EveryBmpValueWithACodeComesBackFromUtf8) {
    const Converter to_johab(icvtest::kUtf8ToJohap92);
    const Converter from_johab(icvtest::kJohap92ToUtf8);
    ASSERT_NE(to_johab.cd, ICV_INVALID_HANDLE);
    ASSERT_NE(from_johab.cd, ICV_INVALID_HANDLE);
    size_t with_code = 0, same = 0, early_syllables = 0;
    std::string johab, back;
    for (char32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        if (u == 0xFEFF) continue;  // dropped at the start of the input
        const std::string text = icvtest::utf8(std::u32string(1, u));
        if (!to_johab(text, &johab)) continue;
        ++with_code;
        ASSERT_TRUE(from_johab(johab, &back)) << std::hex << static_cast<uint32_t>(u);
        if (back == text) {
            ++same;
        } else if (u >= 0x3400 && u <= 0x3D2D) {
            // The early place of the syllables shares their codes, which
            // decode to the modern syllables.
            ++early_syllables;
        } else {
            ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(u) << " -> " << icvtest::hex(johab)
                          << " -> " << icvtest::hex(back);
        }
    }
    EXPECT_EQ(with_code, 127u + 11172 + 8224 + 188);
    EXPECT_EQ(early_syllables, 2350u);
    EXPECT_EQ(same, with_code - 2350);
}

}  // namespace

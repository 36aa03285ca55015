// The modules that read JOHAP92 or UTF-8, or write UTF-8, as the framework
// sees them: decoding, invalid input under every behaviour, characters
// without a Johab code, escapes and their restoration, the byte-order mark,
// reset, and the one-shot string conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "support/decoding_support.h"

namespace {

using icvtest::bytes;
using icvtest::kFailed;
using icvtest::utf8;

struct Case {
    const char* module;
    int flags;
    std::string input;
    size_t result;  // kFailed: the call fails with `error`
    int error;
    std::string output;
    size_t consumed;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        icvtest::Module& m = icvtest::module_file(c.module);
        ASSERT_NE(m.handle, nullptr) << c.module;
        void* cd = m.open_attr(c.flags, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        const auto r = icvtest::convert_once(m.iconv, cd, c.input, 256);
        m.close(cd);
        const std::string where =
            std::string(c.module) + " flags " + std::to_string(c.flags) + " input " + icvtest::hex(c.input);
        EXPECT_EQ(r.result, c.result) << where;
        EXPECT_EQ(r.error, c.error) << where;
        EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output)) << where;
        EXPECT_EQ(r.in_consumed, c.consumed) << where;
    }
}

constexpr const char* J2U = icvtest::kJohap92ToUtf8;
constexpr const char* J2W = icvtest::kJohap92ToUcs4be;
constexpr const char* U2J = icvtest::kUtf8ToJohap92;

TEST(DecodingModules, Johap92Decodes) {
    run_cases({
        {J2U, 0, bytes({0x41, 0x88, 0x61, 0xD3, 0xBD, 0x0A}), 0, 0, utf8(U"A가힣\n"), 6},
        // A letter in its fill-code form and in the symbol area.
        {J2U, 0, bytes({0x88, 0x41, 0xDA, 0xA1, 0x84, 0x61, 0xDA, 0xBF, 0x84, 0x44}), 0, 0,
         utf8(U"ㄱㄱㅏㅏㄳ"), 10},
        {J2U, 0, bytes({0xD8, 0x31, 0xD8, 0xFE}), 0, 0, utf8(U"\uF700\uF7BB"), 4},
        // Symbols (one of them two bytes in UTF-8), Hanja, the full-width won sign.
        {J2U, 0, bytes({0xD9, 0x31, 0xD9, 0xAE, 0xE0, 0x31, 0xDA, 0x6C, 0xD9, 0x3D}), 0, 0,
         utf8(U"\u3000\u00A1\u4F3D\uFFE6\uFF5E"), 10},
        {J2U, 0, bytes({0x00, 0x5C}), 0, 0, bytes({0x00, 0x5C}), 2},
        {J2W, 0, bytes({0x41, 0x88, 0x61, 0xDA, 0xA1}), 0, 0,
         bytes({0, 0, 0, 0x41, 0, 0, 0xAC, 0x00, 0, 0, 0x31, 0x31}), 5},
    });
}

// A code without a character is invalid input; when its second byte is
// ASCII, the lead byte alone is, and the ASCII byte is read again.
TEST(DecodingModules, Johap92InvalidInput) {
    const std::string stray = bytes({0x41, 0x88, 0x0A, 0x42});
    const std::string undefined = bytes({0xD9, 0xE6, 0x42});     // row 2, cell 70: not in the repertoire
    const std::string syllable_gap = bytes({0x88, 0x80, 0x42});  // medial code 0: no syllable
    run_cases({
        {J2U, 0, stray, kFailed, EILSEQ, "A", 1},
        {J2U, BEH_DISCARD_ILLEGAL, stray, 0, 0, "A\nB", 4},
        {J2U, BEH_REPLACE_INVALID, stray, 0, 0, "A?\nB", 4},
        {J2U, BEH_HEX_ILLEGAL, stray, 0, 0, "AIL--88\nB", 4},
        {J2U, BEH_HEX_ILLEGAL, undefined, 0, 0, "IL--D9IL--E6B", 3},
        {J2U, BEH_REPLACE_INVALID, undefined, 0, 0, "?B", 3},
        {J2U, BEH_REPLACE_INVALID, syllable_gap, 0, 0, "?B", 3},
        {J2W, BEH_REPLACE_INVALID, bytes({0xD8, 0x20}), 0, 0, bytes({0, 0, 0, 0x3F, 0, 0, 0, 0x20}), 2},
        {J2W, BEH_HEX_ILLEGAL, bytes({0xD8, 0x90}), 0, 0, icvtest::ucs4be(U"IL--D8IL--90"), 2},
        // A lead byte at the end: the caller brings the rest.
        {J2U, BEH_REPLACE_INVALID, bytes({0x41, 0x88}), kFailed, EINVAL, "A", 1},
    });
}

TEST(DecodingModules, Utf8ReaderIsStrict) {
    run_cases({
        {U2J, 0, utf8(U"A가ㄱ\u3400\n"), 0, 0, bytes({0x41, 0x88, 0x61, 0xDA, 0xA1, 0x88, 0x61, 0x0A}), 11},
        // Each maximal subpart is one replacement.
        {U2J, BEH_REPLACE_INVALID, bytes({0xC0, 0x80, 0xE0, 0x80, 0x80, 0x41}), 0, 0, "?????A", 6},
        {U2J, BEH_REPLACE_INVALID, bytes({0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80, 0x41}), 0, 0, "???????A",
         8},
        {U2J, BEH_REPLACE_INVALID, bytes({0xE1, 0x80, 0x41, 0xF0, 0x9F, 0x42, 0xFF, 0x80}), 0, 0, "?A?B??",
         8},
        {U2J, BEH_HEX_ILLEGAL, bytes({0xE1, 0x80, 0x41}), 0, 0, "IL--E1IL--80A", 3},
        {U2J, 0, bytes({0x41, 0xE1, 0x80, 0x41}), kFailed, EILSEQ, "A", 1},
        // A sequence cut at the end of the input.
        {U2J, BEH_REPLACE_INVALID, bytes({0x41, 0xF0, 0x9F, 0x98}), kFailed, EINVAL, "A", 1},
    });
}

TEST(DecodingModules, Utf8CharactersWithoutJohabCode) {
    const std::string emoji = utf8(U"\U0001F600");
    run_cases({
        {U2J, 0, emoji + "A", 1, 0, "?A", 5},
        {U2J, BEH_DISCARD_NON_ID, emoji + "A", 1, 0, "A", 5},
        {U2J, BEH_HEX_NON_ID, emoji, 1, 0, "NI--F0NI--9FNI--98NI--80", 4},
        {U2J, BEH_HEX_NON_ID, utf8(U"\u00B7"), 1, 0, "NI--C2NI--B7", 2},
        // No plug-in is installed: the replacement character.
        {U2J, BEH_TRANSLIT, utf8(U"\u00E9"), 1, 0, "?", 2},
    });
}

TEST(DecodingModules, Utf8ByteOrderMarkOnlyAtTheStart) {
    const std::string bom = bytes({0xEF, 0xBB, 0xBF});
    run_cases({
        {U2J, 0, bom + "A", 0, 0, "A", 4},
        {U2J, 0, "A" + bom, 1, 0, "A?", 4},
        {U2J, 0, bom + bom, 1, 0, "?", 6},
        // Dropped at the start also when it is all the input, and when the
        // restoration pre-step reads it first.
        {U2J, 0, bom, 0, 0, "", 3},
        {U2J, BEH_UNHEX_ILLEGAL, bom + "IL--41", 0, 0, "A", 9},
    });
}

// Restored escapes are the bytes they stand for, written as they are.
TEST(DecodingModules, EscapesAreRestored) {
    run_cases({
        {U2J, BEH_UNHEX_ILLEGAL, "IL--88IL--61.", 0, 0, bytes({0x88, 0x61, 0x2E}), 13},
        {J2U, BEH_UNHEX_NON_ID, "NI--E2NI--82NI--AC", 0, 0, utf8(U"€"), 18},
        {J2W, BEH_UNHEX_ILLEGAL, bytes({0x49, 0x4C, 0x2D, 0x2D, 0x34, 0x31, 0x88, 0x61}), 0, 0,
         bytes({0x41, 0, 0, 0xAC, 0x00}), 8},
    });
}

// After a reset the next character is at the start of the input again.
TEST(DecodingModules, ResetBringsBackTheStart) {
    icvtest::Module& m = icvtest::module_file(U2J);
    ASSERT_NE(m.handle, nullptr);
    void* cd = m.open();
    const std::string bom = bytes({0xEF, 0xBB, 0xBF});
    EXPECT_EQ(icvtest::convert_once(m.iconv, cd, bom + "A", 16).output, "A");
    EXPECT_EQ(icvtest::convert_once(m.iconv, cd, bom + "B", 16).output, "?B");
    EXPECT_EQ(icvtest::reset_once(m.iconv, cd).result, 0u);
    EXPECT_EQ(icvtest::convert_once(m.iconv, cd, bom + "C", 16).output, "C");
    EXPECT_EQ(icvtest::convert_once(m.iconv, cd, bom + "D", 16).output, "?D");
    EXPECT_EQ(icvtest::flush_once(m.iconv, cd, 16).result, 0u);
    EXPECT_EQ(icvtest::convert_once(m.iconv, cd, bom + "E", 16).output, "E");
    m.close(cd);
}

// The one-shot string conversion: a cut last character is invalid input.
TEST(DecodingModules, StringConversion) {
    struct StrCase {
        const char* module;
        int flags;
        std::string input;
        size_t result;
        int error;
        std::string output;
        size_t left;
    };
    const StrCase cases[] = {
        {J2U, 0, bytes({0x41, 0x88}), kFailed, EINVAL, "A", 1},
        {J2U, BEH_REPLACE_INVALID, bytes({0x41, 0x88}), 0, 0, "A?", 0},
        {J2U, 0, bytes({0x41, 0x00, 0x42}), 0, 0, "A", 2},
        {J2U, BEH_SKIP_NUL, bytes({0x41, 0x00, 0x42}), 0, 0, "AB", 0},
        {U2J, BEH_REPLACE_INVALID, bytes({0x41, 0xF0, 0x9F, 0x98}), 0, 0, "A?", 0},
        {U2J, 0, bytes({0x41, 0xF0, 0x9F, 0x98}), kFailed, EINVAL, "A", 3},
        {J2W, BEH_REPLACE_INVALID, bytes({0x88, 0x0A}), 0, 0, bytes({0, 0, 0, 0x3F, 0, 0, 0, 0x0A}), 0},
    };
    for (const StrCase& c : cases) {
        icvtest::Module& m = icvtest::module_file(c.module);
        ASSERT_NE(m.handle, nullptr);
        std::string out(64, '\0');
        size_t in_left = c.input.size();
        size_t out_left = out.size();
        errno = 0;
        const size_t r =
            m.iconvstr(const_cast<char*>(c.input.data()), &in_left, out.data(), &out_left, c.flags);
        const std::string where = std::string(c.module) + " " + icvtest::hex(c.input);
        EXPECT_EQ(r, c.result) << where;
        EXPECT_EQ(errno, c.error) << where;
        EXPECT_EQ(icvtest::hex(out.substr(0, out.size() - out_left)), icvtest::hex(c.output)) << where;
        EXPECT_EQ(in_left, c.left) << where;
    }
}

}  // namespace

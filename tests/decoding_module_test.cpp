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
        const auto r = icvtest::call_iconv(m.iconv, cd, c.input, 256);
        m.close(cd);
        const std::string where =
            std::string(c.module) + " flags " + std::to_string(c.flags) + " input " + icvtest::hex(c.input);
        EXPECT_EQ(r.result, c.result) << where;
        EXPECT_EQ(r.error, c.error) << where;
        EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output)) << where;
        EXPECT_EQ(r.consumed, c.consumed) << where;
        EXPECT_TRUE(r.room_untouched) << where;
    }
}

constexpr const char* J2U = icvtest::kJohap92ToUtf8;
constexpr const char* J2W = icvtest::kJohap92ToUcs4be;
constexpr const char* U2J = icvtest::kUtf8ToJohap92;
constexpr const char* U2W = icvtest::kUtf8ToUcs4be;
constexpr const char* W2U = icvtest::kUcs4beToUtf8;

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

// A code without a character is invalid input of one byte, its lead byte:
// the byte after it is read again, whatever it is. So a stray byte costs
// only itself, never the ASCII byte or the character that follows it.
TEST(DecodingModules, Johap92InvalidInput) {
    const std::string stray = bytes({0x41, 0x88, 0x0A, 0x42});
    // "A", a stray 0x80, then two syllables: 0x80 0x94 and 0x81 0xD0 are no
    // characters, 0x94 0x81 and 0xD0 0x65 are.
    const std::string stray_before_syllables = bytes({0x41, 0x80, 0x94, 0x81, 0xD0, 0x65});
    const std::string daehan = utf8(U"대한");
    const std::string undefined = bytes({0xD9, 0xE6, 0x0A});     // row 2, cell 70: not in the repertoire
    const std::string syllable_gap = bytes({0x88, 0x80, 0x42});  // medial code 0: no syllable
    const std::string user_row_bad = bytes({0xD8, 0xFF, 0x88, 0x61});
    run_cases({
        {J2U, 0, stray, kFailed, EILSEQ, "A", 1},
        {J2U, BEH_DISCARD_ILLEGAL, stray, 0, 0, "A\nB", 4},
        {J2U, BEH_REPLACE_INVALID, stray, 0, 0, "A?\nB", 4},
        {J2U, BEH_HEX_ILLEGAL, stray, 0, 0, "AIL--88\nB", 4},
        {J2U, 0, stray_before_syllables, kFailed, EILSEQ, "A", 1},
        {J2U, BEH_DISCARD_ILLEGAL, stray_before_syllables, 0, 0, "A" + daehan, 6},
        {J2U, BEH_REPLACE_INVALID, stray_before_syllables, 0, 0, "A?" + daehan, 6},
        {J2U, BEH_HEX_ILLEGAL, stray_before_syllables, 0, 0, "AIL--80" + daehan, 6},
        {J2W, BEH_DISCARD_ILLEGAL, stray_before_syllables, 0, 0, icvtest::ucs4be(U"A대한"), 6},
        // Two stray bytes in a row, the second a lead byte that takes the
        // first byte of the syllable after it.
        {J2U, BEH_REPLACE_INVALID, bytes({0xFF, 0x80, 0x88, 0x61}), 0, 0, "??" + utf8(U"가"), 4},
        {J2U, BEH_HEX_ILLEGAL, undefined, 0, 0, "IL--D9IL--E6\n", 3},
        {J2U, BEH_REPLACE_INVALID, undefined, 0, 0, "??\n", 3},
        {J2U, BEH_REPLACE_INVALID, syllable_gap, 0, 0, "??B", 3},
        {J2U, BEH_DISCARD_ILLEGAL, syllable_gap, 0, 0, "B", 3},
        // The user-defined row: a bad second byte is read again too.
        {J2W, BEH_REPLACE_INVALID, bytes({0xD8, 0x20}), 0, 0, bytes({0, 0, 0, 0x3F, 0, 0, 0, 0x20}), 2},
        {J2U, BEH_REPLACE_INVALID, user_row_bad, 0, 0, "??" + utf8(U"가"), 4},
        {J2U, BEH_HEX_ILLEGAL, user_row_bad, 0, 0, "IL--D8IL--FF" + utf8(U"가"), 4},
        {J2U, 0, user_row_bad, kFailed, EILSEQ, "", 0},
        {J2U, BEH_DISCARD_ILLEGAL, bytes({0xD8, 0x90, 0x41}), 0, 0, utf8(U"ㄴ"), 3},  // 0x9041: a letter
        // A lead byte at the end: the caller brings the rest, also when the
        // byte before it was given up.
        {J2U, BEH_REPLACE_INVALID, bytes({0x41, 0x88}), kFailed, EINVAL, "A", 1},
        {J2W, BEH_HEX_ILLEGAL, bytes({0xD8, 0x90}), kFailed, EINVAL, icvtest::ucs4be(U"IL--D8"), 1},
        {J2U, BEH_DISCARD_ILLEGAL, bytes({0x41, 0x80, 0x88}), kFailed, EINVAL, "A", 2},
    });
}

// A stray byte at every place of a text long enough for the kernels' blocks,
// under every behaviour: the text around it decodes whole. Each place puts
// the byte at another offset within a block and before another kind of
// character.
TEST(DecodingModules, Johap92StrayByteAnywhereCostsOnlyItself) {
    struct Piece {
        std::string johab;
        std::u32string text;
        bool user_second;  // whether its first byte may follow 0xD8 in the user-defined row
    };
    const Piece kinds[] = {
        {bytes({0x88, 0x61}), U"가", false},
        {bytes({0x94, 0x81}), U"대", true},
        {bytes({0xD0, 0x65}), U"한", true},
        {bytes({0xD3, 0xBD}), U"힣", true},
        {bytes({0xDA, 0xA1}), U"ㄱ", true},
        {bytes({0xD9, 0x31}), U"\u3000", true},
        {"a", U"a", true},
        {"\n", U"\n", false},
        {" ", U" ", false},
    };
    static constexpr unsigned char kStrays[] = {0x80, 0xFF, 0xD8};
    std::vector<Piece> pieces;
    for (size_t i = 0; pieces.size() < 80; i += 4) pieces.push_back(kinds[i % std::size(kinds)]);
    auto text_of = [&](size_t first, size_t last) {
        std::u32string t;
        for (size_t i = first; i < last; ++i) t += pieces[i].text;
        return t;
    };
    struct Behaviour {
        int flags;
        std::u32string (*stands_for)(unsigned char);
    };
    const Behaviour behaviours[] = {
        {BEH_DISCARD_ILLEGAL, [](unsigned char) { return std::u32string(); }},
        {BEH_REPLACE_INVALID, [](unsigned char) { return std::u32string(U"?"); }},
        {BEH_HEX_ILLEGAL,
         [](unsigned char b) {
             static constexpr char32_t kHex[] = U"0123456789ABCDEF";
             return std::u32string(U"IL--") + kHex[b >> 4] + kHex[b & 15];
         }},
    };
    for (const char* file : {J2W, J2U}) {
        icvtest::Module& m = icvtest::module_file(file);
        ASSERT_NE(m.handle, nullptr);
        auto encoded = [&](const std::u32string& t) { return file == J2W ? icvtest::ucs4be(t) : utf8(t); };
        for (size_t at = 0; at < pieces.size(); ++at) {  // a lead byte at the end waits: not here
            std::string before;
            for (size_t i = 0; i < at; ++i) before += pieces[i].johab;
            std::string after;
            for (size_t i = at; i < pieces.size(); ++i) after += pieces[i].johab;
            const bool next_may_be_user = pieces[at].user_second;
            for (unsigned char stray : kStrays) {
                if (stray == 0xD8 && next_may_be_user) continue;  // it would make a character
                const std::string input = before + static_cast<char>(stray) + after;
                const std::string where = std::string(file) + " stray " + std::to_string(stray) +
                                          " before piece " + std::to_string(at);
                for (const Behaviour& b : behaviours) {
                    void* cd = m.open_attr(b.flags, nullptr);
                    const auto r = icvtest::call_iconv(m.iconv, cd, input, 4096);
                    m.close(cd);
                    const std::u32string want =
                        text_of(0, at) + b.stands_for(stray) + text_of(at, pieces.size());
                    ASSERT_EQ(r.result, 0u) << where << " flags " << b.flags;
                    ASSERT_EQ(r.consumed, input.size()) << where;
                    ASSERT_EQ(icvtest::hex(r.output), icvtest::hex(encoded(want)))
                        << where << " flags " << b.flags;
                }
                void* cd = m.open_attr(0, nullptr);
                const auto stopped = icvtest::call_iconv(m.iconv, cd, input, 4096);
                m.close(cd);
                ASSERT_EQ(stopped.error, EILSEQ) << where;
                ASSERT_EQ(stopped.consumed, before.size()) << where;
                ASSERT_EQ(icvtest::hex(stopped.output), icvtest::hex(encoded(text_of(0, at)))) << where;
            }
        }
    }
}

// Every invalid byte escaped alone comes back as itself.
TEST(DecodingModules, Johap92EscapesCoverOneByteAndRestore) {
    icvtest::Module& decode = icvtest::module_file(J2U);
    icvtest::Module& encode = icvtest::module_file(U2J);
    ASSERT_NE(decode.handle, nullptr);
    ASSERT_NE(encode.handle, nullptr);
    struct EscapeCase {
        std::string input;
        size_t escapes;  // one "IL--" for every invalid byte
    };
    const EscapeCase cases[] = {
        {bytes({0x41, 0x80, 0x94, 0x81, 0xD0, 0x65}), 1},
        {bytes({0x88, 0x80, 0x88, 0x61}), 2},
        {bytes({0xD8, 0xFF, 0xD8, 0x31}), 2},
        {bytes({0xD9, 0xE6, 0x0A, 0xD9, 0xE6, 0x20}), 4},
        {bytes({0xFF, 0xFF, 0x0A}), 2},
    };
    for (const EscapeCase& c : cases) {
        void* to_text = decode.open_attr(BEH_HEX_ILLEGAL, nullptr);
        void* back = encode.open_attr(BEH_UNHEX_ILLEGAL, nullptr);
        const auto escaped = icvtest::call_iconv(decode.iconv, to_text, c.input, 256);
        const auto restored = icvtest::call_iconv(encode.iconv, back, escaped.output, 256);
        decode.close(to_text);
        encode.close(back);
        size_t escapes = 0;
        for (size_t at = escaped.output.find("IL--"); at != std::string::npos;
             at = escaped.output.find("IL--", at + 1))
            ++escapes;
        EXPECT_EQ(escapes, c.escapes) << icvtest::hex(c.input) << " -> " << escaped.output;
        EXPECT_EQ(icvtest::hex(restored.output), icvtest::hex(c.input));
    }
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
        // The same reader into UCS-4BE, where every character has a code.
        {U2W, 0, utf8(U"A가\U0001F600\n"), 0, 0, icvtest::ucs4be(U"A가\U0001F600\n"), 9},
        {U2W, BEH_REPLACE_INVALID, bytes({0xC0, 0x80, 0x41}), 0, 0, icvtest::ucs4be(U"??A"), 3},
        {U2W, 0, bytes({0x41, 0xE1, 0x80, 0x41}), kFailed, EILSEQ, icvtest::ucs4be(U"A"), 1},
        {U2W, BEH_REPLACE_INVALID, bytes({0x41, 0xF0, 0x9F, 0x98}), kFailed, EINVAL, icvtest::ucs4be(U"A"),
         1},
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
        // Past the start a mark is a character, which UCS-4BE has.
        {U2W, 0, bom + "A", 0, 0, icvtest::ucs4be(U"A"), 4},
        {U2W, 0, "A" + bom, 0, 0, icvtest::ucs4be(U"A\uFEFF"), 4},
    });
}

// UCS-4BE into UTF-8: surrogates are invalid, values past U+10FFFF have no
// UTF-8 form.
TEST(DecodingModules, Ucs4beValuesUtf8Lacks) {
    using icvtest::ucs4be;
    run_cases({
        {W2U, 0, ucs4be(U"A가\U0001F600\n"), 0, 0, utf8(U"A가\U0001F600\n"), 16},
        {W2U, 0, ucs4be({0x41, 0xD800, 0x42}), kFailed, EILSEQ, "A", 4},
        {W2U, BEH_REPLACE_INVALID, ucs4be({0x41, 0xD800, 0x42}), 0, 0, "A?B", 12},
        {W2U, BEH_HEX_ILLEGAL, ucs4be({0xDFFF}), 0, 0, "IL--00IL--00IL--DFIL--FF", 4},
        {W2U, 0, ucs4be({0x41, 0x110000}), 1, 0, "A?", 8},
        {W2U, BEH_DISCARD_NON_ID, ucs4be({0x110000, 0x42}), 1, 0, "B", 8},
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
    EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, bom + "A", 16).output, "A");
    EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, bom + "B", 16).output, "?B");
    EXPECT_EQ(icvtest::reset_call(m.iconv, cd).result, 0u);
    EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, bom + "C", 16).output, "C");
    EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, bom + "D", 16).output, "?D");
    EXPECT_EQ(icvtest::flush_call(m.iconv, cd, 16).result, 0u);
    EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, bom + "E", 16).output, "E");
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
        {U2W, 0, bytes({0x41, 0xF0, 0x9F, 0x98}), kFailed, EINVAL, icvtest::ucs4be(U"A"), 3},
        {W2U, 0, bytes({0, 0, 0, 0x41, 0, 0}), kFailed, EINVAL, "A", 2},
        {W2U, BEH_REPLACE_INVALID, bytes({0, 0, 0, 0x41, 0, 0}), 0, 0, "A?", 0},
        {J2W, BEH_REPLACE_INVALID, bytes({0x88, 0x0A}), 0, 0, bytes({0, 0, 0, 0x3F, 0, 0, 0, 0x0A}), 0},
        // A byte given up, then a lead byte that ends the string: each is one "?".
        {J2U, BEH_REPLACE_INVALID, bytes({0xD8, 0x90}), 0, 0, "??", 0},
        {J2U, BEH_REPLACE_INVALID, bytes({0x41, 0x80, 0x94, 0x81, 0xD0, 0x65}), 0, 0, "A?" + utf8(U"대한"),
         0},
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

// The whole repertoire against the C library's JOHAB converter, as a black
// box. Every BMP value but the surrogates and U+FFFE/U+FFFF (illegal input
// for this module), and a sample above, is converted alone by both; a value
// without a code is "?" and counted for us, an error for the C library, and
// the two count as the same answer. Every difference must fall into a class
// where JOHAP92 differs from the C library's table on purpose, each class with
// the size worked out below.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "support/test_support.h"

namespace {

struct Answer {
    bool has_code;      // false: no code (our "?" counted, or the C library's error)
    std::string bytes;  // the code when there is one; for us also "" (a character that writes nothing)
};

Answer ours(void* cd, uint32_t u) {
    const std::string in = icvtest::ucs4be({u});
    const icvtest::CallResult c = icvtest::call_iconv(_icv_iconv, cd, in, 8);
    EXPECT_EQ(c.consumed, 4u) << std::hex << u;
    if (c.result == 1) {
        EXPECT_EQ(c.output, "?") << std::hex << u;
        return {false, ""};
    }
    EXPECT_EQ(c.result, 0u) << std::hex << u;
    return {true, c.output};
}

Answer theirs(iconv_t cd, uint32_t u) {
    std::string in = icvtest::ucs4be({u});
    char out[16];
    char* ip = in.data();
    size_t in_left = in.size();
    char* op = out;
    size_t out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &ip, &in_left, &op, &out_left);
    if (r == static_cast<size_t>(-1)) return {false, ""};
    return {true, std::string(out, sizeof out - out_left)};
}

uint32_t code_of(const std::string& bytes) {
    uint32_t code = 0;
    for (unsigned char b : bytes) code = code << 8 | b;
    return code;
}

bool hangul_region(const Answer& a) {
    if (!a.has_code || a.bytes.size() != 2) return false;
    const auto lead = static_cast<unsigned char>(a.bytes[0]);
    return lead >= 0x84 && lead <= 0xD3;
}

// The ten cells of rows 1 and 2 whose keys JOHAP92 chooses itself.
bool own_key_cell(const Answer& a) {
    static const uint32_t cells[] = {0xD934, 0xD939, 0xD93A, 0xD93B, 0xD93D,
                                     0xD97C, 0xD97D, 0xD9A6, 0xD9B0, 0xD9C1};
    if (!a.has_code) return false;
    for (uint32_t c : cells)
        if (code_of(a.bytes) == c) return true;
    return false;
}

// Why a value converts differently; "" when nothing explains it.
std::string class_of(uint32_t u, const Answer& us, const Answer& them) {
    // JOHAP92's one-byte part is ASCII, so 0x5C is the backslash; the C
    // library's JOHAB reads 0x5C as the won sign U+20A9, which has no
    // JOHAP92 code.
    if ((u == 0x5C && us.bytes == "\\" && !them.has_code) ||
        (u == 0x20A9 && !us.has_code && them.bytes == "\\"))
        return "0x5C: backslash (ours) or won sign (theirs)";
    // The Hangul letters are written from the symbol area (row 4,
    // 0xDAA1..), never as the fill-code forms of the Hangul region. Only
    // the 51 modern letters have such forms; the archaic ones agree.
    if (u >= 0x3131 && u <= 0x3163 && us.has_code && code_of(us.bytes) == 0xDAA1 + (u - 0x3131) &&
        hangul_region(them))
        return "Hangul letters: symbol area (ours) or fill codes (theirs)";
    // The 2350 syllables of KS X 1001 are also keyed by their places in early
    // Unicode, U+3400..U+3D2D, now CJK ideographs without a Johab code.
    if (u >= 0x3400 && u <= 0x3D2D && hangul_region(us) && !them.has_code)
        return "U+3400..U+3D2D written as Hangul syllables (ours)";
    // The user-defined row 0xD831..0xD8FE is U+F700..U+F7BB.
    if (u >= 0xF700 && u <= 0xF7BB && us.has_code && us.bytes[0] == '\xD8' && !them.has_code)
        return "user-defined row U+F700..U+F7BB (ours)";
    // The 1987 repertoire: row 2 ends at cell 69; the euro sign, the
    // registered sign and the postal mark of cells 70..72 came later.
    if ((u == 0x20AC || u == 0xAE || u == 0x327E) && !us.has_code && them.has_code &&
        code_of(them.bytes) >= 0xD9E6 && code_of(them.bytes) <= 0xD9E8)
        return "later additions to row 2 (theirs)";
    // Ten cells of rows 1 and 2 carry keys of their own here, so a key can
    // lead to a cell on one side only, or to different cells (U+FF5E).
    if ((own_key_cell(us) || own_key_cell(them)) && (own_key_cell(us) || !us.has_code) &&
        (own_key_cell(them) || !them.has_code))
        return "the ten cells with keys of their own";
    // A byte-order mark in UCS-4 input is consumed and writes nothing.
    if (u == 0xFEFF && us.has_code && us.bytes.empty() && !them.has_code)
        return "U+FEFF as byte-order mark (ours)";
    return "";
}

TEST(DiffGlibcJohab, EveryDifferenceIsOnPurpose) {
    const iconv_t peer = iconv_open("JOHAB", "UCS-4BE");
    if (peer == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no JOHAB converter";
    void* cd = _icv_open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);

    std::vector<uint32_t> values;
    for (uint32_t u = 0; u <= 0xFFFF; ++u)
        if (!(u >= 0xD800 && u <= 0xDFFF) && u != 0xFFFE && u != 0xFFFF) values.push_back(u);
    for (uint32_t u = 0x10000; u <= 0x10FFFF; u += 0x1111) values.push_back(u);
    for (uint32_t u : {0x10FFFFu, 0x110000u, 0x1000000u, 0x7FFFFFFFu}) values.push_back(u);

    std::map<std::string, size_t> classes;
    std::vector<std::string> unexplained;
    size_t agreeing = 0;
    for (uint32_t u : values) {
        const Answer us = ours(cd, u);
        const Answer them = theirs(peer, u);
        if (us.has_code == them.has_code && us.bytes == them.bytes) {
            ++agreeing;
            continue;
        }
        const std::string why = class_of(u, us, them);
        if (why.empty()) {
            char line[96];
            std::snprintf(line, sizeof line, "U+%04X ours %s theirs %s", u,
                          us.has_code ? icvtest::hex(us.bytes).c_str() : "none",
                          them.has_code ? icvtest::hex(them.bytes).c_str() : "none");
            unexplained.push_back(line);
            continue;
        }
        ++classes[why];
    }
    _icv_close(cd);
    iconv_close(peer);

    std::printf("%zu values agree; differences by class:\n", agreeing);
    for (const auto& [why, count] : classes) std::printf("  %5zu  %s\n", count, why.c_str());
    for (const std::string& line : unexplained) ADD_FAILURE() << "unexplained difference: " << line;

    // 0x5C: U+005C and U+20A9. Hangul letters: U+3131..U+3163, the 51 modern
    // letters. U+3400..U+3D2D: the 2350 syllables of rows 16..40. The user
    // row: 78 + 110 codes. Later additions: U+20AC, U+00AE, U+327E. The ten
    // cells: our 10 keys and the C library's 10 keys for the same cells, with
    // U+FF5E on both sides, 19 values. The byte-order mark: 1.
    const std::map<std::string, size_t> expected = {
        {"0x5C: backslash (ours) or won sign (theirs)", 2},
        {"Hangul letters: symbol area (ours) or fill codes (theirs)", 51},
        {"U+3400..U+3D2D written as Hangul syllables (ours)", 2350},
        {"user-defined row U+F700..U+F7BB (ours)", 188},
        {"later additions to row 2 (theirs)", 3},
        {"the ten cells with keys of their own", 19},
        {"U+FEFF as byte-order mark (ours)", 1},
    };
    EXPECT_EQ(classes, expected);
}

}  // namespace

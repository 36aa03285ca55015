// UCS-4 to Johab and back: ASCII, the syllables, the user-defined row, the
// values without an equivalent, and the fast index against the plain rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "encodings/JOHAP92.h"
#include "tests/support/johap92_support.h"

namespace {

using icvtest::forward;

constexpr uint32_t kNone = 0xFFFFFFFF;  // no value in the comparisons below

std::optional<uint32_t> reverse(uint32_t code) {
    uint32_t u = 0xDEADBEEF;
    size_t len = 99;
    if (johap92_inc_to_ucs4(&u, &len, code) != 4) {
        EXPECT_EQ(u, 0xDEADBEEFu) << "value written although there is no equivalent";
        EXPECT_EQ(len, 99u);
        return std::nullopt;
    }
    EXPECT_EQ(len, 4u);
    return u;
}

// The 188 codes of the user-defined row in order: lead byte 0xD8, second
// bytes 0x31..0x7E, then 0x91..0xFE.
std::vector<uint32_t> user_row_codes() {
    std::vector<uint32_t> codes;
    for (uint32_t b = 0x31; b <= 0x7E; ++b) codes.push_back(0xD800 | b);
    for (uint32_t b = 0x91; b <= 0xFE; ++b) codes.push_back(0xD800 | b);
    return codes;
}

TEST(Johap92Mapping, AsciiBothWays) {
    for (uint32_t u = 0; u < 0x80; ++u) {
        EXPECT_EQ(forward(u), u);
        EXPECT_EQ(reverse(u), u);
    }
}

TEST(Johap92Mapping, SyllableExamples) {
    struct Case {
        uint32_t u, code;
    };
    const Case cases[] = {
        {0xAC00, 0x8861},                                      // first syllable
        {0xAC01, 0x8862}, {0xAC10, 0x8871}, {0xAC11, 0x8873},  // final code 18 is skipped
        {0xAC8C, 0x8941},                                      // medial codes 8 and 9 are skipped
        {0xD79D, 0xD3B7}, {0xD7A3, 0xD3BD},                    // last syllable
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forward(c.u), c.code) << std::hex << "U+" << c.u;
        EXPECT_EQ(reverse(c.code), c.u) << std::hex << "0x" << c.code;
    }
}

// Every syllable has its own code inside the Hangul region, the codes ascend
// with the syllables, and each comes back unchanged.
TEST(Johap92Mapping, AllSyllablesRoundTrip) {
    uint32_t previous = 0;
    for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
        const auto code = forward(u);
        ASSERT_TRUE(code) << std::hex << "U+" << u;
        EXPECT_GT(*code, previous) << std::hex << "U+" << u;
        EXPECT_GE(*code, 0x8861u);
        EXPECT_LE(*code, 0xD3BDu);
        previous = *code;
        EXPECT_EQ(reverse(*code), u) << std::hex << "0x" << *code;
    }
}

TEST(Johap92Mapping, UserDefinedRow) {
    const std::vector<uint32_t> codes = user_row_codes();
    ASSERT_EQ(codes.size(), 188u);
    for (size_t k = 0; k < codes.size(); ++k) {
        const uint32_t u = 0xF700 + static_cast<uint32_t>(k);
        EXPECT_EQ(forward(u), codes[k]) << std::hex << "U+" << u;
        EXPECT_EQ(reverse(codes[k]), u) << std::hex << "0x" << codes[k];
    }
    EXPECT_EQ(forward(0xF74D), 0xD87Eu);
    EXPECT_EQ(forward(0xF74E), 0xD891u);
    // The rest of the private use block has no code.
    for (uint32_t u = 0xF7BC; u <= 0xF8FF; ++u) EXPECT_FALSE(forward(u)) << std::hex << "U+" << u;
    // Second bytes the row leaves out have no UCS value.
    for (uint32_t b = 0x00; b <= 0xFF; ++b) {
        if (johap92_is_user_second_byte(b)) continue;
        EXPECT_FALSE(reverse(0xD800 | b)) << std::hex << "0x" << (0xD800 | b);
    }
}

TEST(Johap92Mapping, NoEquivalent) {
    const uint32_t values[] = {
        0x00A0,     0xD800,     0xDFFF,                // no table key, surrogates
        0xFDD0,     0xFDEF,     0xFFFE,     0xFFFF,    // noncharacters
        0x10000,    0x1FFFE,    0x10FFFF,   0x110000,  // above the BMP
        0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1AC00,
        0x1F700,    0x10041,    0x13000,  // low 16 bits that would map
    };
    for (uint32_t u : values) EXPECT_FALSE(forward(u)) << std::hex << "U+" << u;
}

// The reverse direction answers exactly for ASCII, the user-defined row and
// the syllable codes. Anything else in the Hangul region (fill codes, unused
// field codes, lead bytes 0x80..0x87) would decode to a wrong syllable.
TEST(Johap92Mapping, ReverseAnswersOnlyForKnownCodes) {
    std::unordered_map<uint32_t, uint32_t> expected;
    for (uint32_t u = 0; u < 0x80; ++u) expected[u] = u;
    const std::vector<uint32_t> user = user_row_codes();
    for (size_t k = 0; k < user.size(); ++k) expected[user[k]] = 0xF700 + static_cast<uint32_t>(k);
    for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
        const auto code = forward(u);
        ASSERT_TRUE(code);
        expected[*code] = u;
    }
    ASSERT_EQ(expected.size(), 128u + 188u + 11172u);
    size_t mismatches = 0;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto it = expected.find(code);
        const uint32_t want = it == expected.end() ? kNone : it->second;
        const uint32_t got = reverse(code).value_or(kNone);
        if (got != want && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << "0x" << code << " gives 0x" << got << ", expected 0x" << want;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Johap92Mapping, ReverseRejects) {
    const uint32_t codes[] = {
        0x0080,  0x7FFF,                               // neither one byte nor a lead byte with bit 15
        0x8000,  0x8441,  0x87FF,                      // lead bytes below 0x88
        0x8841,                                        // initial consonant with fill codes: not U+ABE4
        0x8441,  0x8C41,                               // fill-code letters
        0x8800,  0x8860,  0x887E,     0x8880, 0x897F,  // unused medial and final codes
        0xD3BE,  0xD3FE,                               // after the last syllable
        0xD800,  0xD830,  0xD87F,     0xD890, 0xD8FF,  // gaps of the user-defined row
        0xD931,  0xDAA1,  0xE031,     0xF9FE,          // symbols and Hanja: no reverse table here
        0x1D831, 0x18861, 0xFFFFFFFF,                  // above 16 bits
    };
    for (uint32_t code : codes) EXPECT_FALSE(reverse(code)) << std::hex << "0x" << code;
}

// The derived index must give what the plain rules give, everywhere.
TEST(Johap92Mapping, FastPathMatchesRules) {
    std::vector<uint32_t> values;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) values.push_back(u);
    for (uint32_t u :
         {0x10000u, 0x10041u, 0x1AC00u, 0x10FFFFu, 0x110000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        values.push_back(u);
    size_t mismatches = 0;
    size_t with_code = 0;
    for (uint32_t u : values) {
        const uint32_t want = johap92_code_by_rules(u);
        const uint32_t got = forward(u).value_or(JOHAP92_NO_CODE);
        if (got != JOHAP92_NO_CODE) ++with_code;
        if (got != want && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << "U+" << u << ": index 0x" << got << ", rules 0x" << want;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(with_code, 128u + 188u + 11172u + 8224u);
}

}  // namespace

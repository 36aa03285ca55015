// The UTF-8 encoding's reader and writer, and the decoding form of JOHAP92:
// its reader and the index of every two-byte code against the plain rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "modules/kernels/johap92_decoding.h"

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

// Shared by the UTF-8 and JOHAP92 reader tests; the JOHAP92 loop does not look at at_start. A good
// read has status 0 and the number of bytes consumed as its result. EILSEQ comes with the length
// of the illegal part, and EINVAL with 0, since the rest of the character may still arrive.
struct ReadCase {
    std::vector<unsigned char> bytes;
    bool at_start;
    int result;
    int status;
    uint32_t inc;  // kUntouched: none stored
};

TEST(Utf8Encoding, Reader) {
    const ReadCase cases[] = {
        {{0x41}, false, 1, 0, 0x41},
        {{0x00}, false, 1, 0, 0x00},
        {{0xC2, 0x80}, false, 2, 0, 0x80},
        {{0xDF, 0xBF}, false, 2, 0, 0x7FF},
        {{0xE0, 0xA0, 0x80}, false, 3, 0, 0x800},
        {{0xED, 0x9F, 0xBF}, false, 3, 0, 0xD7FF},
        {{0xEE, 0x80, 0x80}, false, 3, 0, 0xE000},
        {{0xEF, 0xBF, 0xBF}, false, 3, 0, 0xFFFF},
        {{0xF0, 0x90, 0x80, 0x80}, false, 4, 0, 0x10000},
        {{0xF4, 0x8F, 0xBF, 0xBF}, false, 4, 0, 0x10FFFF},
        // Illegal: the length is the maximal subpart.
        {{0xC0, 0x80}, false, 1, EILSEQ, kUntouched},
        {{0xC1, 0xBF}, false, 1, EILSEQ, kUntouched},
        {{0x80}, false, 1, EILSEQ, kUntouched},
        {{0xBF, 0x41}, false, 1, EILSEQ, kUntouched},
        {{0xF5, 0x80, 0x80, 0x80}, false, 1, EILSEQ, kUntouched},
        {{0xFF}, false, 1, EILSEQ, kUntouched},
        {{0xE0, 0x9F, 0x80}, false, 1, EILSEQ, kUntouched},        // overlong
        {{0xED, 0xA0, 0x80}, false, 1, EILSEQ, kUntouched},        // surrogate
        {{0xF0, 0x8F, 0xBF, 0xBF}, false, 1, EILSEQ, kUntouched},  // overlong
        {{0xF4, 0x90, 0x80, 0x80}, false, 1, EILSEQ, kUntouched},  // above U+10FFFF
        {{0xE1, 0x80, 0x41}, false, 2, EILSEQ, kUntouched},
        {{0xF1, 0x80, 0x80, 0xC0}, false, 3, EILSEQ, kUntouched},
        {{0xC2, 0xC2}, false, 1, EILSEQ, kUntouched},
        // Cut at the end of the input.
        {{0xC2}, false, 0, EINVAL, kUntouched},
        {{0xE1, 0x80}, false, 0, EINVAL, kUntouched},
        {{0xF0, 0x90, 0x80}, false, 0, EINVAL, kUntouched},
        {{0xEF, 0xBB}, true, 0, EINVAL, kUntouched},
        // The byte-order mark.
        {{0xEF, 0xBB, 0xBF, 0x41}, true, 3, 0, ICV_NO_CHAR},
        {{0xEF, 0xBB, 0xBF}, false, 3, 0, 0xFEFF},
    };
    for (const ReadCase& c : cases) {
        // A fresh state for each case, because the reader changes at_start and a flag left over
        // would decide how EF BB BF reads next: passed over with ICV_NO_CHAR at the start, U+FEFF
        // elsewhere.
        utf8_udata ud{static_cast<unsigned char>(c.at_start), 0};
        conv_state st{};
        st.from_enc_udata = &ud;
        uint32_t inc = kUntouched;
        const std::string where = ::testing::PrintToString(c.bytes);
        EXPECT_EQ(read_utf8_char(&st, c.bytes.data(), c.bytes.size(), &inc), c.result) << where;
        EXPECT_EQ(st.status, c.status) << where;
        EXPECT_EQ(inc, c.inc) << where;
        // Only a read that consumed something leaves the start behind.
        EXPECT_EQ(ud.at_start != 0, c.at_start && c.result == 0) << where;
    }
}

TEST(Utf8Encoding, WriterWritesTheShortestForm) {
    struct Case {
        uint32_t value;
        // Bytes the writer may use, which can be fewer than the form needs: U+AC00 takes three, so
        // room 2 must give E2BIG with nothing written, not part of a character.
        size_t room;
        std::vector<unsigned char> bytes;  // empty: nothing written
        int status;
    };
    const Case cases[] = {
        {0x00, 1, {0x00}, 0},
        {0x7F, 1, {0x7F}, 0},
        {0x80, 2, {0xC2, 0x80}, 0},
        {0x7FF, 2, {0xDF, 0xBF}, 0},
        {0x800, 3, {0xE0, 0xA0, 0x80}, 0},
        {0xAC00, 3, {0xEA, 0xB0, 0x80}, 0},
        {0xFFFF, 3, {0xEF, 0xBF, 0xBF}, 0},
        {0x10000, 4, {0xF0, 0x90, 0x80, 0x80}, 0},
        {0x10FFFF, 4, {0xF4, 0x8F, 0xBF, 0xBF}, 0},
        {0xAC00, 2, {}, E2BIG},
        {0x10000, 3, {}, E2BIG},
        {0xD800, 8, {}, 0},
        {0x110000, 8, {}, 0},
    };
    for (const Case& c : cases) {
        conv_state st{};
        unsigned char out[8] = {};
        const int n = output_utf8_char(&st, c.value, out, c.room);
        EXPECT_EQ(std::vector<unsigned char>(out, out + (n > 0 ? n : 0)), c.bytes) << std::hex << c.value;
        EXPECT_EQ(st.status, c.status) << std::hex << c.value;
        uint32_t inc = kUntouched;
        // This check is given no room, so it must refuse only values that have no UTF-8 form.
        // U+AC00 with room 2 has no bytes but status E2BIG, so 4 is expected; 0xD800 has no bytes
        // and status 0, so 0 is expected.
        EXPECT_EQ(utf8_ucs4_to_inc(&inc, &c.value, 4), c.bytes.empty() && c.status == 0 ? 0 : 4);
    }
}

TEST(Utf8Encoding, AsciiBlocksPlainAndVectorAgree) {
    // Six whole blocks of 16 and a tail of 4, which the prefix does not count even when it is
    // ASCII.
    std::string text(100, 'a');
    for (size_t at : {0, 5, 15, 16, 31, 47, 64, 99}) {
        for (int b : {0x00, 0x80, 0xFF}) {
            std::string t = text;
            t[at] = static_cast<char>(b);
            const auto* p = reinterpret_cast<const unsigned char*>(t.data());
            for (bool nul : {false, true}) {
                const size_t plain = ascii_block_prefix_plain(p, t.size(), nul);
                EXPECT_EQ(ascii_block_prefix(p, t.size(), nul), plain) << at << " " << b;
                const bool stops = b != 0 || nul;
                // The prefix is rounded down to the start of the block that holds the stopping
                // byte: at 47 gives 32, at 5 gives 0. At 99 the byte is in the tail, so the answer
                // is 96, the same as with no stop.
                EXPECT_EQ(plain, stops ? at / 16 * 16 : 96u) << at << " " << b;
            }
        }
    }
}

TEST(Johap92Decoding, TopBitsPlainAndVectorAgree) {
    unsigned char bytes[32];
    for (unsigned seed = 0; seed < 64; ++seed) {
        for (size_t i = 0; i < 32; ++i)
            bytes[i] = static_cast<unsigned char>((seed * 131 + i * 197) * (i + seed));
        uint32_t expected = 0;
        for (size_t i = 0; i < 32; ++i)
            if (bytes[i] >= 0x80) expected |= uint32_t{1} << i;
        // Both forms are held against a mask built here bit by bit, so a mistake they share would
        // still show.
        EXPECT_EQ(icv::high_bits_of_32_plain(bytes), expected) << seed;
        EXPECT_EQ(icv::high_bits_of_32(bytes), expected) << seed;
    }
}

// A pair is consumed whole only when the reader accepts its code. Otherwise one byte is given up,
// so the next read can begin at the second byte: in 88 0A the line feed is still there to be read
// as a character of its own.
TEST(Johap92Decoding, ReaderGivesUpAStrayLeadByte) {
    const ReadCase cases[] = {
        {{0x88, 0x61}, false, 2, 0, 0x8861},
        {{0x88, 0x41}, false, 2, 0, 0x8841},  // a fill-code letter
        {{0xD8, 0x31}, false, 2, 0, 0xD831},
        {{0x88, 0x0A}, false, 1, EILSEQ, kUntouched},
        {{0x80, 0x00}, false, 1, EILSEQ, kUntouched},
        {{0xD8, 0x30}, false, 1, EILSEQ, kUntouched},
        {{0xD9, 0x7F}, false, 1, EILSEQ, kUntouched},
        // Whatever the second byte, the lead byte alone.
        {{0xD8, 0x90}, false, 1, EILSEQ, kUntouched},
        {{0xD8, 0xFF}, false, 1, EILSEQ, kUntouched},
        {{0xD9, 0xE6}, false, 1, EILSEQ, kUntouched},  // row 2 after cell 69
        {{0x80, 0x94, 0x81}, false, 1, EILSEQ, kUntouched},
        {{0x88, 0x80}, false, 1, EILSEQ, kUntouched},
        {{0xFF, 0xFF}, false, 1, EILSEQ, kUntouched},
        {{0xD8, 0xFE}, false, 2, 0, 0xD8FE},
        {{0x88}, false, 0, EINVAL, kUntouched},
        {{0xD8}, false, 0, EINVAL, kUntouched},
    };
    for (const ReadCase& c : cases) {
        conv_state st{};
        uint32_t inc = kUntouched;
        const std::string where = ::testing::PrintToString(c.bytes);
        EXPECT_EQ(read_johap92_decoding_char(&st, c.bytes.data(), c.bytes.size(), &inc), c.result) << where;
        EXPECT_EQ(st.status, c.status) << where;
        EXPECT_EQ(inc, c.inc) << where;
        EXPECT_EQ(johap92_decoding_desc.read_char, &read_johap92_decoding_char);
    }
}

TEST(Johap92Decoding, IndexAgreesWithTheRules) {
    size_t with_character = 0;
    // The counter is wider than 16 bits so that the loop can end: a 16-bit one would wrap from
    // 0xFFFF to 0 and stay within the bound.
    for (uint32_t code = 0x8000; code <= 0xFFFF; ++code) {
        const uint32_t by_rules = johap92_ucs_by_rules(code);
        const uint32_t indexed = johap92_decoded(code);
        // Where a code has no character the rules say JOHAP92_NO_CODE and the index says 0, so the
        // one is mapped to the other before comparing. ASSERT ends the test at the first
        // difference instead of reporting up to 32768 of them.
        ASSERT_EQ(indexed, by_rules == JOHAP92_NO_CODE ? 0 : by_rules) << std::hex << code;
        uint32_t ucs4 = kUntouched;
        size_t len = 0;
        ASSERT_EQ(johap92_decoding_inc_to_ucs4(&ucs4, &len, code), indexed == 0 ? 0 : 4) << std::hex << code;
        if (indexed != 0) ++with_character;
    }
    // Agreement alone would not notice codes missing from the rules and the index alike; the fixed
    // total, 17285 of the 32768 codes, does.
    EXPECT_EQ(with_character, 11172u + 5874 + 51 + 188);
    // Syllable codes decode to the modern syllables, never to the early place.
    uint32_t ucs4 = 0;
    size_t len = 0;
    ASSERT_EQ(johap92_decoding_inc_to_ucs4(&ucs4, &len, 0x8861), 4);
    EXPECT_EQ(ucs4, 0xAC00u);
    EXPECT_EQ(johap92_decoded(0xDAA1), 0x3131u);
    // Two codes may share one character: 0xDAA1 and 0x8841 both give U+3131, so swapping the pairs
    // of the decoding does not yield a unique encoding.
    EXPECT_EQ(johap92_decoded(0x8841), 0x3131u);
    EXPECT_EQ(johap92_decoded(0x8444), 0x3133u);
    EXPECT_EQ(johap92_decoded(0x87A1), 0x3163u);
}

}  // namespace

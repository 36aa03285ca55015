// The JOHAP92 byte reader and writer, and the descriptor that binds them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"

namespace {

// Pins the byte-level contract of the JOHAP92 reader and writer and then the slots of
// `johap92_desc`. The reader takes one or two bytes and reports through three channels at once:
// the returned byte count, `conv_state::status` and the stored code. The writer emits the shortest
// big-endian form of a code, or nothing if the room is too small. Tables of cases drive both, and
// each case starts from a fresh state. This constant marks a code variable that was never written;
// no one- or two-byte code can equal it.
constexpr uint32_t kUntouched = 0xDEADBEEF;

TEST(Johap92Bytes, Reader) {
    struct Case {
        std::vector<unsigned char> bytes;
        // Seeds the state before the call, to show which earlier statuses change what the reader
        // does.
        int status_before;
        // Bytes consumed. An illegal pair still counts as 2, while 0 goes with EINVAL for a
        // cut-off character.
        int result;
        int status_after;
        uint32_t code;  // kUntouched: no code stored
    };
    const Case cases[] = {
        {{0x41}, 0, 1, 0, 0x41},
        {{0x00}, 0, 1, 0, 0x00},
        {{0x7F, 0x88}, 0, 1, 0, 0x7F},  // one byte, whatever follows
        {{0x88, 0x61}, 0, 2, 0, 0x8861},
        {{0x88, 0x00}, 0, 2, 0, 0x8800},  // other lead bytes take any second byte
        {{0x80, 0xFF}, 0, 2, 0, 0x80FF},
        {{0xFF, 0xFF}, 0, 2, 0, 0xFFFF},
        {{0x88}, 0, 0, EINVAL, kUntouched},  // cut off after a lead byte
        {{0xD8}, 0, 0, EINVAL, kUntouched},  // incomplete before illegal
        {{0xD8, 0x31}, 0, 2, 0, 0xD831},
        {{0xD8, 0x7E}, 0, 2, 0, 0xD87E},
        {{0xD8, 0x91}, 0, 2, 0, 0xD891},
        {{0xD8, 0xFE}, 0, 2, 0, 0xD8FE},
        {{0xD8, 0x00}, 0, 2, EILSEQ, kUntouched},
        {{0xD8, 0x30}, 0, 2, EILSEQ, kUntouched},
        {{0xD8, 0x7F}, 0, 2, EILSEQ, kUntouched},
        {{0xD8, 0x90}, 0, 2, EILSEQ, kUntouched},
        {{0xD8, 0xFF}, 0, 2, EILSEQ, kUntouched},
        {{0x41}, EILSEQ, 1, EILSEQ, kUntouched},  // an earlier illegal sequence stands
        {{0x88, 0x61}, EILSEQ, 2, EILSEQ, kUntouched},
        {{0x41}, E2BIG, 1, E2BIG, 0x41},  // only EILSEQ holds the code back
    };
    for (const Case& c : cases) {
        conv_state st{};
        st.status = c.status_before;
        uint32_t code = kUntouched;
        const std::string where =
            ::testing::PrintToString(c.bytes) + " status " + std::to_string(c.status_before);
        EXPECT_EQ(read_johap92_char(&st, c.bytes.data(), c.bytes.size(), &code), c.result) << where;
        EXPECT_EQ(st.status, c.status_after) << where;
        EXPECT_EQ(code, c.code) << where;
        // The state is not reset, so this second call starts from the status the first one left.
        // Only the byte count is compared, and it must not depend on that status.
        EXPECT_EQ(johap92_desc.read_char(&st, c.bytes.data(), c.bytes.size(), &code), c.result) << where;
    }
}

TEST(Johap92Bytes, Writer) {
    struct Case {
        uint32_t code;
        size_t room;
        int result;  // 0: E2BIG, nothing written
        std::vector<unsigned char> bytes;
    };
    // Length follows the size of the value, not the lead-byte rule of the reader: 0xFF goes out as
    // one byte, 0x0100 as 01 00, and 0x00010000 needs three. Zero still takes one byte, so room 0
    // fails for it.
    const Case cases[] = {
        {0x41, 1, 1, {0x41}},
        {0x00, 1, 1, {0x00}},
        {0x00, 0, 0, {}},
        {0xFF, 1, 1, {0xFF}},
        {0x8861, 1, 0, {}},
        {0x8861, 2, 2, {0x88, 0x61}},
        {0x0100, 2, 2, {0x01, 0x00}},
        {0x00010000, 2, 0, {}},
        {0x00010000, 3, 3, {0x01, 0x00, 0x00}},
        {0x01000000, 3, 0, {}},
        {0x01000000, 4, 4, {0x01, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, 8, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        conv_state st{};
        std::vector<unsigned char> out(8, 0xEE);
        const std::string where = "code " + std::to_string(c.code) + " room " + std::to_string(c.room);
        EXPECT_EQ(output_johap92_char(&st, c.code, out.data(), c.room), c.result) << where;
        EXPECT_EQ(st.status, c.result == 0 ? E2BIG : 0) << where;
        std::vector<unsigned char> expected = c.bytes;
        // Padding with the 0xEE fill makes the comparison cover the whole buffer, so a write past
        // the result, or any write on E2BIG, shows up.
        expected.resize(8, 0xEE);
        EXPECT_EQ(out, expected) << where;
    }
}

TEST(Johap92Bytes, ReaderPreconditionAborts) {
    // Runs each death test in a freshly started process instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const unsigned char byte = 0x41;
    uint32_t code = 0;
    conv_state st{};
    // The pattern is the text of the checked condition, so rewording that condition in the reader
    // breaks these three expectations.
    EXPECT_DEATH(read_johap92_char(nullptr, &byte, 1, &code),
                 "st != NULL && inbuf != NULL && inbytesleft != 0");
    EXPECT_DEATH(read_johap92_char(&st, nullptr, 1, &code),
                 "st != NULL && inbuf != NULL && inbytesleft != 0");
    EXPECT_DEATH(read_johap92_char(&st, &byte, 0, &code), "st != NULL && inbuf != NULL && inbytesleft != 0");
}

TEST(Johap92Descriptor, Slots) {
    const encoding_desc& d = johap92_desc;
    // The lengths are asserted first because the lines below index into these arrays.
    ASSERT_EQ(d.non_id_chars_len, 4u);
    EXPECT_EQ(d.non_id_chars[0], 0x3Fu);
    ASSERT_EQ(d.non_id_prefix_len, 16u);
    ASSERT_EQ(d.illegal_prefix_len, 16u);
    EXPECT_EQ(std::vector<uint32_t>(d.non_id_prefix, d.non_id_prefix + 4),
              (std::vector<uint32_t>{'N', 'I', '-', '-'}));
    EXPECT_EQ(std::vector<uint32_t>(d.illegal_prefix, d.illegal_prefix + 4),
              (std::vector<uint32_t>{'I', 'L', '-', '-'}));
    // Its own copies, not those of the UCS-4 encoding.
    EXPECT_NE(d.non_id_chars, ucs4be_desc.non_id_chars);
    EXPECT_NE(d.non_id_prefix, ucs4be_desc.non_id_prefix);
    EXPECT_NE(d.illegal_prefix, ucs4be_desc.illegal_prefix);
    EXPECT_EQ(d.init_udata, nullptr);
    EXPECT_EQ(d.save_udata, nullptr);
    EXPECT_EQ(d.restore_udata, nullptr);
    EXPECT_EQ(d.read_wchar, nullptr);
    EXPECT_EQ(d.output_wchar, nullptr);
    EXPECT_EQ(d.output_reset, nullptr);
    // A null slot here must stop the test, since mapping slots and `hex_to_int` are called further
    // down.
    ASSERT_NE(d.hex_to_int, nullptr);
    ASSERT_NE(d.read_char, nullptr);
    ASSERT_NE(d.output_char, nullptr);
    ASSERT_NE(d.inc_to_ucs4, nullptr);
    ASSERT_NE(d.ucs4_to_inc, nullptr);

    struct Hex {
        uint32_t code;
        int value;
    };
    // ':' and 'g' sit just past the digit and letter ranges. 0x8861 and 0x130 have the low bytes
    // 'a' and '0', so a lookup that cut the code to one byte would wrongly give 10 and 0.
    for (const Hex& h : {Hex{'b', 11}, Hex{'B', 11}, Hex{'9', 9}, Hex{'0', 0}, Hex{'f', 15}, Hex{'g', -1},
                         Hex{':', -1}, Hex{0x8861, -1}, Hex{0x130, -1}})
        EXPECT_EQ(d.hex_to_int(h.code), h.value) << h.code;

    // The mapping slots: one value in, one code out, and back.
    const uint32_t syllable = 0xAC00;
    uint32_t code = 0;
    EXPECT_EQ(d.ucs4_to_inc(&code, &syllable, 4), 4);
    EXPECT_EQ(code, 0x8861u);
    const uint32_t none = 0x20AC;
    // A value without an equivalent gives 0, where a mapped one gives 4.
    EXPECT_EQ(d.ucs4_to_inc(&code, &none, 4), 0);
    uint32_t u = 0;
    size_t len = 0;
    EXPECT_EQ(d.inc_to_ucs4(&u, &len, 0x8861), 4);
    EXPECT_EQ(u, 0xAC00u);
    EXPECT_EQ(len, 4u);
}

}  // namespace

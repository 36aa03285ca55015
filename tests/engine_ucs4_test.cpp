// The engine on a state whose source and target are both UCS-4BE: the loop's
// progress, its errors and the byte-order decision, with nothing converted.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "encodings/UCS-4.h"
#include "support/engine_support.h"
#include "support/test_support.h"

namespace {

using icvtest::engine_call;
using icvtest::EngineState;
using icvtest::kFailed;
using icvtest::ucs4be;

// One conversion on a fresh state: what goes in, and everything the call must report or leave
// behind.
struct PassCase {
    const char* name;
    std::string input;
    // Output bytes offered to the call. Each written character needs 4 of them.
    size_t room;
    size_t result;
    int error;  // also the status the state keeps
    std::string output;
    // Input bytes taken. Dropped marks count, but an illegal, cut-off or unwritten character does
    // not.
    size_t consumed;
};

void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

// Used while kPassCases is initialized, so it has to stay defined above that table.
const std::string kOneA = ucs4be({0x41});
// Larger than the longest expected output, which is nine characters or 36 bytes.
const size_t kBig = 256;

// Values up to 0x7FFFFFFF pass, even beyond 0x10FFFF, apart from surrogates, 0xFFFE and 0xFFFF;
// marks are consumed but not written. The bytes FF FE 00 00 read big-endian as 0xFFFE0000, which
// is above the limit and so illegal, not a sign to swap. With 7 bytes of room the first character
// leaves 3, so the second gives E2BIG. Zero room with input left is E2BIG even if only a mark
// remains, though it would write nothing; with no input, zero room is no error.
const PassCase kPassCases[] = {
    {"characters_pass_through",
     ucs4be({0x41, 0, 0x4E00, 0xD7FF, 0xE000, 0xFFFD, 0x10FFFF, 0x110000, 0x7FFFFFFF}), kBig, 0, 0,
     ucs4be({0x41, 0, 0x4E00, 0xD7FF, 0xE000, 0xFFFD, 0x10FFFF, 0x110000, 0x7FFFFFFF}), 36},
    {"mark_at_start_dropped", ucs4be({0xFEFF, 0x41}), kBig, 0, 0, kOneA, 8},
    {"mark_in_middle_dropped", ucs4be({0x41, 0xFEFF, 0x42}), kBig, 0, 0, ucs4be({0x41, 0x42}), 12},
    {"mark_at_end_dropped", ucs4be({0x41, 0xFEFF}), kBig, 0, 0, kOneA, 8},
    {"only_marks", ucs4be({0xFEFF, 0xFEFF}), kBig, 0, 0, "", 8},
    {"illegal_FFFE", ucs4be({0x41, 0xFFFE, 0x42}), kBig, kFailed, EILSEQ, kOneA, 4},
    {"illegal_FFFF", ucs4be({0x41, 0xFFFF, 0x42}), kBig, kFailed, EILSEQ, kOneA, 4},
    {"illegal_D800", ucs4be({0x41, 0xD800, 0x42}), kBig, kFailed, EILSEQ, kOneA, 4},
    {"illegal_DFFF", ucs4be({0x41, 0xDFFF, 0x42}), kBig, kFailed, EILSEQ, kOneA, 4},
    {"illegal_80000000", ucs4be({0x41, 0x80000000}), kBig, kFailed, EILSEQ, kOneA, 4},
    {"illegal_little_endian_mark", kOneA + std::string("\xFF\xFE\x00\x00", 4), kBig, kFailed, EILSEQ, kOneA,
     4},
    {"illegal_first", ucs4be({0xD800, 0x41}), kBig, kFailed, EILSEQ, "", 0},
    {"cut_off_1", kOneA + std::string("\x00", 1), kBig, kFailed, EINVAL, kOneA, 4},
    {"cut_off_2", kOneA + std::string("\x00\x00", 2), kBig, kFailed, EINVAL, kOneA, 4},
    {"cut_off_3", kOneA + std::string("\x00\x00\x4E", 3), kBig, kFailed, EINVAL, kOneA, 4},
    {"cut_off_mark", kOneA + std::string("\x00\x00\xFE", 3), kBig, kFailed, EINVAL, kOneA, 4},
    {"three_bytes_of_room", kOneA, 3, kFailed, E2BIG, "", 0},
    {"full_after_one", ucs4be({0x41, 0x42}), 7, kFailed, E2BIG, kOneA, 4},
    {"room_reaches_zero_with_input_left", ucs4be({0x41, 0x42}), 4, kFailed, E2BIG, kOneA, 4},
    {"room_reaches_zero_before_mark", ucs4be({0x41, 0xFEFF}), 4, kFailed, E2BIG, kOneA, 4},
    {"no_room_with_input", kOneA, 0, kFailed, E2BIG, "", 0},
    {"room_fits_exactly", ucs4be({0x41, 0x42}), 8, 0, 0, ucs4be({0x41, 0x42}), 8},
    {"no_input", "", kBig, 0, 0, "", 0},
    {"no_input_no_room", "", 0, 0, 0, "", 0},
};

class PassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassThrough, ConvertsAndStopsExactly) {
    const PassCase& c = GetParam();
    // Each case opens its own state, so no status or byte order carries over from another case.
    EngineState s(&ucs4be_desc, &ucs4be_desc);
    ASSERT_EQ(s.open_result, 1);
    const auto r = engine_call(s.st, c.input, c.room);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, c.error) << "the state keeps the call's status";
    EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
    EXPECT_EQ(r.consumed, c.consumed);
    // Catches a partial write: a character that does not fit must leave the remaining bytes as
    // they were, not only go unreported.
    EXPECT_TRUE(r.room_untouched) << "bytes of an unconverted character were written";
}

// The case names become test names, so they must be unique and free of punctuation other than
// underscores.
INSTANTIATE_TEST_SUITE_P(Ucs4be, PassThrough, ::testing::ValuesIn(kPassCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(EngineUcs4, CutOffCharacterConvertsWhenCompleted) {
    const std::string text = ucs4be({0x41, 0x4E00, 0x42});
    // Cuts of 5, 6 and 7 leave one to three bytes of the second character. Cuts at 4 or 8 would
    // fall on a boundary and not fail.
    for (size_t cut = 5; cut < 8; ++cut) {
        EngineState s(&ucs4be_desc, &ucs4be_desc);
        auto first = engine_call(s.st, text.substr(0, cut), kBig);
        EXPECT_EQ(first.error, EINVAL) << "cut at " << cut;
        // The second call starts from this position, so going on with a wrong value would make its
        // results meaningless.
        ASSERT_EQ(first.consumed, 4u);
        // The state keeps no partial character. The caller has to pass the leftover bytes again
        // together with the rest, here from offset 4.
        auto rest = engine_call(s.st, text.substr(first.consumed), kBig);
        EXPECT_EQ(rest.result, 0u);
        EXPECT_EQ(rest.error, 0);
        EXPECT_EQ(icvtest::hex(first.output + rest.output), icvtest::hex(text)) << "cut at " << cut;
    }
}

TEST(EngineUcs4, FullOutputResumesWithFreshBuffer) {
    const std::string text = ucs4be({0x41, 0xFEFF, 0x4E00, 0x42});
    EngineState s(&ucs4be_desc, &ucs4be_desc);
    std::string all;
    size_t pos = 0;
    // The limit of 10 calls ends the loop if the engine stops making progress; the check on pos
    // afterwards then reports it.
    for (int calls = 0; pos < text.size() && calls < 10; ++calls) {
        // Five bytes fit one character and leave one spare, so the three characters to be written
        // need a call each.
        auto r = engine_call(s.st, text.substr(pos), 5);
        pos += r.consumed;
        all += r.output;
        // Only a call that leaves input behind must report E2BIG; the last one takes the rest.
        if (pos < text.size()) {
            EXPECT_EQ(r.error, E2BIG);
        }
    }
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(icvtest::hex(all), icvtest::hex(ucs4be({0x41, 0x4E00, 0x42})));
}

TEST(EngineUcs4, NullStateIsBadHandle) {
    std::string input = kOneA;
    char out[8];
    char* in = input.data();
    char* op = out;
    size_t in_left = input.size(), out_left = sizeof out;
    errno = 0;
    // The handle is checked before any buffer is used, so positions and counts must come back
    // unchanged.
    EXPECT_EQ(_generic_iconv(nullptr, &in, &in_left, &op, &out_left), kFailed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(in, input.data());
    EXPECT_EQ(in_left, input.size());
    EXPECT_EQ(op, out);
    EXPECT_EQ(out_left, sizeof out);
}

// The next call clears what a failing call left in the state.
TEST(EngineUcs4, StatusLastsUntilNextCall) {
    EngineState s(&ucs4be_desc, &ucs4be_desc);
    auto bad = engine_call(s.st, ucs4be({0xD800}), kBig);
    ASSERT_EQ(bad.error, EILSEQ);
    EXPECT_EQ(s.st->status, EILSEQ);
    // Same state, new input: the illegal character is not passed again, so the earlier error could
    // only come from a stale status.
    auto good = engine_call(s.st, kOneA, kBig);
    EXPECT_EQ(good.result, 0u);
    EXPECT_EQ(good.error, 0);
    EXPECT_EQ(s.st->status, 0);
    EXPECT_EQ(icvtest::hex(good.output), icvtest::hex(kOneA));
}

// A copy of the three flags of a unicode_udata record, so that they can be compared and printed as
// one value.
struct ByteOrder {
    unsigned endianness_set, little_endian, bom_written;
    bool operator==(const ByteOrder&) const = default;
};

// The cast is unchecked: udata must be non-null and point to a unicode_udata record, as it does
// after a successful open with ucs4be_desc.
ByteOrder byte_order(const void* udata) {
    const auto* ud = static_cast<const unicode_udata*>(udata);
    return {ud->endianness_set, ud->little_endian, ud->bom_written};
}

void PrintTo(const ByteOrder& b, std::ostream* os) {
    *os << "{set " << b.endianness_set << ", little " << b.little_endian << ", bom " << b.bom_written << "}";
}

// The steps share one state and build on each other, so their order matters: open, incomplete
// read, full read, reset, then a read that fails.
TEST(EngineUcs4, ByteOrderDecidedLazilyAndAgainAfterReset) {
    const ByteOrder undecided{0, 0, 0};
    // The order is decided and is not little-endian. The last flag is expected to be 1 on both
    // sides, although no mark appears in the output.
    const ByteOrder big_endian{1, 0, 1};
    EngineState s(&ucs4be_desc, &ucs4be_desc);
    // byte_order dereferences these pointers, so the test must stop here if either is null.
    ASSERT_NE(s.st->from_enc_udata, nullptr);
    ASSERT_NE(s.st->to_enc_udata, nullptr);
    EXPECT_EQ(byte_order(s.st->from_enc_udata), undecided) << "after open";
    EXPECT_EQ(byte_order(s.st->to_enc_udata), undecided) << "after open";

    // Too few bytes to read: still undecided.
    engine_call(s.st, std::string("\x00\x00", 2), kBig);
    EXPECT_EQ(byte_order(s.st->from_enc_udata), undecided) << "after an incomplete read";

    // A leading mark does not make it little-endian.
    engine_call(s.st, ucs4be({0xFEFF, 0x41}), kBig);
    EXPECT_EQ(byte_order(s.st->from_enc_udata), big_endian) << "after the first read";
    EXPECT_EQ(byte_order(s.st->to_enc_udata), big_endian) << "after the first write";

    void* const source_udata = s.st->from_enc_udata;
    // Planted by hand, because the preceding call succeeded and left 0, which would not show
    // whether the reset clears it.
    s.st->status = EILSEQ;
    errno = 0;
    // Null buffer pointers with a valid state ask for a reset, which returns 0.
    EXPECT_EQ(_generic_iconv(s.st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(s.st->status, 0) << "a reset clears the status";
    EXPECT_EQ(s.st->from_enc_udata, source_udata) << "a reset reuses the record";
    EXPECT_EQ(byte_order(s.st->from_enc_udata), undecided) << "after a reset";
    EXPECT_EQ(byte_order(s.st->to_enc_udata), undecided) << "after a reset";

    // Read big-endian this is 0xFFFE0000, an illegal value. The order is settled even though the
    // read fails, and stays big-endian.
    auto r = engine_call(s.st, std::string("\xFF\xFE\x00\x00", 4), kBig);
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(byte_order(s.st->from_enc_udata), big_endian) << "a little-endian mark decides big-endian";
}

TEST(EngineUcs4, CloseReleasesPrivateData) {
    // Made by hand so that the pointers can still be read after close, which leaves the state
    // itself for the test to free.
    auto* st = static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = &ucs4be_desc;
    st->to_enc = &ucs4be_desc;
    ASSERT_EQ(_generic_iconv_open(st), 1);
    // Both sides use the same descriptor, yet must not share a record: close releases each side's
    // data, and the byte order is decided per side.
    EXPECT_NE(st->from_enc_udata, st->to_enc_udata) << "each side has a record of its own";
    _generic_iconv_close(st);
    EXPECT_EQ(st->from_enc_udata, nullptr);
    EXPECT_EQ(st->to_enc_udata, nullptr);
    std::free(st);
}

struct HexCase {
    uint32_t inc;
    int value;
};

// The characters next to each valid range are included: '/' and ':' around the digits, '@' and '`'
// before the letters, 'G' and 'g' after them.
TEST(AsciiHexToInt, DigitsOfEitherCaseAndNothingElse) {
    // Values such as 0x130, 0x141 and 0xFFFFFF41 end in the byte of a valid digit ('0' or 'A'), so
    // a version that looked only at the low byte would wrongly accept them.
    const HexCase cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10},   {'a', 10},   {'B', 11},   {'b', 11},    {'F', 15},
        {'f', 15}, {'G', -1}, {'g', -1},   {'/', -1},   {':', -1},   {'@', -1},    {'`', -1},
        {0, -1},   {' ', -1}, {0x130, -1}, {0x141, -1}, {0x161, -1}, {0xFF30, -1}, {0xFFFFFF41, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_hex_to_int(c.inc), c.value) << "inc 0x" << std::hex << c.inc;
}

}  // namespace

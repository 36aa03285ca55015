// The engine against small descriptors of the tests' own, for what UCS-4 on
// both sides cannot reach: failing and missing private data, writers that
// refuse, targets that write several values for one character, and the
// snapshots of private data.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "encodings/UCS-4.h"
#include "support/engine_support.h"
#include "support/test_support.h"

namespace {

using icvtest::engine_call;
using icvtest::EngineState;
using icvtest::kFailed;
using icvtest::ucs4be;

// Far more room than the inputs here can fill: the longest expected output is 12 bytes. E2BIG can
// therefore come only from cases that pass a smaller room.
const size_t kBig = 256;

// What the descriptors' private-data slots were asked to do, in order.
std::vector<std::string> g_events;
// The save and restore slots get nothing but a udata pointer, so the test leaves the state here
// for them to compare against. They dereference it unchecked, so it must be set before a call runs
// with those slots.
const conv_state* g_state = nullptr;  // the state whose udata the slots should receive

int failing_init(void**) {
    g_events.push_back("init.fail");
    errno = ENOMEM;
    return -1;
}
// Returns 0 where failing_init returns -1. Open has to treat both as failure, so success needs a
// positive value.
int zero_init(void**) {
    g_events.push_back("init.zero");
    errno = ENOMEM;
    return 0;
}
// Logs the call and then runs the real init, so the state gets a genuine record that close can
// release.
int logged_source_init(void** udata) {
    g_events.push_back("src.init");
    return init_unicode_udata(udata);
}
int logged_target_init(void** udata) {
    g_events.push_back("tgt.init");
    return init_unicode_udata(udata);
}

// A wrong pointer changes the logged text, for example to "src.save(wrong udata)", so comparing
// the event list checks order and argument together.
void note(const char* what, const void* got, const void* expected) {
    g_events.push_back(got == expected ? what : std::string(what) + "(wrong udata)");
}
void source_save(void* u) {
    note("src.save", u, g_state->from_enc_udata);
}
void source_restore(void* u) {
    note("src.restore", u, g_state->from_enc_udata);
}
void target_save(void* u) {
    note("tgt.save", u, g_state->to_enc_udata);
}
void target_restore(void* u) {
    note("tgt.restore", u, g_state->to_enc_udata);
}

// Values of this fake target. U+00C5 becomes two values (letter and combining
// ring); U+01F4 becomes "G" and a value the writer refuses.
constexpr uint32_t kPair = 0xC5;
constexpr uint32_t kPairWithRefused = 0x1F4;
// As plain input this value passes through pair_ucs4_to_inc unchanged, so the writer can refuse it
// both alone and as the second half of a pair.
constexpr uint32_t kRefused = 0x58;  // "X": the writer fails without E2BIG

// The return value is the number of bytes stored in inc, not the number of values: 4 for one
// value, 8 for two.
int pair_ucs4_to_inc(uint32_t* inc, const uint32_t* ucs4, size_t) {
    if (*ucs4 == kPair) {
        inc[0] = 0x41;
        inc[1] = 0x30A;
        return 8;
    }
    if (*ucs4 == kPairWithRefused) {
        inc[0] = 0x47;
        inc[1] = kRefused;
        return 8;
    }
    inc[0] = *ucs4;
    return 4;
}

// Returns 0 without touching errno, which the cases below expect to drop the character instead of
// ending the call. Other values go to the ordinary UCS-4 writer with the room left.
int refusing_writer(conv_state* st, uint32_t inc, unsigned char* out, size_t left) {
    if (inc == kRefused) return 0;
    return output_ucs4_char(st, inc, out, left);
}

// Values from U+0100 up have no identical target here.
int narrow_ucs4_to_inc(uint32_t* inc, const uint32_t* ucs4, size_t) {
    // Zero bytes means no counterpart exists. The engine then writes '?' and counts the character,
    // as the counting test below expects.
    if (*ucs4 >= 0x100) return 0;
    *inc = *ucs4;
    return 4;
}

// Works on a copy, so the shared ucs4be_desc stays unchanged for other tests. A null init gives a
// descriptor without that slot.
encoding_desc with_init(int (*init)(void**)) {
    encoding_desc d = ucs4be_desc;
    d.init_udata = init;
    return d;
}

encoding_desc pair_target() {
    encoding_desc d = ucs4be_desc;
    d.ucs4_to_inc = pair_ucs4_to_inc;
    d.output_char = refusing_writer;
    return d;
}

// ---- open and close ------------------------------------------------------

TEST(EngineOpen, FailingSourceInitSkipsTargetInit) {
    for (auto init : {failing_init, zero_init}) {
        // Both descriptors are declared before the state, so they are still alive when the state
        // is destroyed at the end of each round.
        const encoding_desc source = with_init(init);
        const encoding_desc target = with_init(logged_target_init);
        g_events.clear();
        EngineState s(&source, &target);
        EXPECT_EQ(s.open_result, 0);
        EXPECT_EQ(s.open_errno, ENOMEM) << "errno as the failing init left it";
        // Exactly one event means that only the source's init ran. The assertion also guards the
        // index on the next line.
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_NE(g_events[0], "tgt.init");
        EXPECT_EQ(s.st->to_enc_udata, nullptr);
    }
}

TEST(EngineOpen, FailingTargetInitKeepsSourceDataForClose) {
    const encoding_desc source = with_init(logged_source_init);
    const encoding_desc target = with_init(failing_init);
    g_events.clear();
    // Built by hand because the test looks at the state after close as well. The zeroed memory
    // makes both udata pointers null until open fills them.
    auto* st = static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = &source;
    st->to_enc = &target;
    errno = 0;
    EXPECT_EQ(_generic_iconv_open(st), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(g_events, (std::vector<std::string>{"src.init", "init.fail"}));
    // A failed open does not undo the source's init. Its record stays in the state, and the caller
    // still has to call close to release it.
    EXPECT_NE(st->from_enc_udata, nullptr);
    EXPECT_EQ(st->to_enc_udata, nullptr);
    _generic_iconv_close(st);
    EXPECT_EQ(st->from_enc_udata, nullptr);
    std::free(st);
}

TEST(EngineOpen, NoInitUdataLeavesPointersNull) {
    const encoding_desc bare = with_init(nullptr);
    auto* st = static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = &bare;
    st->to_enc = &bare;
    // A missing init slot counts as success, unlike an init that returns 0.
    EXPECT_EQ(_generic_iconv_open(st), 1);
    EXPECT_EQ(st->from_enc_udata, nullptr);
    EXPECT_EQ(st->to_enc_udata, nullptr);
    // Close has to accept null udata on both sides, since open stored nothing.
    _generic_iconv_close(st);
    EXPECT_EQ(st->from_enc_udata, nullptr);
    EXPECT_EQ(st->to_enc_udata, nullptr);
    std::free(st);
}

// ---- the output step -----------------------------------------------------

struct OutputCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string input;
    size_t room;
    // kFailed on an error, otherwise the count of non-identical conversions. A character dropped
    // because the writer refused it does not add to that count.
    size_t result;
    int error;
    std::string output;
    // Bytes of input taken. On a failure this ends just before the character that failed, while a
    // dropped character is included.
    size_t consumed;
    std::vector<std::string> events;  // private-data slots called during the call
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

// Each character snapshots the source before it is read and the target before it is written, hence
// two pairs for two characters. It must stay above kOutputCases, which copies it during
// initialization.
const std::vector<std::string> kTwoWritten = {"src.save", "tgt.save", "src.save", "tgt.save"};

// With 11 bytes of room, the plain character takes 4 and leaves 7. The pair's first value would
// fit and leave 3, but the second needs 4, so neither appears in the output and only 4 input bytes
// count as consumed. A full buffer restores target and then source; a refused value restores only
// the target, because its input stays consumed; a failed read restores only the source. When no
// room is left at all, the loop stops before taking another snapshot.
const OutputCase kOutputCases[] = {
    {"plain", ucs4be({0x41, 0x42}), kBig, 0, 0, ucs4be({0x41, 0x42}), 8, kTwoWritten},
    {"pair_written_whole", ucs4be({0x41, kPair}), 12, 0, 0, ucs4be({0x41, 0x41, 0x30A}), 8, kTwoWritten},
    {"pair_second_value_does_not_fit",
     ucs4be({0x41, kPair}),
     11,
     kFailed,
     E2BIG,
     ucs4be({0x41}),
     4,
     {"src.save", "tgt.save", "src.save", "tgt.save", "tgt.restore", "src.restore"}},
    {"pair_first_value_does_not_fit",
     ucs4be({0x41, kPair}),
     7,
     kFailed,
     E2BIG,
     ucs4be({0x41}),
     4,
     {"src.save", "tgt.save", "src.save", "tgt.save", "tgt.restore", "src.restore"}},
    {"refused_value_dropped",
     ucs4be({0x41, kRefused, 0x42}),
     kBig,
     0,
     0,
     ucs4be({0x41, 0x42}),
     12,
     {"src.save", "tgt.save", "src.save", "tgt.save", "tgt.restore", "src.save", "tgt.save"}},
    {"pair_with_refused_value_dropped_whole",
     ucs4be({0x41, kPairWithRefused, 0x42}),
     kBig,
     0,
     0,
     ucs4be({0x41, 0x42}),
     12,
     {"src.save", "tgt.save", "src.save", "tgt.save", "tgt.restore", "src.save", "tgt.save"}},
    {"refused_value_last",
     ucs4be({0x41, kRefused}),
     kBig,
     0,
     0,
     ucs4be({0x41}),
     8,
     {"src.save", "tgt.save", "src.save", "tgt.save", "tgt.restore"}},
    {"illegal_input",
     ucs4be({0x41, 0xD800}),
     kBig,
     kFailed,
     EILSEQ,
     ucs4be({0x41}),
     4,
     {"src.save", "tgt.save", "src.save", "src.restore"}},
    {"cut_off_input",
     ucs4be({0x41}) + std::string("\x00\x00", 2),
     kBig,
     kFailed,
     EINVAL,
     ucs4be({0x41}),
     4,
     {"src.save", "tgt.save", "src.save", "src.restore"}},
    {"room_reaches_zero",
     ucs4be({0x41, 0x42}),
     4,
     kFailed,
     E2BIG,
     ucs4be({0x41}),
     4,
     {"src.save", "tgt.save"}},
    {"mark_has_no_output_step",
     ucs4be({0xFEFF, 0x41}),
     kBig,
     0,
     0,
     ucs4be({0x41}),
     8,
     {"src.save", "src.save", "tgt.save"}},
};

class OutputStep : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputStep, WritesCharactersWholeAndSnapshotsAsTheLoopSays) {
    const OutputCase& c = GetParam();
    encoding_desc source = ucs4be_desc;
    source.save_udata = source_save;
    source.restore_udata = source_restore;
    encoding_desc target = pair_target();
    target.save_udata = target_save;
    target.restore_udata = target_restore;

    EngineState s(&source, &target);
    ASSERT_EQ(s.open_result, 1);
    // Set after open and before the call, because the slots read the udata pointers that open
    // stored.
    g_state = s.st;
    // Drops whatever was logged earlier, so the list holds this call's events alone.
    g_events.clear();
    const auto r = engine_call(s.st, c.input, c.room);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.error, c.error);
    // The state's status mirrors errno, including 0 after success.
    EXPECT_EQ(r.status, c.error);
    EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(g_events, c.events);
    // The state dies with this test, so the global must not keep pointing at it.
    g_state = nullptr;
}

INSTANTIATE_TEST_SUITE_P(FakeTarget, OutputStep, ::testing::ValuesIn(kOutputCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The two values of one character are written together or not at all, also
// when the call is resumed with a bigger buffer.
TEST(EngineOutput, RolledBackPairWrittenOnResume) {
    const encoding_desc target = pair_target();
    EngineState s(&ucs4be_desc, &target);
    const std::string text = ucs4be({kPair, 0x42});
    // Six bytes hold the first value and leave 2, too few for the second, so the first is
    // withdrawn and nothing is consumed.
    auto first = engine_call(s.st, text, 6);
    EXPECT_EQ(first.error, E2BIG);
    EXPECT_EQ(first.output, "");
    EXPECT_EQ(first.consumed, 0u);
    // The whole text is passed again, since the first call took none of it.
    auto second = engine_call(s.st, text, kBig);
    EXPECT_EQ(second.result, 0u);
    EXPECT_EQ(icvtest::hex(second.output), icvtest::hex(ucs4be({0x41, 0x30A, 0x42})));
}

// ---- counting non-identical conversions ---------------------------------

TEST(EngineResult, CountsNonIdenticalOfThisCallOnly) {
    encoding_desc target = ucs4be_desc;
    target.ucs4_to_inc = narrow_ucs4_to_inc;
    EngineState s(&ucs4be_desc, &target);
    ASSERT_EQ(s.open_result, 1);

    auto two = engine_call(s.st, ucs4be({0x41, 0x100, 0x4E00}), kBig);
    EXPECT_EQ(two.result, 2u);
    EXPECT_EQ(two.error, 0);
    EXPECT_EQ(icvtest::hex(two.output), icvtest::hex(ucs4be({0x41, '?', '?'})));

    // The same state is used again. A count carried over from the previous call would give 3 here.
    auto one = engine_call(s.st, ucs4be({0x101}), kBig);
    EXPECT_EQ(one.result, 1u);

    // The first character is replaced before the second one fails, so a count exists when the call
    // ends in an error. The next call must still start from 0.
    auto failing = engine_call(s.st, ucs4be({0x102, 0xD800}), kBig);
    EXPECT_EQ(failing.result, kFailed);
    EXPECT_EQ(failing.error, EILSEQ);

    auto none = engine_call(s.st, ucs4be({0x41, 0}), kBig);
    EXPECT_EQ(none.result, 0u) << "NUL and plain characters are not counted";
    EXPECT_EQ(icvtest::hex(none.output), icvtest::hex(ucs4be({0x41, 0})));

    auto empty = engine_call(s.st, "", kBig);
    EXPECT_EQ(empty.result, 0u);
}

}  // namespace

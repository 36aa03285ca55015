// String mode: on a state of the module switched to it by hand, and the
// one-shot string conversion _icv_iconvstr, also from many threads at once.
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module_support.h"

namespace {

using icvtest::kFailed;
using icvtest::module;
using icvtest::ucs4be;

// Six bytes: all of "A" and the first two bytes of a second character. A call that rejects the
// tail has consumed 4 bytes and leaves 2; one that replaces or discards it consumes all 6.
const std::string kIncomplete = ucs4be({0x41}) + std::string(2, '\0');
// Twelve bytes with the zero character at offsets 4 to 7. A conversion that ends at the NUL does
// not consume it, so 4 bytes are taken and 8 remain.
const std::string kNulBetween = ucs4be({0x41, 0, 0x42});

struct ModeCase {
    const char* name;
    int flags;
    std::string input;
    size_t result;
    int error;
    std::string output;
    size_t consumed;
};

// _icv_iconv on a state whose via_iconvstr is set: the engine's string rules
// without the open, flush and close around them.
TEST(BehaviourStringMode, ConversionCallOnStringModeState) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    const std::vector<ModeCase> cases = {
        {"incomplete, no flags", 0, kIncomplete, kFailed, EINVAL, "A", 4},
        {"incomplete, replace", BEH_REPLACE_INVALID, kIncomplete, 0, 0, "A?", 6},
        {"incomplete, discard", BEH_DISCARD_ILLEGAL, kIncomplete, 0, 0, "A", 6},
        {"incomplete after 3 bytes, replace", BEH_REPLACE_INVALID, ucs4be({0x41}) + std::string(3, '\0'), 0,
         0, "A?", 7},
        {"NUL, skip", BEH_SKIP_NUL, kNulBetween, 0, 0, "AB", 12},
        {"NUL, no flags", 0, kNulBetween, 0, 0, "A", 4},
        {"NUL first, no flags", 0, ucs4be({0, 0x41}), 0, 0, "", 0},
        {"NULs in a row, skip", BEH_SKIP_NUL, ucs4be({0, 0, 0x41, 0, 0, 0x42}), 0, 0, "AB", 24},
        {"NUL, replace only", BEH_REPLACE_INVALID, kNulBetween, 0, 0, "A", 4},
        {"surrogate, replace", BEH_REPLACE_INVALID, ucs4be({0x41, 0xD800, 0x42}), 0, 0, "A?B", 12},
        {"surrogate, no flags", 0, ucs4be({0x41, 0xD800, 0x42}), kFailed, EILSEQ, "A", 4},
    };
    // Each case opens its own handle, so nothing an earlier case left in the state can affect it.
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* cd = module().open_attr(c.flags, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        // Must come after the open and before the conversion. The cast relies on the handle being
        // a pointer to the module's conv_state.
        static_cast<conv_state*>(cd)->via_iconvstr = 1;
        // The longest expected output is three bytes, so 32 bytes of room keep E2BIG out of these
        // cases.
        const auto r = icvtest::call_iconv(module().iconv, cd, c.input, 32);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
        EXPECT_EQ(r.consumed, c.consumed);
        module().close(cd);
    }
}

// The outcome of one _icv_iconvstr call.
struct StrResult {
    size_t result;
    int error;
    std::string output;
    size_t in_left;
    size_t out_left;
    // Compares every member, errno and both remaining counts included; the thread test relies on
    // this to notice any difference.
    bool operator==(const StrResult&) const = default;
};

// No expected output in OutcomeTable contains this character, so a byte that is reported as
// written but was not shows up there as a mismatch.
constexpr char kFill = '#';

// Converts into a buffer of `room` bytes behind which (and in which) every
// byte not written keeps kFill.
StrResult iconvstr(const std::string& input, size_t room, int flags, bool null_input = false) {
    // One byte more, so that an empty input still has a non-null pointer.
    std::vector<char> in(input.size() + 1, '\0');
    std::memcpy(in.data(), input.data(), input.size());
    // The 8 extra bytes are a guard zone past the room; they also keep the output pointer non-null
    // when room is 0.
    std::vector<char> out(room + 8, kFill);
    size_t in_left = input.size();
    size_t out_left = room;
    // A value no case expects. Successful cases expect 0, so the conversion has to set errno
    // itself rather than leave it alone.
    errno = EDOM;
    const size_t r =
        module().iconvstr(null_input ? nullptr : in.data(), &in_left, out.data(), &out_left, flags);
    // Saved at once, because the allocations and checks below may change errno.
    const int e = errno;
    // If the call reported more space left than it was given, the unsigned subtraction would wrap;
    // counting 0 written makes the loop check the whole buffer instead. With room 2 and 0 left, 2
    // bytes count as written and offsets 2 to 9 must still be fill.
    const size_t written = room >= out_left ? room - out_left : 0;
    for (size_t i = written; i < out.size(); ++i)
        if (out[i] != kFill) ADD_FAILURE() << "byte " << i << " written beyond what the room says";
    return {r, e, std::string(out.data(), written), in_left, out_left};
}

struct StrCase {
    const char* name;
    std::string input;
    size_t room;
    int flags;
    bool null_input;
    size_t result;
    int error;  // -1: not examined
    std::string output;
    size_t in_left;
};

TEST(BehaviourStringConversion, OutcomeTable) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    const std::string surrogate = ucs4be({0x41, 0xD800, 0x42});
    // A non-identical character is written as "?" and counted, so U+00E9 and U+10000 give a result
    // of 2. A surrogate replaced under BEH_REPLACE_INVALID also gives "?", but the result stays 0.
    const std::vector<StrCase> cases = {
        {"empty input", "", 16, 0, false, 0, 0, "", 0},
        {"plain text", ucs4be({0x41, 0x42, 0x43}), 16, 0, false, 0, 0, "ABC", 0},
        {"A NUL B, flags 0", kNulBetween, 16, 0, false, 0, 0, "A", 8},
        {"A NUL B, skip NUL", kNulBetween, 16, BEH_SKIP_NUL, false, 0, 0, "AB", 0},
        {"A NUL B, flags 0x100", kNulBetween, 16, 0x100, false, 0, 0, "A", 8},
        {"NUL first", ucs4be({0, 0x41}), 16, 0, false, 0, 0, "", 8},
        {"incomplete last character", kIncomplete, 16, 0, false, kFailed, EINVAL, "A", 2},
        {"incomplete last character, replace", kIncomplete, 16, BEH_REPLACE_INVALID, false, 0, 0, "A?", 0},
        {"surrogate", surrogate, 16, 0, false, kFailed, EILSEQ, "A", 8},
        {"surrogate, replace", surrogate, 16, BEH_REPLACE_INVALID, false, 0, 0, "A?B", 0},
        {"surrogate, discard not passed", surrogate, 16, BEH_DISCARD_ILLEGAL, false, kFailed, EILSEQ, "A", 8},
        {"surrogate, hex not passed", surrogate, 16, BEH_HEX_ILLEGAL, false, kFailed, EILSEQ, "A", 8},
        {"no output room", ucs4be({0x41, 0x42}), 0, 0, false, kFailed, E2BIG, "", 8},
        {"output room runs out", ucs4be({0x41, 0x42, 0x43}), 2, 0, false, kFailed, E2BIG, "AB", 4},
        {"null input pointer", ucs4be({0x41}), 16, 0, true, 0, -1, "", 4},
        {"non-identical counted", ucs4be({0x41, 0xE9, 0x10000, 0x42}), 16, 0, false, 2, 0, "A??B", 0},
        {"non-identical, hex not passed", ucs4be({0x41, 0xE9}), 16, BEH_HEX_NON_ID, false, 1, 0, "A?", 0},
        {"non-identical, discard not passed", ucs4be({0x41, 0xE9}), 16, BEH_DISCARD_NON_ID, false, 1, 0, "A?",
         0},
        {"byte-order mark", ucs4be({0xFEFF, 0x41}), 16, 0, false, 0, 0, "A", 0},
    };
    for (const StrCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StrResult r = iconvstr(c.input, c.room, c.flags, c.null_input);
        EXPECT_EQ(r.result, c.result);
        if (c.error != -1) {
            EXPECT_EQ(r.error, c.error);
        }
        EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
        EXPECT_EQ(r.in_left, c.in_left);
        // Holds for failures too: "output room runs out" writes 2 of 2 bytes and must report 0
        // left.
        EXPECT_EQ(r.out_left, c.room - c.output.size());
    }
}

// Each call has a state of its own: a character cut in two is not joined
// across calls.
TEST(BehaviourStringConversion, NothingCarriesOverBetweenCalls) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    const std::string text = ucs4be({0x41, 0x42});
    // The first 6 of 8 bytes hold "A" and half of "B". Were that half kept, the last 2 bytes would
    // complete it and the second call would output "B"; instead they are an incomplete character
    // again.
    EXPECT_EQ(iconvstr(text.substr(0, 6), 16, 0).error, EINVAL);
    const StrResult rest = iconvstr(text.substr(6), 16, 0);
    EXPECT_EQ(rest.result, kFailed);
    EXPECT_EQ(rest.error, EINVAL);
    EXPECT_EQ(rest.output, "");
}

// Threads converting at once get exactly what one thread gets.
TEST(BehaviourStringConversion, ThreadsAgreeWithOneThread) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    struct Job {
        std::string input;
        size_t room;
        int flags;
    };
    const std::vector<Job> jobs = {
        {ucs4be(U"Hello, 한국어 텍스트"), 64, 0},
        {ucs4be({0x41, 0xE9, 0xD800, 0x10000, 0x42}), 64, BEH_REPLACE_INVALID},
        {ucs4be({0x41, 0xD800, 0x42}), 64, 0},
        {kNulBetween, 64, 0},
        {kNulBetween, 64, BEH_SKIP_NUL},
        {kIncomplete, 64, BEH_REPLACE_INVALID},
        {ucs4be(U"가나다라마바사아자차카타파하"), 9, 0},
        {ucs4be(U"漢字 ♥ ★ ㄱ"), 64, BEH_SKIP_NUL | BEH_REPLACE_INVALID},
    };
    std::vector<StrResult> expected;
    // The reference results are computed before any thread starts, and afterwards the threads only
    // read them.
    for (const Job& j : jobs) expected.push_back(iconvstr(j.input, j.room, j.flags));

    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // One counter per thread, each written by its own thread alone, so no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The captured locals outlive the threads because of the joins below; t is copied since
        // the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t k = 0; k < jobs.size(); ++k) {
                    // Starting at a different job in each thread makes unlike conversions overlap:
                    // with 8 jobs, thread 3 begins at job 3 and reaches job 1 at k = 6. The
                    // expected result must use the same index.
                    const Job& j = jobs[(k + static_cast<size_t>(t)) % jobs.size()];
                    const StrResult& want = expected[(k + static_cast<size_t>(t)) % jobs.size()];
                    if (!(iconvstr(j.input, j.room, j.flags) == want)) ++mismatches[static_cast<size_t>(t)];
                }
            }
        });
    }
    // Joining comes before the counters are read, which would otherwise race with the threads, and
    // before the vector is destroyed, since destroying a joinable std::thread terminates the
    // process.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace

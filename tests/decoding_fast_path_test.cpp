// The decoding modules' bound loops with their kernels against the engine's
// generic loop on the same state: same results, errors, positions and bytes
// for any input, flags, output room and string mode, and no byte past the
// output changed.
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "support/decoding_support.h"

namespace {

using icvtest::bytes;

struct Outcome {
    size_t result;
    int error;
    std::string output;
    size_t in_left;
    size_t out_left;
    bool operator==(const Outcome&) const = default;
};

constexpr char kFill = '\x5A';

template <class Fn>
Outcome run(Fn&& call, const std::string& input, size_t room) {
    // Four guard bytes follow the room; they also give op a real address when room is 0.
    std::vector<char> out(room + 4, kFill);
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = room;
    // Cleared first because a call that succeeds need not touch errno, and a value left from
    // earlier would look like a difference.
    errno = 0;
    const size_t r = call(&in, &in_left, &op, &out_left);
    // Read at once, before the checks and the string copy below can change it.
    const int e = errno;
    // With room 10 and out_left 7, three bytes were written, so bytes 3 to 13 of out must still
    // hold kFill.
    const size_t written = room - out_left;
    for (size_t i = written; i < out.size(); ++i)
        if (out[i] != kFill) ADD_FAILURE() << "byte " << i << " past the output was changed";
    return {r, e, std::string(out.data(), written), in_left, out_left};
}

struct Pool {
    const char* file;
    std::vector<std::string> pieces;  // what inputs are made of
};

class DecodingFastPath : public ::testing::TestWithParam<int> {};

// The index must follow the order of kNames and the values given to INSTANTIATE_TEST_SUITE_P.
// Pools 0 and 1 share the JOHAP92 pieces and differ only in their module. The pools are static, so
// the returned reference stays valid.
const Pool& pool(int which) {
    // Pieces are joined without regard to character borders, so they also combine: the lone 0x88
    // is a cut character at the end of the input, but before "a" it becomes 0x8861, a syllable.
    static const std::vector<std::string> johab = {"a",
                                                   "Z",
                                                   " ",
                                                   "\n",
                                                   bytes({0}),
                                                   bytes({0x88, 0x61}),
                                                   bytes({0xD3, 0xBD}),
                                                   bytes({0x88, 0x41}),
                                                   bytes({0xDA, 0xA1}),
                                                   bytes({0xD9, 0xAE}),
                                                   bytes({0xD8, 0x31}),
                                                   bytes({0xD8, 0x20}),
                                                   bytes({0x88, 0x0A}),
                                                   bytes({0xD9, 0xE6}),
                                                   bytes({0x88, 0x80}),
                                                   bytes({0x88}),
                                                   "I",
                                                   "L",
                                                   "-",
                                                   "4"};
    // Here too a cut piece can be completed by what follows: E1 80 and then 80 reads as U+1000,
    // while before "a" the two bytes are illegal.
    static const std::vector<std::string> utf = {"a",
                                                 "Z",
                                                 " ",
                                                 "\n",
                                                 bytes({0}),
                                                 icvtest::utf8(U"가"),
                                                 icvtest::utf8(U"힣"),
                                                 icvtest::utf8(U"ㄱ"),
                                                 icvtest::utf8(U"\u00A1"),
                                                 icvtest::utf8(U"\u00B7"),
                                                 icvtest::utf8(U"\U0001F600"),
                                                 icvtest::utf8(U"\uFEFF"),
                                                 bytes({0xC0}),
                                                 bytes({0xE1, 0x80}),
                                                 bytes({0xED, 0xA0, 0x80}),
                                                 bytes({0xF0, 0x9F}),
                                                 bytes({0x80}),
                                                 icvtest::utf8(U"\u3400"),
                                                 "I",
                                                 "L",
                                                 "-",
                                                 "4"};
    static const Pool pools[] = {
        {icvtest::kJohap92ToUcs4be, johab}, {icvtest::kJohap92ToUtf8, johab}, {icvtest::kUtf8ToJohap92, utf}};
    return pools[which];
}

TEST_P(DecodingFastPath, AgreesWithTheGenericLoop) {
    const Pool& p = pool(GetParam());
    icvtest::Module& m = icvtest::module_file(p.file);
    ASSERT_NE(m.handle, nullptr);
    const auto generic = m.generic_iconv;
    ASSERT_NE(generic, nullptr);
    const int flag_bits[] = {BEH_SKIP_NUL,       BEH_REPLACE_INVALID, BEH_DISCARD_ILLEGAL, BEH_HEX_ILLEGAL,
                             BEH_DISCARD_NON_ID, BEH_HEX_NON_ID,      BEH_UNHEX_ILLEGAL};
    // A fixed seed repeats a failure exactly; adding the parameter gives each module its own
    // sequence of inputs.
    std::mt19937 rng(20261221u + static_cast<unsigned>(GetParam()));
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::string input;
        // About one input in three is mostly single letters, some seven picks in eight, which
        // gives long ASCII stretches that even picks from the pool would seldom make.
        const bool ascii_heavy = rng() % 3 == 0;
        for (int i = static_cast<int>(rng() % 100); i > 0; --i)
            input += ascii_heavy && rng() % 8 != 0 ? std::string(1, static_cast<char>('a' + rng() % 26))
                                                   : p.pieces[rng() % p.pieces.size()];
        int flags = 0;
        // Each flag is on in about one iteration of four, independently of the others, so
        // combinations occur and about 13% of iterations have none.
        for (int bit : flag_bits)
            if (rng() % 4 == 0) flags |= bit;
        // About a third of the rooms are drawn from 0 to 7 bytes, to run out within the first
        // characters; the rest go up to 399, so that many inputs can convert to their end.
        const size_t room = rng() % 3 == 0 ? rng() % 8 : rng() % 400;
        const bool string_mode = rng() % 5 == 0;
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ", flags " + std::to_string(flags) +
                     ", room " + std::to_string(room) + ", input " + icvtest::hex(input));
        Outcome outcome[2];
        for (int which = 0; which < 2; ++which) {
            // Each loop gets a newly opened state with the same flags and mode, since a call can
            // change the state it runs on and the second loop would then not start from the same
            // place.
            void* cd = m.open_attr(flags, nullptr);
            ASSERT_NE(cd, reinterpret_cast<void*>(-1));
            static_cast<conv_state*>(cd)->via_iconvstr = string_mode;
            outcome[which] = run(
                [&](char** in, size_t* in_left, char** out, size_t* out_left) {
                    return which == 0 ? m.iconv(cd, in, in_left, out, out_left)
                                      : generic(static_cast<conv_state*>(cd), in, in_left, out, out_left);
                },
                input, room);
            // Closed before the comparison, so that a failing ASSERT, which leaves the test at
            // once, does not leak it.
            m.close(cd);
        }
        ASSERT_EQ(outcome[0], outcome[1]) << "bound: " << icvtest::hex(outcome[0].output)
                                          << "\ngeneric: " << icvtest::hex(outcome[1].output);
    }
}

std::string pool_name(const ::testing::TestParamInfo<int>& info) {
    static const char* const kNames[] = {"Johap92ToUcs4be", "Johap92ToUtf8", "Utf8ToJohap92"};
    // Indexed by the test parameter, so a new pool needs a name here and a value in the list
    // below.
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modules, DecodingFastPath, ::testing::Values(0, 1, 2), pool_name);

}  // namespace

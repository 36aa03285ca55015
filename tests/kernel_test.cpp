// Every run kernel this processor has, held against the plain reference loop
// on the same inputs: every BMP value, random mixes at every length and room
// up to 64, and the bytes past the reported output untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "modules/kernels/choices.h"
#include "modules/kernels/ucs4be_johap92.h"
#include "tests/support/vector_state.h"

namespace {

std::vector<unsigned char> ucs4be(const std::vector<uint32_t>& chars) {
    std::vector<unsigned char> bytes;
    for (uint32_t c : chars)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(c >> shift));
    return bytes;
}

struct Converted {
    icv::KernelRun run;
    std::vector<unsigned char> out;  // the whole buffer, past the room included
};

constexpr size_t kGuard = 40;

// Runs `kernel` over `in` into a buffer of `room` bytes and a guard behind it,
// both filled from `fill_seed`, and checks that nothing past the reported
// output changed.
Converted convert(const run_kernel_entry& kernel, const std::vector<unsigned char>& in, size_t room,
                  bool stop_at_nul, uint32_t fill_seed) {
    std::vector<unsigned char> out(room + kGuard);
    std::mt19937 fill(fill_seed);
    for (unsigned char& b : out) b = static_cast<unsigned char>(fill());
    const std::vector<unsigned char> before = out;
    const icv::KernelRun run = kernel.run(in.data(), in.size(), out.data(), room, stop_at_nul);
    EXPECT_LE(run.in_bytes, in.size()) << kernel.name;
    EXPECT_LE(run.out_bytes, room) << kernel.name;
    for (size_t i = run.out_bytes; i < out.size(); ++i)
        if (out[i] != before[i]) {
            ADD_FAILURE() << kernel.name << ": byte " << i << " past the output (" << run.out_bytes
                          << " bytes, room " << room << ") was changed";
            break;
        }
    return {run, out};
}

// Every kernel agrees with the reference on `chars`, converted as a caller
// would: run, then step over the character the run stopped at, until the end.
void expect_agreement(const std::vector<uint32_t>& chars, size_t room, bool stop_at_nul, uint32_t seed) {
    const std::vector<unsigned char> in = ucs4be(chars);
    const auto kernels = icv::ucs4be_johap92_kernels().span();
    for (size_t k = 1; k < kernels.size(); ++k) {
        size_t pos = 0;
        while (pos <= chars.size()) {
            const std::vector<unsigned char> rest(in.begin() + static_cast<long>(4 * pos), in.end());
            const Converted want = convert(kernels[0], rest, room, stop_at_nul, seed);
            const Converted got = convert(kernels[k], rest, room, stop_at_nul, seed);
            ASSERT_EQ(got.run, want.run) << kernels[k].name << " at character " << pos << ", room " << room;
            ASSERT_EQ(got.out, want.out) << kernels[k].name << " at character " << pos << ", room " << room;
            pos += want.run.in_bytes / 4 + 1;
        }
    }
}

TEST(RunKernels, ReferenceComesFirstAndTheBaselineIsPresent) {
    const auto kernels = icv::ucs4be_johap92_kernels().span();
    ASSERT_GE(kernels.size(), 1u);
    EXPECT_STREQ(kernels[0].name, "reference");
#if defined(__x86_64__)
    EXPECT_GE(kernels.size(), 2u) << "SSE2 is part of every x86-64 processor";
#endif
    // The fastest, unless ICV_KERNEL (set by the suite's forced-kernel runs)
    // allows less.
    const run_kernel_entry& allowed =
        choose_kernel(kernels, kernel_limit_named(std::getenv("ICV_KERNEL")).value_or(kNoKernelLimit));
    if (std::getenv("ICV_KERNEL") == nullptr) {
        EXPECT_EQ(&allowed, &kernels.back());
    }
    EXPECT_EQ(chosen_kernel<icv::ucs4be_johap92_kernels>, allowed.run) << allowed.name;
}

// ICV_KERNEL's values and what each family takes under them, on the lists of
// kernels that processors with and without AVX-512 run.
TEST(KernelChoice, IcvKernelNamesTheFastestSetAllowed) {
    using entry = kernel_entry<int>;
    const std::vector<entry> ucs4_avx512 = {{"reference", kernel_isa::plain, 0},
                                            {"short", kernel_isa::plain, 1},
                                            {"sse2", kernel_isa::sse2, 2},
                                            {"avx2", kernel_isa::avx2, 3},
                                            {"avx512", kernel_isa::avx512, 4}};
    const std::vector<entry> ucs4_avx2(ucs4_avx512.begin(), ucs4_avx512.end() - 1);
    const std::vector<entry> decoding_avx512 = {{"reference", kernel_isa::plain, 0},
                                                {"blocks", kernel_isa::plain, 1},
                                                {"avx2", kernel_isa::avx2, 2},
                                                {"avx512", kernel_isa::avx512, 3}};
    const std::vector<entry> utf8_avx2 = {{"reference", kernel_isa::plain, 0},
                                          {"blocks", kernel_isa::plain, 1}};
    const std::vector<entry> reference_only = {{"reference", kernel_isa::plain, 0}};
    struct Case {
        const std::vector<entry>* kernels;
        const char* value;  // null: unset
        const char* want;
    };
    const Case cases[] = {
        {&ucs4_avx512, nullptr, "avx512"},
        {&ucs4_avx512, "reference", "reference"},
        {&ucs4_avx512, "sse2", "sse2"},
        {&ucs4_avx512, "avx2", "avx2"},
        {&ucs4_avx512, "avx512", "avx512"},
        {&ucs4_avx2, "avx512", "avx2"},  // a set the processor lacks
        {&ucs4_avx2, nullptr, "avx2"},
        {&decoding_avx512, "sse2", "blocks"},  // a set the family lacks
        {&decoding_avx512, "avx2", "avx2"},
        {&decoding_avx512, "reference", "reference"},
        {&utf8_avx2, "avx2", "blocks"},
        {&utf8_avx2, "reference", "reference"},
        {&reference_only, "sse2", "reference"},
        // Unknown values are no limit.
        {&ucs4_avx512, "", "avx512"},
        {&ucs4_avx512, "AVX2", "avx512"},
        {&ucs4_avx512, "sse", "avx512"},
        {&ucs4_avx512, "avx2 ", "avx512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value == nullptr ? "(unset)" : c.value) + " over " +
                     std::to_string(c.kernels->size()) + " kernels");
        const kernel_limit limit = kernel_limit_named(c.value).value_or(kNoKernelLimit);
        EXPECT_STREQ(choose_kernel(std::span<const entry>(*c.kernels), limit).name, c.want);
    }
}

// The reference on its own, where a fault in it would carry into every kernel.
TEST(RunKernels, ReferenceStopsWhereTheGeneralStepDecides) {
    struct Case {
        std::vector<uint32_t> chars;
        size_t room;
        bool stop_at_nul;
        icv::KernelRun want;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {{0x41, 0xAC00, 0x42}, 16, false, {12, 4}, {0x41, 0x88, 0x61, 0x42}},
        {{0x41, 0xAC00, 0x42},
         2,
         false,
         {4, 1, icv::RunEnd::no_room},
         {0x41}},  // a two-byte code needs both bytes of room
        {{0x41, 0xAC00, 0x42}, 3, false, {8, 3, icv::RunEnd::no_room}, {0x41, 0x88, 0x61}},
        {{0x41, 0xFEFF}, 1, false, {4, 1}, {0x41}},  // no room left, but what is next writes nothing
        {{0x00, 0x41}, 4, false, {8, 2}, {0x00, 0x41}},
        {{0x41, 0x00}, 4, true, {4, 1}, {0x41}},           // a NUL ends a string
        {{0x41, 0xFEFF, 0x41}, 8, false, {4, 1}, {0x41}},  // a mark writes nothing: general step
        {{0xF700, 0xD800}, 8, false, {4, 2}, {0xD8, 0x31}},
        {{0x3000, 0x10000}, 8, false, {4, 2}, {0xD9, 0x31}},
        {{0xAC01, 0x00A0}, 8, false, {4, 2}, {0x88, 0x62}},  // U+00A0 has no code
        // CJK Extension A has codes, but which depends on the flags: the general step's.
        {{0x41, 0x3400}, 8, false, {4, 1}, {0x41}},
        {{0x3D2D, 0x41}, 8, false, {0, 0}, {}},
        {{0x33D0, 0x4E00}, 8, false, {8, 4}, {0xDC, 0x7A, 0xF1, 0x79}},  // codes on both sides
    };
    const run_kernel_entry& reference = icv::ucs4be_johap92_kernels().span()[0];
    for (const Case& c : cases) {
        const Converted got = convert(reference, ucs4be(c.chars), c.room, c.stop_at_nul, 1);
        EXPECT_EQ(got.run, c.want);
        EXPECT_EQ(std::vector<unsigned char>(got.out.begin(),
                                             got.out.begin() + static_cast<long>(got.run.out_bytes)),
                  c.bytes);
    }
}

TEST(RunKernels, AgreeOnEveryBmpValue) {
    // Runs of consecutive values, so that each lands in every lane position
    // of a block, between neighbours of its own kind.
    constexpr uint32_t kRun = 45;
    for (uint32_t first = 0; first < 0x10000; first += kRun) {
        std::vector<uint32_t> chars;
        for (uint32_t u = first; u < first + kRun && u <= 0x10000; ++u) chars.push_back(u);
        for (bool stop_at_nul : {false, true}) expect_agreement(chars, 200, stop_at_nul, first);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Each value inside a run of Hangul and inside a run of ASCII, in every lane.
TEST(RunKernels, AgreeOnEveryBmpValueAmongPlainNeighbours) {
    for (uint32_t neighbour : {0xAC00u, 0x61u}) {
        for (uint32_t u = 0; u < 0x10000; ++u) {
            std::vector<uint32_t> chars(24, neighbour + u % 7);
            chars[u % 24] = u;
            expect_agreement(chars, 64, u % 2 == 0, u);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Runs longer than any block: one character the kernels stop at (or a NUL)
// at every position of a long run of ASCII or syllables, with room for all
// of it and with room that ends inside it.
TEST(RunKernels, AgreeOnLongRunsWithAStopAnywhere) {
    constexpr size_t kLength = 200;
    for (uint32_t plain : {0x61u, 0xAC00u}) {
        for (uint32_t stop : {0xFEFFu, 0x00u, 0x4E00u + 0x100000u, 0x3400u, 0x3D2Du}) {
            for (size_t at = 0; at <= kLength; ++at) {
                std::vector<uint32_t> chars(kLength, plain);
                for (size_t i = 0; i < kLength; i += 7) chars[i] = plain + 1;
                if (at < kLength) chars[at] = stop;
                for (size_t room : {size_t{2 * kLength}, kLength + at / 3})
                    expect_agreement(chars, room, stop == 0, static_cast<uint32_t>(at));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Blocks of ASCII and syllables with none, a few and more other characters
// (symbols, Hanja) at every lane, one of them at times without a code or of
// CJK Extension A: the blocks that look the others up one by one, those that
// take the gather, and a stop at every lane of either.
TEST(RunKernels, AgreeOnBlocksWithOthersAtEveryLane) {
    const uint32_t others[] = {0x3000, 0x4E00, 0xFFE6, 0x00A1};
    const uint32_t stops[] = {0, 0xE9, 0x3400, 0x3D2D};  // 0: no stop
    for (size_t count = 0; count <= 5; ++count) {
        for (size_t lane = 0; lane < 32; ++lane) {
            for (const uint32_t stop : stops) {
                std::vector<uint32_t> chars;
                for (uint32_t i = 0; i < 48; ++i)
                    chars.push_back(i % 3 == 0 ? 0x61 + i % 26 : 0xAC00 + 97 * i);
                for (size_t k = 0; k < count; ++k) chars[(lane + 5 * k) % 48] = others[k % std::size(others)];
                if (stop != 0) chars[(lane + 5 * (count / 2)) % 48] = stop;
                for (const size_t room : {size_t{200}, size_t{40}, lane + 17})
                    expect_agreement(chars, room, lane % 2 == 0, static_cast<uint32_t>(lane));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(RunKernels, AgreeOnRandomMixesAtEveryLengthAndRoom) {
    // Mostly characters the kernels convert, now and then one they stop at.
    const uint32_t plain[] = {0x41,   0x20,   0x7F,   0x0A,   0xAC00, 0xD7A3, 0xB098, 0x4E00,
                              0x3000, 0x3131, 0xF700, 0xF7BB, 0xFFE6, 0x00A1, 0x2500, 0x00};
    const uint32_t stoppers[] = {0xFEFF, 0xD800, 0xFFFE, 0x10000, 0x80, 0x00A0, 0xF7BC, 0x7FFFFFFF};
    std::mt19937 rng(20261221u);
    for (size_t length = 0; length <= 64; ++length) {
        for (size_t room = 0; room <= 64; ++room) {
            for (int trial = 0; trial < 3; ++trial) {
                const unsigned ascii_share = rng() % 4;  // none, a third, two thirds, all
                std::vector<uint32_t> chars;
                for (size_t i = 0; i < length; ++i) {
                    uint32_t c = plain[rng() % std::size(plain)];
                    if (rng() % 3 < ascii_share) c = static_cast<uint32_t>(0x20 + rng() % 0x5F);
                    if (rng() % 97 == 0) c = stoppers[rng() % std::size(stoppers)];
                    chars.push_back(c);
                }
                expect_agreement(chars, room, rng() % 2 == 0, static_cast<uint32_t>(rng()));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// A kernel reads only the whole characters of its bytes: the bytes of a cut
// character after them change nothing, whichever kernel runs.
TEST(RunKernels, LeaveTheBytesOfACutCharacterAlone) {
    const std::vector<unsigned char> whole =
        ucs4be({0x41, 0xAC00, 0x42, 0x4E00, 0x61, 0xAC01, 0x62, 0x63, 0x41, 0xAC00, 0x42, 0x4E00, 0x61,
                0xAC01, 0x62, 0x63, 0x20});
    for (const run_kernel_entry& kernel : icv::ucs4be_johap92_kernels().span()) {
        const Converted want = convert(kernel, whole, 64, false, 3);
        ASSERT_EQ(want.run.in_bytes, whole.size()) << kernel.name;
        for (size_t cut = 1; cut < 4; ++cut) {
            const unsigned char tail[] = {0x00, 0x00, 0xAC};
            std::vector<unsigned char> in = whole;
            in.insert(in.end(), tail, tail + cut);
            const Converted got = convert(kernel, in, 64, false, 3);
            EXPECT_EQ(got.run, want.run) << kernel.name << ", " << cut << " bytes cut";
            EXPECT_EQ(got.out, want.out) << kernel.name << ", " << cut << " bytes cut";
        }
    }
}

// Every vector kernel hands the upper vector state back clean, on every way
// out: a run that ends with a block's store put back, one of ASCII blocks
// only, one that hands a tail or a stop to the reference, and one too short
// for a block.
TEST(RunKernels, LeaveTheUpperVectorStateClean) {
    if (!icvtest::vector_state_readable()) GTEST_SKIP() << "the processor does not say what state is in use";
    if (!icvtest::has_vector_kernel(icv::ucs4be_johap92_kernels().span()))
        GTEST_SKIP() << "no vector kernel runs on this processor";
    std::vector<uint32_t> mixed;
    for (size_t i = 0; i < 64; ++i) mixed.push_back(std::vector<uint32_t>{0xAC00, 0x41, 0xD55C, 0x42}[i % 4]);
    const std::vector<uint32_t> ascii(32, 0x61);
    std::vector<uint32_t> stopped(mixed.begin(), mixed.begin() + 20);
    stopped[18] = 0xFFFE;
    const std::vector<std::vector<unsigned char>> inputs = {
        ucs4be({mixed.begin(), mixed.begin() + 16}),
        ucs4be({mixed.begin(), mixed.begin() + 11}),
        ucs4be(mixed),
        ucs4be(ascii),
        ucs4be(stopped),
        ucs4be({0x41, 0xAC00, 0x42}),
        ucs4be({0x10000, 0x41}),
    };
    for (const size_t room : {size_t{256}, size_t{21}})
        for (const bool stop_at_nul : {false, true})
            EXPECT_EQ(icvtest::kernels_leaving_upper_state(icv::ucs4be_johap92_kernels().span(), inputs, room,
                                                           stop_at_nul),
                      std::vector<std::string>{})
                << "room " << room << (stop_at_nul ? ", string mode" : "");
}

}  // namespace

// Every run kernel of the modules that read JOHAP92 (for both targets) or
// UTF-8 that this processor has, held against the plain reference loop on
// the same bytes: random mixes of every kind of code or sequence (ones
// without a character or code, stray and cut bytes, NULs anywhere) at every
// length and room up to 64, long runs past the vector blocks, and the bytes
// past the reported output untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "modules/kernels/choices.h"
#include "modules/kernels/johap92_decoding.h"
#include "modules/kernels/utf8_johap92.h"
#include "tests/support/vector_state.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kGuard = 80;

struct Converted {
    icv::KernelRun run;
    Bytes out;  // the whole buffer, past the room included
};

Converted convert(const run_kernel_entry& kernel, const Bytes& in, size_t room, bool stop_at_nul,
                  uint32_t fill_seed) {
    Bytes out(room + kGuard);
    std::mt19937 fill(fill_seed);
    for (unsigned char& b : out) b = static_cast<unsigned char>(fill());
    const Bytes before = out;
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

// Every kernel agrees with the reference on `in`, run as a caller would: a
// run, then a step of one byte over where it stopped (which may land inside
// a character: any byte may start a run), until the end.
void expect_agreement(std::span<const run_kernel_entry> kernels, const Bytes& in, size_t room,
                      bool stop_at_nul, uint32_t seed) {
    for (size_t k = 1; k < kernels.size(); ++k) {
        size_t pos = 0;
        while (pos <= in.size()) {
            const Bytes rest(in.begin() + static_cast<long>(pos), in.end());
            const Converted want = convert(kernels[0], rest, room, stop_at_nul, seed);
            const Converted got = convert(kernels[k], rest, room, stop_at_nul, seed);
            ASSERT_EQ(got.run, want.run) << kernels[k].name << " at byte " << pos << ", room " << room;
            ASSERT_EQ(got.out, want.out) << kernels[k].name << " at byte " << pos << ", room " << room;
            pos += want.run.in_bytes + 1;
        }
    }
}

// One code of each kind the kernels meet, chosen at random.
class CodeMaker {
   public:
    explicit CodeMaker(uint32_t seed) : rng_(seed) {}

    uint32_t any_pair() { return 0x8000 | (r() & 0x7FFF); }

    void append(Bytes& text, unsigned ascii_share) {
        const unsigned kind = r() % 100;
        if (kind < ascii_share) {
            text.push_back(static_cast<unsigned char>(r() % 3 == 0 ? " \n"[r() % 2] : 'a' + r() % 26));
        } else if (kind < ascii_share + (100 - ascii_share) * 3 / 4) {
            put_pair(text, johap92_syllable_code(0xAC00 + r() % 11172));
        } else if (kind % 5 == 0) {
            put_pair(
                text,
                johap92_decoding_njh2utf_tbl[r() % JOHAP92_NJH2UTF_COUNT].key);  // symbols, Hanja, letters
        } else if (kind % 5 == 1) {
            put_pair(text, any_pair());  // may have no character; its second byte may be ASCII
        } else if (kind % 5 == 2) {
            text.push_back(static_cast<unsigned char>(0x80 | r()));  // a lead byte alone
        } else if (kind % 5 == 3) {
            text.push_back(0);
        } else {
            put_pair(text, JOHAP92_USER_LEAD << 8 | (0x31 + r() % 0xCE));
        }
    }

    Bytes text(size_t len, unsigned ascii_share) {
        Bytes t;
        while (t.size() < len) append(t, ascii_share);
        t.resize(len);  // may cut the last code after its lead byte
        return t;
    }

    uint32_t r() { return static_cast<uint32_t>(rng_()); }

   private:
    static void put_pair(Bytes& text, uint32_t code) {
        text.push_back(static_cast<unsigned char>(code >> 8));
        text.push_back(static_cast<unsigned char>(code));
    }
    std::mt19937 rng_;
};

// Texts of every length up to 160 bytes, from all ASCII to none, for the
// vector state checks: runs that end in a block, in the tail, at a stop.
template <class Maker>
std::vector<Bytes> state_check_texts(uint32_t seed) {
    Maker make(seed);
    std::vector<Bytes> texts;
    for (size_t len = 0; len <= 160; len += 7)
        for (const unsigned ascii_share : {0u, 50u, 90u, 100u}) texts.push_back(make.text(len, ascii_share));
    return texts;
}

// Every vector kernel of `kernels` hands the upper vector state back clean.
void expect_clean_vector_state(std::span<const run_kernel_entry> kernels, const std::vector<Bytes>& texts) {
    if (!icvtest::vector_state_readable()) GTEST_SKIP() << "the processor does not say what state is in use";
    if (!icvtest::has_vector_kernel(kernels)) GTEST_SKIP() << "no vector kernel runs on this processor";
    for (const size_t room : {size_t{640}, size_t{37}})
        for (const bool stop_at_nul : {false, true})
            EXPECT_EQ(icvtest::kernels_leaving_upper_state(kernels, texts, room, stop_at_nul),
                      std::vector<std::string>{})
                << "room " << room << (stop_at_nul ? ", string mode" : "");
}

template <class Sink>
class DecodingKernels : public ::testing::Test {};
using Sinks = ::testing::Types<icv::Ucs4beSink, icv::Utf8Sink>;
TYPED_TEST_SUITE(DecodingKernels, Sinks);

// The fastest is chosen, unless ICV_KERNEL (set by the suite's forced-kernel
// runs) allows less.
void expect_chosen(std::span<const run_kernel_entry> kernels, kernel_fn chosen) {
    const run_kernel_entry& allowed =
        choose_kernel(kernels, kernel_limit_named(std::getenv("ICV_KERNEL")).value_or(kNoKernelLimit));
    if (std::getenv("ICV_KERNEL") == nullptr) {
        EXPECT_EQ(&allowed, &kernels.back());
    }
    EXPECT_EQ(chosen, allowed.run) << allowed.name;
}

TYPED_TEST(DecodingKernels, ReferenceComesFirstAndTheFastestIsChosen) {
    const auto kernels = icv::johap92_decode_kernels<TypeParam>().span();
    ASSERT_GE(kernels.size(), 2u);
    EXPECT_STREQ(kernels[0].name, "reference");
    expect_chosen(kernels, chosen_kernel<icv::johap92_decode_kernels<TypeParam>>);
}

TYPED_TEST(DecodingKernels, LeaveTheUpperVectorStateClean) {
    expect_clean_vector_state(icv::johap92_decode_kernels<TypeParam>().span(),
                              state_check_texts<CodeMaker>(5u));
}

// The reference on its own, where a fault in it would carry into every kernel.
TEST(DecodingReference, StopsWhereTheGeneralStepDecides) {
    struct Case {
        Bytes in;
        size_t room;
        bool stop_at_nul;
        icv::KernelRun want;
        Bytes utf8;
    };
    const Case cases[] = {
        {{'A', 0x88, 0x61, 'B'}, 16, false, {4, 5}, {'A', 0xEA, 0xB0, 0x80, 'B'}},
        {{'A', 0x88, 0x61, 'B'}, 3, false, {1, 1}, {'A'}},  // a character needs all of its bytes of room
        {{'A', 0x88, 0x61, 'B'}, 4, false, {3, 4}, {'A', 0xEA, 0xB0, 0x80}},
        {{0x80, 0x41, 'A'}, 16, false, {0, 0}, {}},   // no character: the general step
        {{'A', 0x88}, 16, false, {1, 1}, {'A'}},      // a lead byte at the end waits for the rest
        {{'A', 0x00, 'B'}, 16, true, {1, 1}, {'A'}},  // a NUL ends a string
        {{'A', 0x00, 'B'}, 16, false, {3, 3}, {'A', 0x00, 'B'}},
        {{0xD8, 0x31, 0xD9, 0x31}, 16, false, {4, 6}, {0xEF, 0x9C, 0x80, 0xE3, 0x80, 0x80}},
    };
    const run_kernel_entry& reference = icv::johap92_decode_kernels<icv::Utf8Sink>().span()[0];
    for (const Case& c : cases) {
        const Converted got = convert(reference, c.in, c.room, c.stop_at_nul, 1);
        EXPECT_EQ(got.run, c.want);
        EXPECT_EQ(Bytes(got.out.begin(), got.out.begin() + static_cast<long>(got.run.out_bytes)), c.utf8);
    }
    const run_kernel_entry& ucs4 = icv::johap92_decode_kernels<icv::Ucs4beSink>().span()[0];
    const Converted got = convert(ucs4, {'A', 0x88, 0x61}, 7, false, 1);
    EXPECT_EQ(got.run, (icv::KernelRun{1, 4}));
    EXPECT_EQ(Bytes(got.out.begin(), got.out.begin() + 4), (Bytes{0, 0, 0, 'A'}));
}

TYPED_TEST(DecodingKernels, AgreeOnRandomMixesAtEveryLengthAndRoom) {
    CodeMaker make(20261221u);
    for (size_t length = 0; length <= 64; ++length) {
        for (size_t room = 0; room <= 64; ++room) {
            for (unsigned ascii_share : {0u, 50u, 95u}) {
                const Bytes in = make.text(length, ascii_share);
                expect_agreement(icv::johap92_decode_kernels<TypeParam>().span(), in, room, make.r() % 2 == 0,
                                 make.r());
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Longer than the vector blocks (64 bytes of input, up to 256 of output):
// rooms from none to more than enough, and texts that are mostly decodable
// so that the blocks run before the stop.
TYPED_TEST(DecodingKernels, AgreeOnLongMixesWithAnyRoom) {
    CodeMaker make(7u);
    for (int trial = 0; trial < 400; ++trial) {
        const size_t length = 64 + make.r() % 400;
        const unsigned ascii_share = make.r() % 101;
        Bytes in;
        // Runs of text that decodes, now and then a code of any kind.
        while (in.size() < length) {
            if (make.r() % 40 == 0) {
                make.append(in, ascii_share);
            } else if (make.r() % 100 < ascii_share) {
                in.push_back(static_cast<unsigned char>('a' + make.r() % 26));
            } else {
                const uint32_t code = johap92_syllable_code(0xAC00 + make.r() % 11172);
                in.push_back(static_cast<unsigned char>(code >> 8));
                in.push_back(static_cast<unsigned char>(code));
            }
        }
        const size_t room = make.r() % (5 * length);
        expect_agreement(icv::johap92_decode_kernels<TypeParam>().span(), in, room, trial % 2 == 0,
                         static_cast<uint32_t>(trial));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// One byte of every value at every position of a long run of syllables or
// ASCII: a stray lead byte, a second byte, a NUL, an undecodable pair.
TYPED_TEST(DecodingKernels, AgreeWithAnyByteAnywhereInALongRun) {
    constexpr size_t kChars = 100;
    for (bool hangul : {true, false}) {
        Bytes plain;
        for (size_t i = 0; i < kChars; ++i) {
            if (hangul) {
                const uint32_t code = johap92_syllable_code(0xAC00 + static_cast<uint32_t>(i * 97));
                plain.push_back(static_cast<unsigned char>(code >> 8));
                plain.push_back(static_cast<unsigned char>(code));
            } else {
                plain.push_back(static_cast<unsigned char>('a' + i % 26));
            }
        }
        for (unsigned value = 0; value < 256; ++value) {
            const size_t at = (value * 37) % plain.size();
            Bytes in = plain;
            in[at] = static_cast<unsigned char>(value);
            expect_agreement(icv::johap92_decode_kernels<TypeParam>().span(), in, 4 * in.size(),
                             value % 2 == 0, value);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// A stray byte put in at every offset of a long run, shifting the bytes after
// it, and at its end: the general step gives up the stray byte alone, so the
// kernels start again one byte on, at every offset within their blocks, on
// a lead byte or on the second byte of a character.
TYPED_TEST(DecodingKernels, AgreeAfterAStrayByteAtEveryOffset) {
    constexpr size_t kChars = 90;
    for (bool hangul : {true, false}) {
        Bytes plain;
        for (size_t i = 0; i < kChars; ++i) {
            if (hangul && i % 7 != 3) {
                const uint32_t code = johap92_syllable_code(0xAC00 + static_cast<uint32_t>(i * 131));
                plain.push_back(static_cast<unsigned char>(code >> 8));
                plain.push_back(static_cast<unsigned char>(code));
            } else {
                plain.push_back(static_cast<unsigned char>('a' + i % 26));
            }
        }
        for (unsigned stray : {0x80u, 0xD8u, 0xFFu}) {
            for (size_t at = 0; at <= plain.size(); ++at) {
                Bytes in = plain;
                in.insert(in.begin() + static_cast<long>(at), static_cast<unsigned char>(stray));
                expect_agreement(icv::johap92_decode_kernels<TypeParam>().span(), in, 4 * in.size(),
                                 at % 2 == 0, static_cast<uint32_t>(at));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

void put_code(Bytes& text, uint32_t code) {
    text.push_back(static_cast<unsigned char>(code >> 8));
    text.push_back(static_cast<unsigned char>(code));
}

// Every two-byte code, sixteen in a row after 0 to 7 ASCII bytes, so that
// each lands at every lane of a block: syllables and codes whose fields are
// unused, out of range or of another kind, next to each other.
TYPED_TEST(DecodingKernels, AgreeOnEveryTwoByteCodeAtEveryLane) {
    for (uint32_t first = 0x8000; first <= 0xFFFF; first += 16) {
        Bytes in(first / 16 % 8, 'a');
        for (uint32_t code = first; code < first + 16; ++code) put_code(in, code);
        for (uint32_t k = 0; k < 20; ++k) put_code(in, johap92_syllable_code(0xAC00 + first % 11172 + k));
        expect_agreement(icv::johap92_decode_kernels<TypeParam>().span(), in, 4 * in.size(), false, first);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Blocks of syllables only, and with one symbol or Hanja (through the index)
// or one code whose fields make no syllable (the general step) at each lane
// of the first blocks, at every room: a run ends at each block boundary and
// inside every block.
TYPED_TEST(DecodingKernels, AgreeOnSyllableBlocksWithAnotherCodeAtEachLane) {
    constexpr size_t kChars = 40;
    const uint32_t others[] = {
        0,                                                            // none: syllables only
        johap92_decoding_njh2utf_tbl[0].key,                          // a symbol
        johap92_decoding_njh2utf_tbl[JOHAP92_NJH2UTF_COUNT - 1].key,  // a Hanja
        0x8441,                                                       // a letter, with fill codes
        0x8861 & ~0x1Fu,                                              // final field 0
        0x8861 | 0x12,                                                // final field 18
        0x8861 | 0x1E,                                                // final field 30
        (0x8861 & ~0x3E0u) | 0x40,                                    // medial field 2
        (0x8861 & ~0x3E0u) | 0x100,                                   // medial field 8
        (0x8861 & ~0x3E0u) | 0x3C0,                                   // medial field 30
        0x8461,                                                       // initial field 1
        0xD461,                                                       // initial field 21
        0xD861,                                                       // the user-defined row
    };
    for (const uint32_t other : others) {
        for (size_t lane = 0; lane < (other == 0 ? 1 : 20); ++lane) {
            Bytes in;
            for (size_t k = 0; k < kChars; ++k)
                put_code(in, other != 0 && k == lane
                                 ? other
                                 : johap92_syllable_code(0xAC00 + static_cast<uint32_t>(k * 277)));
            for (size_t room = 0; room <= 4 * in.size(); ++room) {
                expect_agreement(icv::johap92_decode_kernels<TypeParam>().span(), in, room, room % 2 == 0,
                                 static_cast<uint32_t>(room));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// ---- UTF-8 to JOHAP92 ------------------------------------------------------

void put_utf8(Bytes& text, uint32_t u) {
    unsigned char b[4];
    const size_t n = utf8_encoded_length(u);
    utf8_store(u, n, b);
    text.insert(text.end(), b, b + n);
}

// One sequence of each kind the kernel meets, chosen at random.
class Utf8Maker {
   public:
    explicit Utf8Maker(uint32_t seed) : rng_(seed) {}
    uint32_t r() { return static_cast<uint32_t>(rng_()); }

    void append(Bytes& text, unsigned ascii_share) {
        const unsigned kind = r() % 100;
        if (kind < ascii_share) {
            text.push_back(static_cast<unsigned char>(r() % 3 == 0 ? " \n"[r() % 2] : 'a' + r() % 26));
            return;
        }
        if (kind < ascii_share + (100 - ascii_share) * 3 / 4) {
            put_utf8(text, 0xAC00 + r() % 11172);
            return;
        }
        static const Bytes illegal[] = {
            {0xC0, 0x80},
            {0xC1, 0xBF},
            {0xE0, 0x80, 0x80},
            {0xE0, 0x81, 0x81},  // overlong 'A'
            {0xE0, 0x82, 0xA1},  // overlong U+00A1, which has a code
            {0xE0, 0x9F, 0xBF},  // overlong
            {0xED, 0xA0, 0x80},
            {0xED, 0xBF, 0xBF},  // surrogates
            {0xF4, 0x90, 0x80, 0x80},
            {0xF5},
            {0xFF},  // past U+10FFFF
            {0x80},
            {0xBF},  // stray
            {0xEA, 0xB0},
            {0xE4},
            {0xC2},  // cut
        };
        switch (kind % 6) {
            case 0: put_utf8(text, utf2njh_tbl[r() % JOHAP92_UTF2NJH_COUNT].key); return;  // has a code
            case 1: put_utf8(text, 0x80 + r() % 0xFF80); return;  // any BMP value, with a code or not
            case 2: put_utf8(text, 0x10000 + r() % 0x100000); return;
            case 3: text.push_back(0); return;
            case 4: put_utf8(text, 0xFEFF); return;
            default: {
                const Bytes& b = illegal[r() % std::size(illegal)];
                text.insert(text.end(), b.begin(), b.end());
            }
        }
    }

    Bytes text(size_t len, unsigned ascii_share) {
        Bytes t;
        while (t.size() < len) append(t, ascii_share);
        t.resize(len);  // may cut the last sequence
        return t;
    }

   private:
    std::mt19937 rng_;
};

TEST(Utf8Kernels, ReferenceComesFirstAndTheFastestIsChosen) {
    const auto kernels = icv::utf8_johap92_kernels().span();
    ASSERT_GE(kernels.size(), 2u);
    EXPECT_STREQ(kernels[0].name, "reference");
    expect_chosen(kernels, chosen_kernel<icv::utf8_johap92_kernels>);
}

TEST(Utf8Kernels, ReferenceStopsWhereTheGeneralStepDecides) {
    struct Case {
        Bytes in;
        size_t room;
        bool stop_at_nul;
        icv::KernelRun want;
        Bytes johab;
    };
    const Case cases[] = {
        {{'A', 0xEA, 0xB0, 0x80, 'B'}, 16, false, {5, 4}, {'A', 0x88, 0x61, 'B'}},
        {{'A', 0xEA, 0xB0, 0x80, 'B'}, 2, false, {1, 1}, {'A'}},  // a two-byte code needs both bytes of room
        {{'A', 0xEA, 0xB0, 0x80, 'B'}, 3, false, {4, 3}, {'A', 0x88, 0x61}},
        {{0xE0, 0x80, 0x80}, 16, false, {0, 0}, {}},    // overlong
        {{0xED, 0xA0, 0x80}, 16, false, {0, 0}, {}},    // a surrogate
        {{'A', 0xC0, 0xAF}, 16, false, {1, 1}, {'A'}},  // overlong '/'
        {{0xC1, 0x81, 'B'}, 16, false, {0, 0}, {}},     // overlong 'A'
        {{'A', 0xEA, 0xB0}, 16, false, {1, 1}, {'A'}},  // cut: the rest may come
        {{'A', 0x00, 'B'}, 16, true, {1, 1}, {'A'}},
        {{'A', 0x00, 'B'}, 16, false, {3, 3}, {'A', 0x00, 'B'}},
        {{0xEF, 0x9C, 0x80, 0xF0, 0x9F, 0x98, 0x80},
         16,
         false,
         {3, 2},
         {0xD8, 0x31}},  // U+F700, then past the BMP
    };
    for (const Case& c : cases) {
        const Converted got = convert(icv::utf8_johap92_kernels().span()[0], c.in, c.room, c.stop_at_nul, 1);
        EXPECT_EQ(got.run, c.want);
        EXPECT_EQ(Bytes(got.out.begin(), got.out.begin() + static_cast<long>(got.run.out_bytes)), c.johab);
    }
}

TEST(Utf8Kernels, AgreeOnRandomMixesAtEveryLengthAndRoom) {
    Utf8Maker make(20261222u);
    for (size_t length = 0; length <= 64; ++length) {
        for (size_t room = 0; room <= 64; ++room) {
            for (unsigned ascii_share : {0u, 50u, 95u}) {
                const Bytes in = make.text(length, ascii_share);
                expect_agreement(icv::utf8_johap92_kernels().span(), in, room, make.r() % 2 == 0, make.r());
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(Utf8Kernels, LeaveTheUpperVectorStateClean) {
    expect_clean_vector_state(icv::utf8_johap92_kernels().span(), state_check_texts<Utf8Maker>(6u));
}

TEST(Utf8Kernels, AgreeOnLongMixesWithAnyRoom) {
    Utf8Maker make(11u);
    for (int trial = 0; trial < 400; ++trial) {
        const size_t length = 64 + make.r() % 400;
        const unsigned ascii_share = make.r() % 101;
        Bytes in;
        while (in.size() < length) {
            if (make.r() % 40 == 0)
                make.append(in, ascii_share);
            else if (make.r() % 100 < ascii_share)
                in.push_back(static_cast<unsigned char>('a' + make.r() % 26));
            else
                put_utf8(in, 0xAC00 + make.r() % 11172);
        }
        const size_t room = make.r() % (2 * length);
        expect_agreement(icv::utf8_johap92_kernels().span(), in, room, trial % 2 == 0,
                         static_cast<uint32_t>(trial));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Two-byte forms at every position of the blocks the kernels read: the
// overlong ones (lead bytes C0 and C1, whose values would have a code) and
// their legal neighbours, within ASCII, three-byte characters and a mix of
// both, so that each lands first, in the middle and last among a block's
// characters.
TEST(Utf8Kernels, AgreeOnTwoByteFormsAtEveryPositionOfABlock) {
    const Bytes planted[] = {
        {0xC0, 0xAF},  // overlong '/'
        {0xC0, 0x80},  // overlong U+0000
        {0xC1, 0x81},  // overlong 'A'
        {0xC1, 0xBF},  // overlong U+007F
        {0xC2, 0x80},  // U+0080, the first two-byte value
        {0xC2, 0xA1},  // U+00A1, which has a code
        {0xDF, 0xBF},  // U+07FF, the last two-byte value
    };
    constexpr size_t kBlock = 64;
    const auto filler = [](Bytes& text, unsigned kind, size_t i) {
        if (kind == 0 || (kind == 2 && i % 2 == 0))
            text.push_back(static_cast<unsigned char>('a' + i % 26));
        else
            put_utf8(text, 0xAC00 + static_cast<uint32_t>(i * 89 % 11172));
    };
    for (const Bytes& form : planted) {
        for (unsigned kind = 0; kind < 3; ++kind) {
            for (size_t at = 0; at <= kBlock + 32; ++at) {
                Bytes in;
                size_t i = 0;
                while (in.size() < at) filler(in, kind, i++);
                in.insert(in.end(), form.begin(), form.end());
                while (in.size() < at + 2 * kBlock) filler(in, kind, i++);
                expect_agreement(icv::utf8_johap92_kernels().span(), in, 2 * in.size(), at % 2 == 0,
                                 static_cast<uint32_t>(at));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(Utf8Kernels, AgreeWithAnyByteAnywhereInALongRun) {
    constexpr size_t kChars = 100;
    for (bool hangul : {true, false}) {
        Bytes plain;
        for (size_t i = 0; i < kChars; ++i)
            put_utf8(plain,
                     hangul ? 0xAC00 + static_cast<uint32_t>(i * 97) : 'a' + static_cast<uint32_t>(i % 26));
        for (unsigned value = 0; value < 256; ++value) {
            const size_t at = (value * 37) % plain.size();
            Bytes in = plain;
            in[at] = static_cast<unsigned char>(value);
            expect_agreement(icv::utf8_johap92_kernels().span(), in, 2 * in.size(), value % 2 == 0, value);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// What a run does with the one character `u` written in `n` bytes, by the
// encoding's rules rather than the index the kernels read: converts it (its
// bytes, its code's bytes) or leaves it to the general step ({0, 0}).
icv::KernelRun rule_run(uint32_t u, size_t n, bool stop_at_nul) {
    const bool leave = (u == 0 && stop_at_nul) || (u >= 0xD800 && u <= 0xDFFF) ||
                       icv::JOHAP92_UNICODE11_HANGUL.contains(u) ||
                       johap92_code_by_rules(u) == JOHAP92_NO_CODE;
    if (leave) return {0, 0};
    return {n, johap92_code_by_rules(u) > 0xFF ? size_t{2} : size_t{1}};
}

// Every value, U+0000..U+10FFFF, in its own form, alone and with the next
// character's first byte cut off after it; then cut itself, and in every
// longer (overlong) form: the reference does what the rules say.
TEST(Utf8Kernels, ReferenceFollowsTheRulesOnEveryValue) {
    const run_kernel_entry& reference = icv::utf8_johap92_kernels().span()[0];
    unsigned char out[4];
    for (uint32_t u = 0; u <= 0x10FFFF; ++u) {
        Bytes in;
        put_utf8(in, u);
        const size_t n = in.size();
        for (const bool stop_at_nul : {false, true}) {
            const icv::KernelRun want = rule_run(u, n, stop_at_nul);
            const icv::KernelRun got = reference.run(in.data(), n, out, sizeof out, stop_at_nul);
            ASSERT_EQ(got, want) << std::hex << "U+" << u;
            if (want.out_bytes == 2) {
                const uint32_t code = johap92_code_by_rules(u);
                ASSERT_EQ(out[0], code >> 8) << std::hex << "U+" << u;
                ASSERT_EQ(out[1], code & 0xFF) << std::hex << "U+" << u;
            } else if (want.out_bytes == 1) {
                ASSERT_EQ(out[0], u) << std::hex << "U+" << u;
            }
        }
        // Cut: the rest may come, so the general step waits for it.
        for (size_t cut = 1; cut < n; ++cut)
            ASSERT_EQ(reference.run(in.data(), cut, out, sizeof out, false), (icv::KernelRun{}))
                << std::hex << "U+" << u << " cut to " << cut;
        // Overlong: the value in each longer form than its own.
        for (size_t longer = n + 1; longer <= 4; ++longer) {
            unsigned char form[4];
            form[0] = static_cast<unsigned char>((0xF00u >> longer) | u >> (6 * (longer - 1)));
            for (size_t k = 1; k < longer; ++k)
                form[k] = static_cast<unsigned char>(0x80 | (u >> (6 * (longer - 1 - k)) & 0x3F));
            ASSERT_EQ(reference.run(form, longer, out, sizeof out, false), (icv::KernelRun{}))
                << std::hex << "U+" << u << " in " << longer << " bytes";
        }
    }
}

// Each kernel against the reference on every value: every BMP value and
// every 97th beyond it, each at every position of a vector block (the value
// times 7, modulo 32, characters into it), among ASCII, syllables or both,
// with characters that need the index after it.
TEST(Utf8Kernels, AgreeOnEveryValueAtEveryPositionOfABlock) {
    const auto kernels = icv::utf8_johap92_kernels().span();
    const auto filler = [](Bytes& text, uint32_t kind, uint32_t i) {
        if (kind == 0 || (kind == 2 && i % 3 == 0))
            text.push_back(static_cast<unsigned char>('a' + i % 26));
        else
            put_utf8(text, 0xAC00 + (i * 389) % 11172);
    };
    for (uint32_t u = 0; u <= 0x10FFFF; u += u < 0x10000 ? 1 : 97) {
        const uint32_t kind = u % 3;
        Bytes in;
        for (uint32_t i = 0; i < (u * 7) % 32; ++i) filler(in, kind, i);
        put_utf8(in, u);
        for (uint32_t i = 0; i < 12; ++i) filler(in, kind, i);
        put_utf8(in, 0x00B7);  // a code from the index
        for (uint32_t i = 0; i < 24; ++i) filler(in, kind, i);
        expect_agreement(kernels, in, 2 * in.size(), u % 2 == 0, u);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The paths of a vector block: syllables computed at every lane, the first
// and last syllables and their neighbours, U+3400..U+3D2D and their
// neighbours (which the kernels leave to the general step), characters the
// index gives (two- and three-byte) or lacks, each at every position of two
// blocks among syllables, among ASCII and among both, in blocks with and
// without others that need the index, at rooms from tight to ample.
TEST(Utf8Kernels, AgreeOnTheBlockPathsAtEveryPosition) {
    const uint32_t planted[] = {
        0xABFF, 0xAC00, 0xAC01, 0xD7A3, 0xD7A4,          // the syllables' edges
        0x33FF, 0x3400, 0x3401, 0x3D2C, 0x3D2D, 0x3D2E,  // U+3400..U+3D2D's edges
        0x00B7, 0x0391, 0x3131, 0x4E00, 0xF700,          // from the index
        0x0080, 0x07FF, 0x0800, 0xFFFF,                  // without a code
    };
    constexpr size_t kSpan = 48;
    const auto filler = [](Bytes& text, unsigned kind, size_t i) {
        if (kind == 0 || (kind == 2 && i % 2 == 0))
            text.push_back(static_cast<unsigned char>('a' + i % 26));
        else if (kind == 3 && i % 5 == 2)
            put_utf8(text, 0x00B7);
        else
            put_utf8(text, 0xAC00 + static_cast<uint32_t>(i * 53 % 11172));
    };
    for (const uint32_t u : planted) {
        for (unsigned kind = 0; kind < 4; ++kind) {
            for (size_t at = 0; at <= kSpan; ++at) {
                Bytes in;
                size_t i = 0;
                while (in.size() < at) filler(in, kind, i++);
                put_utf8(in, u);
                while (in.size() < at + kSpan + 32) filler(in, kind, i++);
                for (const size_t room : {in.size() / 2 + at % 7, 2 * in.size()}) {
                    expect_agreement(icv::utf8_johap92_kernels().span(), in, room, at % 2 == 0,
                                     static_cast<uint32_t>(at));
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

}  // namespace

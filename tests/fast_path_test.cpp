// The module's bound loop with its fast kernel against the engine's generic
// loop, which reaches every slot through the descriptors: same results,
// errors, positions and bytes for any input, flags and output room, and no
// byte past the output changed.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/generic_iconv.h"
#include "support/test_support.h"

namespace {

struct Outcome {
    size_t result;
    int error;
    std::string output;
    size_t consumed;
    int status;  // the state's, which the string conversion reads after the call
    // The stop report that the control requests answer.
    int stop_reason;
    size_t stop_len;
    size_t non_id_count;
    bool operator==(const Outcome&) const = default;
};

// One call, also checking that no byte past the output was changed.
template <class Fn, class Handle>
Outcome run(Fn fn, Handle cd, const std::string& input, size_t room) {
    const icvtest::CallResult r = icvtest::call_iconv(fn, cd, input, room);
    EXPECT_TRUE(r.room_untouched) << "a byte past the output was changed";
    const auto* st = static_cast<const conv_state*>(static_cast<void*>(cd));
    return {r.result,   r.error,         r.output,     r.consumed,
            st->status, st->stop_reason, st->stop_len, st->non_id_count};
}

// Which states and inputs a comparison draws.
struct Draw {
    uint32_t seed;
    int iterations;
    const uint32_t* pool;
    size_t pool_size;
    const int* flag_bits;
    size_t flag_count;
    size_t max_chars;
    size_t (*room)(std::mt19937&);
};

// Draws states, inputs and rooms, and runs each through the module's bound
// loop and through `_generic_iconv` on a state opened the same way.
void expect_bound_matches_generic(const Draw& d) {
    icvtest::Module m;
    ASSERT_NE(m.handle, nullptr);
    const auto generic = m.generic_iconv;
    ASSERT_NE(generic, nullptr);

    std::mt19937 rng(d.seed);
    for (int iteration = 0; iteration < d.iterations; ++iteration) {
        std::string input;
        const size_t length = rng() % d.max_chars;
        const bool ascii_heavy = rng() % 3 == 0;
        for (size_t i = 0; i < length; ++i) {
            uint32_t c = ascii_heavy && rng() % 4 != 0 ? static_cast<uint32_t>(0x61 + rng() % 26)
                                                       : d.pool[rng() % d.pool_size];
            if (rng() % 8 == 0) c = static_cast<uint32_t>(rng() % 0x10000);
            input += icvtest::ucs4be({c});
        }
        if (rng() % 6 == 0 && !input.empty()) input.resize(input.size() - 1 - rng() % 3);
        int flags = 0;
        for (size_t b = 0; b < d.flag_count; ++b)
            if (rng() % 4 == 0) flags |= d.flag_bits[b];
        const size_t room = d.room(rng);
        const bool string_mode = rng() % 5 == 0;
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ", flags " + std::to_string(flags) +
                     ", room " + std::to_string(room) + ", input " + icvtest::hex(input));

        Outcome outcome[2];
        for (int which = 0; which < 2; ++which) {
            void* cd = m.open_attr(flags, nullptr);
            ASSERT_NE(cd, reinterpret_cast<void*>(-1));
            static_cast<conv_state*>(cd)->via_iconvstr = string_mode;
            outcome[which] = which == 0 ? run(m.iconv, cd, input, room)
                                        : run(generic, static_cast<conv_state*>(cd), input, room);
            m.close(cd);
        }
        ASSERT_EQ(outcome[0], outcome[1]) << "bound: " << icvtest::hex(outcome[0].output)
                                          << "\ngeneric: " << icvtest::hex(outcome[1].output);
    }
}

TEST(FastPath, AgreesWithTheGenericLoop) {
    // Characters the kernel converts, and the ones it must leave to the
    // general step: marks, illegal values, no code, NUL, beyond the BMP.
    static constexpr uint32_t pool[] = {0x41,   0x20,   0x7F,   0x00,        0xFEFF,  0xD800, 0xAC00, 0xD7A3,
                                        0x4F3D, 0x3000, 0x3131, 0xE9,        0x10000, 0xF700, 0xF7BB, 0x3400,
                                        0xFFFF, 0xFFFE, 0x5C,   0x80000000u, 0xFFE6,  0xAC01, 0x49,   0x2D};
    static constexpr int flag_bits[] = {BEH_SKIP_NUL,    BEH_REPLACE_INVALID, BEH_DISCARD_ILLEGAL,
                                        BEH_HEX_ILLEGAL, BEH_DISCARD_NON_ID,  BEH_HEX_NON_ID,
                                        BEH_TRANSLIT};
    expect_bound_matches_generic(
        {20261220u, 20000, pool, std::size(pool), flag_bits, std::size(flag_bits), 100,
         [](std::mt19937& rng) -> size_t { return rng() % 3 == 0 ? rng() % 8 : rng() % 260; }});
}

// Stopping at characters without a code, among the behaviours that come
// before it, with tight rooms: the same stops and the same reports.
TEST(FastPath, AgreesWithTheGenericLoopWhenStoppingAtCharactersWithoutCode) {
    static constexpr uint32_t pool[] = {0x41,    0x00,   0xD800, 0xAC00, 0xD7A3, 0x4F3D,     0xE9,
                                        0x10000, 0x3131, 0xFFFE, 0x61,   0x7A,   0x80000000u};
    static constexpr int flag_bits[] = {BEH_STOP_NON_ID, BEH_STOP_NON_ID,    BEH_REPLACE_INVALID,
                                        BEH_HEX_ILLEGAL, BEH_DISCARD_NON_ID, BEH_HEX_NON_ID,
                                        BEH_TRANSLIT,    BEH_SKIP_NUL};
    expect_bound_matches_generic(
        {20261222u, 8000, pool, std::size(pool), flag_bits, std::size(flag_bits), 80,
         [](std::mt19937& rng) -> size_t { return rng() % 3 == 0 ? rng() % 8 : rng() % 200; }});
}

// Rooms large enough that a character's bytes go straight to the caller's
// buffer, with every behaviour flag and the text of escapes in the input, so
// that restoration meets sequences to restore and to break off.
TEST(FastPath, AgreesWithTheGenericLoopWithFlagsAndLargeRooms) {
    static constexpr uint32_t pool[] = {0x41,    0x00,   0xFEFF, 0xD800, 0xAC00, 0x4F3D, 0xE9,
                                        0x10000, 0xFFFF, 0x4E,   0x49,   0x4C,   0x2D,   0x2D,
                                        0x34,    0x31,   0x46,   0x61,   0x30,   0x3131, 0x80000000u};
    static constexpr int flag_bits[] = {BEH_SKIP_NUL,    BEH_REPLACE_INVALID, BEH_DISCARD_ILLEGAL,
                                        BEH_HEX_ILLEGAL, BEH_UNHEX_ILLEGAL,   BEH_DISCARD_NON_ID,
                                        BEH_HEX_NON_ID,  BEH_UNHEX_NON_ID,    BEH_TRANSLIT};
    // 2304 bytes is where the output step stops staging; the texts are long
    // enough that some rooms just above it still run out.
    expect_bound_matches_generic({20261221u, 6000, pool, std::size(pool), flag_bits, std::size(flag_bits),
                                  400, [](std::mt19937& rng) -> size_t {
                                      return rng() % 2 == 0 ? 2304 + rng() % 1200 : 2304 + rng() % 8;
                                  }});
}

// Characters without a code that the run takes itself (dropped, or the
// replacement) at every place of a run longer than a vector block, alone, a
// few in a row, and to the end; among ASCII, syllables and symbols; with a
// room for all and rooms that end around them. Bound and generic agree on
// every byte, position and count.
TEST(FastPath, AgreesWithTheGenericLoopOnCharactersWithoutCodeInTheRun) {
    icvtest::Module m;
    ASSERT_NE(m.handle, nullptr);
    constexpr size_t kLength = 40;
    const uint32_t plains[] = {0x61, 0xAC00, 0x3000};
    // U+00E9 and U+0100 have no code; U+3400 has one but not under the bit.
    const uint32_t without[] = {0xE9, 0x0100};
    const int flag_sets[] = {0, BEH_DISCARD_NON_ID, BEH_DISCARD_NON_ID | BEH_REPLACE_INVALID, BEH_CJK_EXT_A,
                             BEH_DISCARD_NON_ID | BEH_CJK_EXT_A};
    for (const uint32_t plain : plains) {
        for (const size_t run_length : {size_t{1}, size_t{3}, kLength}) {
            for (size_t at = 0; at < kLength; ++at) {
                std::vector<uint32_t> chars(kLength, plain);
                for (size_t i = 1; i < kLength; i += 5) chars[i] = 0x41;
                for (size_t k = at; k < at + run_length && k < kLength; ++k)
                    chars[k] = k % 4 == 3 ? 0x3400 : without[k % 2];
                std::string input;
                for (const uint32_t c : chars) input += icvtest::ucs4be({c});
                for (const int flags : flag_sets) {
                    for (const size_t room : {size_t{200}, at, at + 1, at + 2, 2 * at + 1}) {
                        SCOPED_TRACE("plain " + std::to_string(plain) + ", " + std::to_string(run_length) +
                                     " at " + std::to_string(at) + ", flags " + std::to_string(flags) +
                                     ", room " + std::to_string(room));
                        Outcome outcome[2];
                        for (int which = 0; which < 2; ++which) {
                            void* cd = m.open_attr(flags, nullptr);
                            ASSERT_NE(cd, reinterpret_cast<void*>(-1));
                            outcome[which] =
                                which == 0 ? run(m.iconv, cd, input, room)
                                           : run(m.generic_iconv, static_cast<conv_state*>(cd), input, room);
                            m.close(cd);
                        }
                        ASSERT_EQ(outcome[0], outcome[1]) << "bound: " << icvtest::hex(outcome[0].output)
                                                          << "\ngeneric: " << icvtest::hex(outcome[1].output);
                    }
                }
            }
        }
    }
}

// The vector copy of ASCII blocks against its plain form: the same count and
// the same bytes for runs of ASCII broken anywhere by a character that stops
// a block, with and without stopping at NUL, and for any room.
TEST(FastPath, AsciiBlocksVectorMatchesScalar) {
#if !defined(__SSE2__)
    GTEST_SKIP() << "no vector form in this build";
#else
    std::mt19937 rng(20261222u);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        const size_t chars = rng() % 80;
        std::string input;
        for (size_t i = 0; i < chars; ++i) {
            uint32_t c = static_cast<uint32_t>(0x20 + rng() % 0x5F);
            switch (rng() % 40) {
                case 0: c = 0; break;
                case 1: c = static_cast<uint32_t>(0x80 + rng() % 0x80); break;  // last byte at or above 0x80
                case 2: c = 0x100u << (8 * (rng() % 3)); break;                 // a higher byte set
                default: break;
            }
            input += icvtest::ucs4be({c});
        }
        const size_t room = rng() % 2 == 0 ? chars : rng() % 80;
        const bool stop_at_nul = rng() % 2 == 0;
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ", room " + std::to_string(room) +
                     (stop_at_nul ? ", stop at NUL" : "") + ", input " + icvtest::hex(input));
        const auto* in = reinterpret_cast<const unsigned char*>(input.data());
        std::vector<unsigned char> vector_out(room + 16, 0xA5), scalar_out(room + 16, 0xA5);
        const size_t v = ucs4be_copy_ascii_blocks_sse2(in, chars, vector_out.data(), room, stop_at_nul);
        const size_t p = ucs4be_copy_ascii_blocks_scalar(in, chars, scalar_out.data(), room, stop_at_nul);
        ASSERT_EQ(v, p);
        ASSERT_EQ(v % 16, 0u);
        ASSERT_LE(v, std::min(chars, room));
        ASSERT_EQ(vector_out, scalar_out);
    }
#endif
}

// The index entries in both byte orders: in memory, a two-byte code's lead
// byte comes first, a one-byte code is followed by a zero byte, and each
// two-byte entry reads back as its code. Only the native order runs in the
// kernel; the other is held here so that it stays right.
template <std::endian Order>
void expect_packing_in_memory_order() {
    for (uint32_t u = 0; u < 0x10000; ++u) {
        const uint32_t code = johap92_code_by_rules(u);
        if (code == JOHAP92_NO_CODE) continue;
        const uint16_t packed = johap92_bytes_of_code<Order>(code);
        const auto low = static_cast<unsigned char>(packed & 0xFF);
        const auto high = static_cast<unsigned char>(packed >> 8);
        const unsigned char first = Order == std::endian::little ? low : high;
        const unsigned char second = Order == std::endian::little ? high : low;
        if (code > 0xFF) {
            ASSERT_EQ(first, code >> 8) << std::hex << u;
            ASSERT_EQ(second, code & 0xFF) << std::hex << u;
            ASSERT_EQ(johap92_two_byte_code<Order>(packed), code) << std::hex << u;
        } else {
            ASSERT_EQ(first, code) << std::hex << u;
            ASSERT_EQ(second, 0) << std::hex << u;
        }
    }
}

TEST(FastPath, IndexPackingInBothByteOrders) {
    expect_packing_in_memory_order<std::endian::little>();
    expect_packing_in_memory_order<std::endian::big>();
}

}  // namespace

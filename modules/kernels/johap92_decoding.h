// The run kernels of the modules that decode JOHAP92. A run is the
// characters that decode from the start of the input, up to the first one the
// general step must decide (a code without a character, a lead byte at the
// end of the input, a NUL that ends a string) or the first one whose bytes do
// not fit the room left, so that the room is filled exactly. Nothing is
// written past the bytes a run reports. A sink says how one UCS value is
// written in the target.
//
// The reference is the plain per-character loop. The block kernel (any
// processor), the AVX2 and the AVX-512 kernels convert what they can by
// blocks and hand the rest to the reference, so all of them give the same
// result.
#ifndef ICV_KERNELS_JOHAP92_DECODING_H
#define ICV_KERNELS_JOHAP92_DECODING_H

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/kernel_run.h"
#include "modules/kernels/choices.h"

namespace icv {

// UCS-4BE: four bytes a character; an ASCII block of 16 becomes 64 bytes.
struct Ucs4beSink {
    static constexpr size_t kMaxBytes = 4;
    static constexpr size_t kAsciiBlockRatio = 4;
    static constexpr bool kBlocksPay = true;  // whether blocks of 16 beat one at a time
    static constexpr size_t length(uint32_t) { return 4; }
    static size_t put(uint32_t u, unsigned char* out) {
        out[0] = 0;
        out[1] = 0;
        out[2] = static_cast<unsigned char>(u >> 8);
        out[3] = static_cast<unsigned char>(u);
        return 4;
    }
    static void put_ascii(const unsigned char* in, size_t n, unsigned char* out) {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i lo = _mm_unpacklo_epi8(zero, v);  // 16-bit lanes: 0, byte
            const __m128i hi = _mm_unpackhi_epi8(zero, v);
            auto* o = reinterpret_cast<__m128i*>(out + 4 * i);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(zero, lo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(zero, lo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(zero, hi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(zero, hi));
        }
#endif
        for (; i < n; ++i) put(in[i], out + 4 * i);
    }
    static size_t store(uint32_t u, unsigned char* out) {
        const uint32_t be = __builtin_bswap32(u);
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(out, &be, 4);
        else
            std::memcpy(out, &u, 4);
        return 4;
    }
};

// UTF-8: the shortest form; an ASCII block is copied as it is.
struct Utf8Sink {
    static constexpr size_t kMaxBytes = 3;  // every decoded value lies in the BMP
    static constexpr size_t kAsciiBlockRatio = 1;
    static constexpr bool kBlocksPay = false;
    static constexpr size_t length(uint32_t u) { return utf8_encoded_length(u); }
    static size_t put(uint32_t u, unsigned char* out) {
        const size_t n = utf8_encoded_length(u);
        utf8_store(u, n, out);
        return n;
    }
    static void put_ascii(const unsigned char* in, size_t n, unsigned char* out) { std::memcpy(out, in, n); }
};

// Bit i set when byte i of the 32 bytes at `in` is 0x80 or above. The plain
// path is compiled in every build and held against the vector one.
inline uint32_t high_bits_of_32_plain(const unsigned char* in) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 32; ++i) bits |= uint32_t{in[i]} >> 7 << i;
    return bits;
}

inline uint32_t high_bits_of_32(const unsigned char* in) {
#if defined(__SSE2__)
    const auto lo =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
    const auto hi =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16))));
    return lo | hi << 16;
#else
    return high_bits_of_32_plain(in);
#endif
}

// The syllable codes as the vector kernels read them: lead bytes 0x88..0xD3
// carry the initials 2..20; a code among them whose medial and final fields
// are used (johap92_medial_index_of_code, johap92_final_index_of_code) is a
// syllable, at this many places past the first per initial and per medial.
inline constexpr uint32_t kJohap92SyllableCodesFirst = 0x8800;  // initial 2
inline constexpr uint32_t kJohap92SyllableCodesEnd = 0xD400;    // past initial 20
inline constexpr uint32_t kJohap92SyllablesPerInitial = 588;
inline constexpr uint32_t kJohap92SyllablesPerMedial = 28;
static_assert(kJohap92SyllablesPerInitial == 21 * kJohap92SyllablesPerMedial);
static_assert(johap92_syllable_of_code((kJohap92SyllableCodesFirst - 0x400) | 0x61) == 0 &&
              johap92_syllable_of_code(kJohap92SyllableCodesFirst | 0x61) == JOHAP92_SYLLABLES.first &&
              johap92_syllable_of_code((kJohap92SyllableCodesEnd - 0x400) | 0x3BD) ==
                  JOHAP92_SYLLABLES.last &&
              johap92_syllable_of_code(kJohap92SyllableCodesEnd | 0x61) == 0);

// Converts the character at in[i] and moves `i` and `o` past it, when it
// needs no general step and its bytes fit; false otherwise.
template <class Sink>
[[gnu::always_inline]] inline bool johap92_decode_step(const unsigned char* in, size_t len,
                                                       unsigned char* out, size_t room, bool stop_at_nul,
                                                       size_t& i, size_t& o) {
    uint32_t u = in[i];
    size_t n = 1;
    if (u >= 0x80) {
        if (len - i < 2) return false;
        u = johap92_decoded(u << 8 | in[i + 1]);
        if (u == 0) return false;
        n = 2;
    } else if (u == 0 && stop_at_nul) {
        return false;
    }
    if (room - o < Sink::length(u)) return false;
    o += Sink::put(u, out + o);
    i += n;
    return true;
}

template <class Sink>
KernelRun johap92_decode_finish(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                bool stop_at_nul, size_t i, size_t o) {
    const KernelRun rest = johap92_decode_reference<Sink>(in + i, len - i, out + o, room - o, stop_at_nul);
    return {i + rest.in_bytes, o + rest.out_bytes};
}

// After a block that holds a character it cannot decide: the reference over
// the block's bytes. True when it went through them (a lead byte at their
// end aside), so that the blocks go on after them rather than leaving every
// character up to the next stop to the reference.
template <class Sink>
bool johap92_decode_step_over(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                              bool stop_at_nul, size_t span, size_t& i, size_t& o) {
    const size_t limit = len - i < span ? len - i : span;
    const KernelRun r = johap92_decode_reference<Sink>(in + i, limit, out + o, room - o, stop_at_nul);
    i += r.in_bytes;
    o += r.out_bytes;
    return r.in_bytes + 1 >= span;
}

// The lead bytes among 64 bytes that start at a character, from their top
// bits: the first byte of a run of bytes with the top bit set is a lead byte
// (the byte before it is ASCII or a second byte), and so is every other one
// after it. The runs that start at an even position are told from the others
// by an addition: adding their first bits carries through them and clears
// them, leaving the runs that start at an odd position.
constexpr uint64_t johap92_lead_bytes(uint64_t high) {
    constexpr uint64_t even = 0x5555555555555555u;
    const uint64_t run_starts = high & ~(high << 1);
    const uint64_t odd_runs = (high + (run_starts & even)) & high;
    const uint64_t even_runs = high & ~odd_runs;
    return (even_runs & even) | (odd_runs & ~even);
}

constexpr uint64_t johap92_lead_bytes_plain(uint64_t high) {
    uint64_t leads = 0;
    for (unsigned i = 0; i < 64; ++i)
        if ((high >> i & 1) && !(i > 0 && (leads >> (i - 1) & 1))) leads |= uint64_t{1} << i;
    return leads;
}

static_assert([] {
    for (uint64_t high : {0x0ull, 0x1ull, 0x3ull, 0x7ull, 0x6ull, 0xEull, 0xB6ull, 0xFFFFFFFFFFFFFFFFull,
                          0x8000000000000000ull, 0xAAAAAAAAAAAAAAAAull, 0x123456789ABCDEF0ull,
                          0xF0F0F0F00F0F0F0Full, 0x7FFFFFFFFFFFFFFEull})
        if (johap92_lead_bytes(high) != johap92_lead_bytes_plain(high)) return false;
    return true;
}());

}  // namespace icv

#endif

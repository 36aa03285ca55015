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
#ifndef ICV_JOHAP92_DECODING_KERNEL_H
#define ICV_JOHAP92_DECODING_KERNEL_H

#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "modules/kernel_dispatch.h"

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

// Where the next four characters start within 8 bytes, by which of the
// bytes have their top bit set (bit i for byte i): a byte with it is a lead
// byte and takes the byte after it. Four characters never need more than the
// 8 bytes.
struct Window {
    uint8_t start[4];
    uint8_t consumed;
};

inline constexpr std::array<Window, 256> kWindows = [] {
    std::array<Window, 256> windows{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned pos = 0;
        for (unsigned k = 0; k < 4; ++k) {
            windows[mask].start[k] = static_cast<uint8_t>(pos);
            pos += 1 + (mask >> pos & 1);
        }
        windows[mask].consumed = static_cast<uint8_t>(pos);
    }
    return windows;
}();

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

// kBlock characters without a branch on their kind, four at a time from a
// window of 8 bytes: a lead byte's code goes through the index, an ASCII
// byte stands for itself (its index entry, read all the same, is ignored).
// The next window's position depends only on the top bits, not on the
// decoding. The whole block is decoded before anything is written, and its
// last characters are written exactly, so that no store reaches past the
// output. Needs 2 * kBlock bytes of input and kBlockRoom of room. False,
// with nothing written, when the block holds a character without one or a
// NUL (which ends a string in string mode), for the plainer paths to decide.
inline constexpr size_t kBlock = 16;
inline constexpr size_t kBlockRoom = 4 * kBlock;

// Writes `n` decoded values (n >= 3) and nothing past them: a store reaches
// 3 bytes past its character; the last three characters take at least that,
// so written exactly they cover every overhang.
template <class Sink>
[[gnu::always_inline]] inline unsigned char* write_values(const uint32_t* u, size_t n, unsigned char* out) {
    for (size_t i = 0; i + 3 < n; ++i) out += Sink::store(u[i], out);
    for (size_t i = n - 3; i < n; ++i) out += Sink::put(u[i], out);
    return out;
}

template <class Sink>
[[gnu::always_inline]] inline bool decode_johap92_block(const unsigned char*& in, unsigned char*& out) {
    uint32_t u[kBlock];
    // The windows follow one another through the top bits alone: one load
    // for the whole block, then a table step per window.
    const uint32_t high = high_bits_of_32(in);
    size_t pos = 0;
    bool stop = false;
    for (size_t w = 0; w < kBlock / 4; ++w) {
        const Window& win = kWindows[(high >> pos) & 0xFF];
        for (size_t k = 0; k < 4; ++k) {
            const unsigned char* c = in + pos + win.start[k];
            uint16_t two;
            std::memcpy(&two, c, 2);
            if constexpr (std::endian::native == std::endian::little) two = __builtin_bswap16(two);
            const uint32_t pair = two;                     // this byte and the next, first most significant
            const uint32_t lead_mask = 0u - (pair >> 15);  // all ones after a lead byte
            // Masks rather than conditions, so that the compiler emits no
            // branch: the index entry is read for an ASCII byte too, and ignored.
            const uint32_t decoded = johap92_decode_index[pair & 0x7FFF & lead_mask];
            const uint32_t v = (decoded & lead_mask) | ((pair >> 8) & ~lead_mask);
            // No character, or a NUL, which the general step decides.
            stop |= v == 0;
            u[4 * w + k] = v;
        }
        pos += win.consumed;
    }
    if (stop) return false;
    out = write_values<Sink>(u, kBlock, out);
    in += pos;
    return true;
}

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

// The plain loop, one character at a time.
template <class Sink>
byte_run johap92_decode_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                  bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    while (i < len && johap92_decode_step<Sink>(in, len, out, room, stop_at_nul, i, o)) {
    }
    return {i, o};
}

template <class Sink>
byte_run johap92_decode_finish(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                               bool stop_at_nul, size_t i, size_t o) {
    const byte_run rest = johap92_decode_reference<Sink>(in + i, len - i, out + o, room - o, stop_at_nul);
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
    const byte_run r = johap92_decode_reference<Sink>(in + i, limit, out + o, room - o, stop_at_nul);
    i += r.in_bytes;
    o += r.out_bytes;
    return r.in_bytes + 1 >= span;
}

// On any processor: ASCII by blocks of 16 bytes where a run of it starts,
// and, for a target where they pay, blocks of 16 characters
// (decode_johap92_block); everything else one character at a time. A block
// that holds a character it cannot decide goes through the reference.
template <class Sink>
byte_run johap92_decode_blocks(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                               bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    size_t next_try = 0;
    while (i < len) {
        if (in[i] < 0x80 && i >= next_try) {
            const size_t room_chars = (room - o) / Sink::kAsciiBlockRatio;
            const size_t ascii =
                ascii_block_prefix(in + i, len - i < room_chars ? len - i : room_chars, stop_at_nul);
            if (ascii != 0) {
                Sink::put_ascii(in + i, ascii, out + o);
                i += ascii;
                o += ascii * Sink::kAsciiBlockRatio;
                continue;
            }
            next_try = i + kAsciiRetryAfter;
        }
        if constexpr (Sink::kBlocksPay) {
            if (len - i >= 2 * kBlock && room - o >= kBlockRoom) {
                const unsigned char* p = in + i;
                unsigned char* q = out + o;
                if (decode_johap92_block<Sink>(p, q)) {
                    i = static_cast<size_t>(p - in);
                    o = static_cast<size_t>(q - out);
                    continue;
                }
                if (!johap92_decode_step_over<Sink>(in, len, out, room, stop_at_nul, 2 * kBlock, i, o)) break;
                continue;
            }
        }
        if (!johap92_decode_step<Sink>(in, len, out, room, stop_at_nul, i, o)) break;
    }
    return {i, o};
}

#if defined(__x86_64__)

ICV_AVX512_CODE_BEGIN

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

// ---- AVX2 ------------------------------------------------------------------

inline constexpr size_t kAvx2DecodeBlock = 8;

// The decoded values of the first eight characters of the 32 bytes at `in`
// into `u`, or false when one of them has none or is a NUL; `consumed` gets
// their bytes. Eight characters take at most the first 16 bytes.
ICV_AVX2_TARGET inline bool avx2_decode_8(const unsigned char* in, uint32_t* u, size_t& consumed) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
    const uint64_t starts = ~(johap92_lead_bytes(high) << 1) & 0xFFFFFFFFu;
    // The positions of the first eight starts, a nibble each, then a byte each.
    const uint64_t nibbles = _pdep_u64(starts & 0xFFFF, 0x1111111111111111u) * 0xF;
    const uint64_t packed = _pext_u64(0xFEDCBA9876543210u, nibbles);
    const uint64_t positions = _pdep_u64(packed & 0xFFFFFFFFu, 0x0F0F0F0F0F0F0F0Fu);
    const __m256i first = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(positions)));
    // Each lane the character's two bytes, first most significant: bytes
    // [p + 1, p] of the input, the upper two zero.
    const __m256i pick = _mm256_or_si256(
        _mm256_or_si256(_mm256_add_epi32(first, _mm256_set1_epi32(1)), _mm256_slli_epi32(first, 8)),
        _mm256_set1_epi32(static_cast<int>(0x80800000u)));
    const __m256i low16 = _mm256_broadcastsi128_si256(_mm256_castsi256_si128(bytes));
    const __m256i pair = _mm256_shuffle_epi8(low16, pick);
    const __m256i lead = _mm256_cmpgt_epi32(pair, _mm256_set1_epi32(0x7FFF));
    const __m256i ascii = _mm256_srli_epi32(pair, 8);
    const __m256i index = _mm256_sub_epi32(pair, _mm256_set1_epi32(0x8000));
    const __m256i decoded = _mm256_and_si256(
        _mm256_mask_i32gather_epi32(ascii, reinterpret_cast<const int*>(johap92_decode_index.data()), index,
                                    lead, 2),
        _mm256_set1_epi32(0xFFFF));
    const __m256i values = _mm256_blendv_epi8(ascii, decoded, lead);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(values, _mm256_setzero_si256())) != 0) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), values);
    consumed = static_cast<size_t>(__builtin_ctzll(_pdep_u64(uint64_t{1} << kAvx2DecodeBlock, starts)));
    return true;
}

// Blocks of eight characters as UCS-4BE while 32 bytes of input and 128 of
// room are left, 32 bytes at a time when they are all ASCII, then the
// reference.
ICV_AVX2_TARGET inline byte_run johap92_decode_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                                    size_t room, bool stop_at_nul) {
    constexpr size_t kRead = 32;
    const __m256i to_big_endian = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                                   1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t i = 0;
    size_t o = 0;
    while (len - i >= kRead && room - o >= 4 * kRead) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const bool nul_stops =
            stop_at_nul && _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())) != 0;
        if (_mm256_movemask_epi8(bytes) == 0 && !nul_stops) {
            for (size_t k = 0; k < kRead; k += 8) {
                const __m256i wide =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i + k)));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 4 * k),
                                    _mm256_shuffle_epi8(wide, to_big_endian));
            }
            i += kRead;
            o += 4 * kRead;
            continue;
        }
        alignas(32) uint32_t u[kAvx2DecodeBlock];
        size_t consumed = 0;
        if (avx2_decode_8(in + i, u, consumed)) {
            const __m256i values = _mm256_load_si256(reinterpret_cast<const __m256i*>(u));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                                _mm256_shuffle_epi8(values, to_big_endian));
            o += 4 * kAvx2DecodeBlock;
            i += consumed;
            continue;
        }
        if (!johap92_decode_step_over<Ucs4beSink>(in, len, out, room, stop_at_nul, 2 * kAvx2DecodeBlock, i,
                                                  o))
            break;
    }
    return johap92_decode_finish<Ucs4beSink>(in, len, out, room, stop_at_nul, i, o);
}

// ---- AVX-512 ---------------------------------------------------------------

inline constexpr size_t kAvx512DecodeBlock = 16;

// The sixteen decoded values of the first sixteen characters of the 64 bytes
// at `in`, or false when one of them has none or is a NUL; `consumed` gets
// their bytes.
ICV_AVX512_TARGET inline bool avx512_decode_16(const unsigned char* in, __m512i& values, size_t& consumed) {
    const __m512i bytes = _mm512_loadu_si512(in);
    const uint64_t high = _cvtmask64_u64(_mm512_movepi8_mask(bytes));
    const uint64_t starts = ~(johap92_lead_bytes(high) << 1);
    // Sixteen characters take at most 32 bytes, so all of them start, and
    // the one after them, inside the 64.
    const __m512i first = avx512_first_16_positions(starts);
    // Each lane the character's two bytes, first most significant: bytes
    // [p + 1, p] of the input.
    const __m512i pick =
        _mm512_or_si512(_mm512_add_epi32(first, _mm512_set1_epi32(1)), _mm512_slli_epi32(first, 8));
    const __m512i pair = _mm512_and_si512(_mm512_permutexvar_epi8(pick, bytes), _mm512_set1_epi32(0xFFFF));
    const __mmask16 lead = _mm512_cmpge_epu32_mask(pair, _mm512_set1_epi32(0x8000));
    const __m512i ascii = _mm512_srli_epi32(pair, 8);
    const __m512i index = _mm512_sub_epi32(pair, _mm512_set1_epi32(0x8000));
    const __m512i decoded =
        _mm512_and_si512(_mm512_mask_i32gather_epi32(ascii, lead, index, johap92_decode_index.data(), 2),
                         _mm512_set1_epi32(0xFFFF));
    values = _mm512_mask_mov_epi32(ascii, lead, decoded);
    if (_mm512_testn_epi32_mask(values, values) != 0) return false;
    consumed = static_cast<size_t>(_tzcnt_u64(_pdep_u64(uint64_t{1} << kAvx512DecodeBlock, starts)));
    return true;
}

inline constexpr size_t kAvx512Read = 64;

// UCS-4BE lanes of 32-bit values, each byte-swapped.
ICV_AVX512_TARGET inline __m512i avx512_big_endian(__m512i values) {
    const __m512i to_big_endian =
        _mm512_set_epi8(60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40,
                        41, 42, 43, 36, 37, 38, 39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21,
                        22, 23, 16, 17, 18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm512_shuffle_epi8(values, to_big_endian);
}

// Sixteen values as UCS-4BE: 64 bytes.
ICV_AVX512_TARGET inline size_t avx512_store_16(Ucs4beSink, __m512i values, unsigned char* out) {
    _mm512_storeu_si512(out, avx512_big_endian(values));
    return 64;
}

// 64 ASCII bytes, as UCS-4BE and as UTF-8.
ICV_AVX512_TARGET inline void avx512_store_ascii(Ucs4beSink, __m512i bytes, unsigned char* out) {
    for (int k = 0; k < 4; ++k) {
        const __m128i quarter = _mm512_extracti32x4_epi32(bytes, 0);
        _mm512_storeu_si512(out + 64 * k, avx512_big_endian(_mm512_cvtepu8_epi32(quarter)));
        bytes = _mm512_alignr_epi64(bytes, bytes, 2);
    }
}

ICV_AVX512_TARGET inline void avx512_store_ascii(Utf8Sink, __m512i bytes, unsigned char* out) {
    _mm512_storeu_si512(out, bytes);
}

// Sixteen BMP values as UTF-8: each lane's bytes in order from its lowest,
// then the ones each character uses packed together.
ICV_AVX512_TARGET inline size_t avx512_store_16(Utf8Sink, __m512i u, unsigned char* out) {
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i cont = _mm512_set1_epi32(0x80);
    const __m512i last = _mm512_or_si512(_mm512_and_si512(u, low6), cont);
    const __m512i middle = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(u, 6), low6), cont);
    const __m512i two = _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(u, 6), _mm512_set1_epi32(0xC0)),
                                        _mm512_slli_epi32(last, 8));
    const __m512i three =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(u, 12), _mm512_set1_epi32(0xE0)),
                        _mm512_or_si512(_mm512_slli_epi32(middle, 8), _mm512_slli_epi32(last, 16)));
    const __mmask16 at_least_two = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x80));
    const __mmask16 three_bytes = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x800));
    const __m512i lanes =
        _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(u, at_least_two, two), three_bytes, three);
    const uint64_t keep = 0x1111111111111111u | _pdep_u64(at_least_two, 0x2222222222222222u) |
                          _pdep_u64(three_bytes, 0x4444444444444444u);
    const size_t n = static_cast<size_t>(_mm_popcnt_u64(keep));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, static_cast<uint32_t>(n)),
                            _mm512_maskz_compress_epi8(keep, lanes));
    return n;
}

// Blocks of sixteen characters while 64 bytes of input and 64 of room are
// left (a block reads 64 bytes and a UCS-4BE block writes 64), ASCII 64 bytes
// at a time, then the reference.
template <class Sink>
ICV_AVX512_TARGET byte_run johap92_decode_avx512(const unsigned char* in, size_t len, unsigned char* out,
                                                 size_t room, bool stop_at_nul) {
    constexpr size_t kRead = kAvx512Read;
    size_t i = 0;
    size_t o = 0;
    while (len - i >= kRead && room - o >= kRead * Sink::kAsciiBlockRatio) {
        const __m512i bytes = _mm512_loadu_si512(in + i);
        const bool nul_stops = stop_at_nul && _mm512_testn_epi8_mask(bytes, bytes) != 0;
        if (_mm512_movepi8_mask(bytes) == 0 && !nul_stops) {
            avx512_store_ascii(Sink{}, bytes, out + o);
            i += kRead;
            o += kRead * Sink::kAsciiBlockRatio;
            continue;
        }
        __m512i values;
        size_t consumed = 0;
        if (avx512_decode_16(in + i, values, consumed)) {
            o += avx512_store_16(Sink{}, values, out + o);
            i += consumed;
            continue;
        }
        if (!johap92_decode_step_over<Sink>(in, len, out, room, stop_at_nul, 2 * kAvx512DecodeBlock, i, o))
            break;
    }
    return johap92_decode_finish<Sink>(in, len, out, room, stop_at_nul, i, o);
}

ICV_AVX512_CODE_END

#endif

// Every kernel this processor runs for the sink, the reference first and the
// fastest last; the last is chosen (or what ICV_KERNEL allows). The AVX2
// blocks serve UCS-4BE only: written as UTF-8 one at a time, they are slower
// than the plain loop.
template <class Sink>
const auto& johap92_decode_supported() {
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Sink, Ucs4beSink>) {
        static const supported_kernels kernels(std::to_array<byte_run_kernel>({
            {"reference", kernel_isa::plain, johap92_decode_reference<Sink>},
            {"blocks", kernel_isa::plain, johap92_decode_blocks<Sink>},
            {"avx2", kernel_isa::avx2, johap92_decode_avx2},
            {"avx512", kernel_isa::avx512, johap92_decode_avx512<Sink>},
        }));
        return kernels;
    } else {
        static const supported_kernels kernels(std::to_array<byte_run_kernel>({
            {"reference", kernel_isa::plain, johap92_decode_reference<Sink>},
            {"blocks", kernel_isa::plain, johap92_decode_blocks<Sink>},
            {"avx512", kernel_isa::avx512, johap92_decode_avx512<Sink>},
        }));
        return kernels;
    }
#else
    static const supported_kernels kernels(std::to_array<byte_run_kernel>({
        {"reference", kernel_isa::plain, johap92_decode_reference<Sink>},
        {"blocks", kernel_isa::plain, johap92_decode_blocks<Sink>},
    }));
    return kernels;
#endif
}

template <class Sink>
std::span<const byte_run_kernel> johap92_decode_kernels_supported() {
    return johap92_decode_supported<Sink>().span();
}

template <class Sink>
byte_run_fn johap92_decode_kernel_chosen() {
    static const byte_run_fn chosen = johap92_decode_supported<Sink>().chosen().run;
    return chosen;
}

// The chosen kernel over the caller's buffers: moves the four positions past
// the run and returns whether it converted anything.
template <class Sink>
bool decode_johap92_run(bool string_mode, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    const byte_run run = johap92_decode_kernel_chosen<Sink>()(
        reinterpret_cast<const unsigned char*>(*inbuf), *inbytesleft,
        reinterpret_cast<unsigned char*>(*outbuf), *outbytesleft, string_mode);
    if (run.in_bytes == 0) return false;
    *inbuf += run.in_bytes;
    *inbytesleft -= run.in_bytes;
    *outbuf += run.out_bytes;
    *outbytesleft -= run.out_bytes;
    return true;
}

}  // namespace icv

#endif

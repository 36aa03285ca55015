// The run kernels of the UTF-8 to JOHAP92 module. A run is the characters
// with a Johab code from the start of the input, up to the first one the
// general step must decide (an illegal or cut sequence, a value without a
// code, a NUL that ends a string) or the first one whose bytes do not fit the
// room left, so that the room is filled exactly. Nothing is written past the
// bytes a run reports. (A mark at the start of the input is the module's to
// look for before it calls a kernel.)
//
// The reference is the plain per-character loop. The block kernel (any
// processor) copies ASCII by blocks of 16 bytes; the AVX-512 kernel converts
// 64 bytes of ASCII or 16 characters of any length up to three bytes at a
// time. Both hand the rest to the reference, so all of them give the same
// result.
#ifndef ICV_UTF8_JOHAP92_KERNEL_H
#define ICV_UTF8_JOHAP92_KERNEL_H

#include <cstring>
#include <span>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "modules/kernel_dispatch.h"

namespace icv {

// Converts the character at in[i] and moves `i` and `o` past it, when it
// needs no general step and its bytes fit; false otherwise.
[[gnu::always_inline]] inline bool utf8_johap92_step(const unsigned char* in, size_t len, unsigned char* out,
                                                     size_t room, bool stop_at_nul, size_t& i, size_t& o) {
    if (in[i] < 0x80) {
        if ((in[i] == 0 && stop_at_nul) || room - o < 1) return false;
        out[o++] = in[i++];
        return true;
    }
    uint32_t u = 0;
    bool illegal = false;
    const size_t n = utf8_measure(in + i, len - i, &u, &illegal);
    if (n == 0 || illegal || u > 0xFFFF) return false;
    const uint16_t bytes = johap92_bmp_bytes[u];
    if (bytes == 0 || room - o < 2) return false;
    std::memcpy(out + o, &bytes, 2);  // u >= 0x80: a two-byte code, lead byte first
    o += 2;
    i += n;
    return true;
}

inline byte_run utf8_johap92_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                       bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    while (i < len && utf8_johap92_step(in, len, out, room, stop_at_nul, i, o)) {
    }
    return {i, o};
}

// ASCII by blocks of 16 bytes where a run of it starts, everything else one
// character at a time.
inline byte_run utf8_johap92_blocks(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                    bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    size_t next_try = 0;
    while (i < len) {
        if (in[i] < 0x80 && i >= next_try) {
            const size_t limit = len - i < room - o ? len - i : room - o;
            const size_t ascii = ascii_block_prefix(in + i, limit, stop_at_nul);
            if (ascii != 0) {
                std::memcpy(out + o, in + i, ascii);
                i += ascii;
                o += ascii;
                continue;
            }
            next_try = i + kAsciiRetryAfter;
        }
        if (!utf8_johap92_step(in, len, out, room, stop_at_nul, i, o)) break;
    }
    return {i, o};
}

#if defined(__x86_64__)

ICV_AVX512_CODE_BEGIN

inline constexpr size_t kUtf8Avx512Chars = 16;

// The first sixteen characters of the 64 bytes at `in` as JOHAP92, when each
// is ASCII or a well-formed sequence of two or three bytes with a code (and
// not a NUL that ends a string): `written` bytes at `out` (at most 32) and
// `consumed` bytes of input. False, with nothing written, otherwise.
ICV_AVX512_TARGET inline bool utf8_avx512_16(const unsigned char* in, unsigned char* out, bool stop_at_nul,
                                             size_t& consumed, size_t& written) {
    const __m512i bytes = _mm512_loadu_si512(in);
    const uint64_t continuation = _cvtmask64_u64(_mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(bytes, _mm512_set1_epi8(static_cast<char>(0x80))), _mm512_set1_epi8(0x40)));
    const uint64_t lead2 = _cvtmask64_u64(_mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(bytes, _mm512_set1_epi8(static_cast<char>(0xC2))), _mm512_set1_epi8(0x1E)));
    const uint64_t lead3 = _cvtmask64_u64(_mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(bytes, _mm512_set1_epi8(static_cast<char>(0xE0))), _mm512_set1_epi8(0x10)));
    const uint64_t ascii =
        _cvtmask64_u64(_mm512_cmplt_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(0x80))));
    const uint64_t starts = ~continuation;
    // Where the character after the sixteenth starts; the sixteen end before it.
    const uint64_t next = _pdep_u64(uint64_t{1} << kUtf8Avx512Chars, starts);
    if (next == 0) return false;
    const size_t end = static_cast<size_t>(_tzcnt_u64(next));
    // Every byte up to the next character's first is ASCII, a lead byte of
    // two or three bytes, or one of the continuation bytes those call for,
    // and the next character's first is none of them.
    const uint64_t through_next = _bzhi_u64(~uint64_t{0}, static_cast<uint32_t>(end + 1));
    const uint64_t expected = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
    const uint64_t starts_kind = ascii | lead2 | lead3;
    if (((expected ^ continuation) & through_next) != 0) return false;
    if (((starts_kind | continuation) & through_next & ~next) != (through_next & ~next)) return false;

    const __m512i first = avx512_first_16_positions(starts);
    // Each lane the character's first three bytes, first lowest (the ones
    // past a shorter character are ignored); the last may lie past the 64 and
    // wraps, for a character that is shorter.
    const __m512i pick = _mm512_or_si512(
        _mm512_or_si512(first, _mm512_slli_epi32(_mm512_add_epi32(first, _mm512_set1_epi32(1)), 8)),
        _mm512_slli_epi32(_mm512_add_epi32(first, _mm512_set1_epi32(2)), 16));
    const __m512i lanes = _mm512_permutexvar_epi8(pick, bytes);
    const __m512i b0 = _mm512_and_si512(lanes, _mm512_set1_epi32(0xFF));
    const __m512i b1 = _mm512_and_si512(_mm512_srli_epi32(lanes, 8), _mm512_set1_epi32(0x3F));
    const __m512i b2 = _mm512_and_si512(_mm512_srli_epi32(lanes, 16), _mm512_set1_epi32(0x3F));
    const __mmask16 one = _mm512_cmplt_epu32_mask(b0, _mm512_set1_epi32(0x80));
    const __mmask16 three = _mm512_cmpge_epu32_mask(b0, _mm512_set1_epi32(0xE0));
    const __m512i two_value =
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x1F)), 6), b1);
    const __m512i three_value =
        _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(b0, _mm512_set1_epi32(0x0F)), 12),
                                        _mm512_slli_epi32(b1, 6)),
                        b2);
    const __m512i u = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(two_value, three, three_value), one, b0);
    // Overlong three-byte forms; surrogates have no code, so the index stops them.
    if (_mm512_mask_cmplt_epu32_mask(three, u, _mm512_set1_epi32(0x800)) != 0) return false;
    if (stop_at_nul && _mm512_mask_testn_epi32_mask(one, u, u) != 0) return false;
    const __m512i entries = _mm512_and_si512(
        _mm512_mask_i32gather_epi32(u, static_cast<__mmask16>(~one), u, johap92_bmp_bytes.data(), 2),
        _mm512_set1_epi32(0xFFFF));
    if ((_mm512_testn_epi32_mask(entries, entries) & static_cast<__mmask16>(~one)) != 0) return false;
    // The code's bytes in memory order: the first always, the second for a
    // two-byte code.
    const __m512i words = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(entries));
    const uint64_t keep = 0x55555555u | _pdep_u64(static_cast<uint16_t>(~one), 0xAAAAAAAAu);
    written = static_cast<size_t>(_mm_popcnt_u64(keep));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, static_cast<uint32_t>(written)),
                            _mm512_maskz_compress_epi8(keep, words));
    consumed = end;
    return true;
}

// 64 bytes of ASCII copied as they are, or sixteen characters converted,
// while 64 bytes of input and of room are left, then the reference. A block
// it cannot convert goes through the reference, and the blocks go on after
// it unless the reference stopped inside it.
ICV_AVX512_TARGET inline byte_run utf8_johap92_avx512(const unsigned char* in, size_t len, unsigned char* out,
                                                      size_t room, bool stop_at_nul) {
    constexpr size_t kRead = 64;
    size_t i = 0;
    size_t o = 0;
    while (len - i >= kRead && room - o >= kRead) {
        const __m512i bytes = _mm512_loadu_si512(in + i);
        const bool nul_stops = stop_at_nul && _mm512_testn_epi8_mask(bytes, bytes) != 0;
        if (_mm512_movepi8_mask(bytes) == 0 && !nul_stops) {
            _mm512_storeu_si512(out + o, bytes);
            i += kRead;
            o += kRead;
            continue;
        }
        size_t consumed = 0;
        size_t written = 0;
        if (utf8_avx512_16(in + i, out + o, stop_at_nul, consumed, written)) {
            i += consumed;
            o += written;
            continue;
        }
        // One character at a time through the next 16 bytes.
        const size_t span_end = i + 16;
        bool went_through = true;
        while (i < span_end && went_through)
            went_through = utf8_johap92_step(in, len, out, room, stop_at_nul, i, o);
        if (!went_through) return {i, o};
    }
    const byte_run rest = utf8_johap92_reference(in + i, len - i, out + o, room - o, stop_at_nul);
    return {i + rest.in_bytes, o + rest.out_bytes};
}

ICV_AVX512_CODE_END

#endif

// Every kernel this processor runs, the reference first and the fastest
// last; the last is chosen (or what ICV_KERNEL allows).
inline const auto& utf8_johap92_supported() {
    static const supported_kernels kernels(std::to_array<byte_run_kernel>({
        {"reference", kernel_isa::plain, utf8_johap92_reference},
            {"blocks", kernel_isa::plain, utf8_johap92_blocks},
#if defined(__x86_64__)
            {"avx512", kernel_isa::avx512, utf8_johap92_avx512},
#endif
    }));
    return kernels;
}

inline std::span<const byte_run_kernel> utf8_johap92_kernels_supported() {
    return utf8_johap92_supported().span();
}

inline byte_run_fn utf8_johap92_kernel_chosen() {
    static const byte_run_fn chosen = utf8_johap92_supported().chosen().run;
    return chosen;
}

}  // namespace icv

#endif

// The AVX-512 kernel of UTF-8 to JOHAP92: 64 bytes of ASCII, or sixteen
// characters of up to three bytes each, at a time, the syllables computed
// and only the other characters gathered from the index.
#include "modules/kernels/utf8_johap92.h"

#include <cstdint>

#include "modules/kernels/johap92_syllables.h"
#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

ICV_AVX512_CODE_BEGIN

namespace {

constexpr size_t kUtf8Avx512Chars = 16;

// The first sixteen characters of the 64 bytes at `in` as JOHAP92, when each
// is ASCII or a well-formed sequence of two or three bytes with a code (and
// not a NUL that ends a string): `written` bytes at `out` (at most 32) and
// `consumed` bytes of input. False, with nothing written, otherwise.
ICV_AVX512_TARGET inline bool utf8_avx512_16(const avx2_syllable_consts& syllable, const unsigned char* in,
                                             unsigned char* out, bool stop_at_nul, size_t& consumed,
                                             size_t& written) {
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
    // Overlong three-byte forms, and the values a run leaves to the general
    // step; surrogates have no code, so the index stops them.
    if (_mm512_mask_cmplt_epu32_mask(three, u, _mm512_set1_epi32(0x800)) != 0) return false;
    const __m512i unicode11 = _mm512_sub_epi32(u, _mm512_set1_epi32(JOHAP92_UNICODE11_HANGUL.first));
    if (_mm512_cmple_epu32_mask(unicode11, _mm512_set1_epi32(JOHAP92_UNICODE11_HANGUL.size() - 1)) != 0)
        return false;
    if (stop_at_nul && _mm512_mask_testn_epi32_mask(one, u, u) != 0) return false;
    // The syllables computed, the other characters past ASCII gathered when
    // there are any.
    const __mmask16 syllables =
        _mm512_cmple_epu32_mask(_mm512_sub_epi32(u, _mm512_set1_epi32(JOHAP92_SYLLABLES.first)),
                                _mm512_set1_epi32(JOHAP92_SYLLABLES.size() - 1));
    const __mmask16 others = static_cast<__mmask16>(~one & ~syllables);
    __m512i entries = _mm512_mask_mov_epi32(
        u, syllables, _mm512_cvtepu16_epi32(avx2_syllable_entries(syllable, _mm512_cvtepi32_epi16(u))));
    if (others != 0) {
        entries =
            _mm512_and_si512(_mm512_mask_i32gather_epi32(entries, others, u, johap92_bmp_bytes.data(), 2),
                             _mm512_set1_epi32(0xFFFF));
        if (_mm512_mask_testn_epi32_mask(others, entries, entries) != 0) return false;
    }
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

}  // namespace

// 64 bytes of ASCII copied as they are, or sixteen characters converted,
// while 64 bytes of input and of room are left, then the reference. A block
// it cannot convert goes through the reference, and the blocks go on after
// it unless the reference stopped inside it.
ICV_AVX512_TARGET KernelRun utf8_johap92_avx512(const unsigned char* in, size_t len, unsigned char* out,
                                                size_t room, bool stop_at_nul) {
    constexpr size_t kRead = 64;
    const avx2_syllable_consts syllable = avx2_syllable_setup();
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
        if (utf8_avx512_16(syllable, in + i, out + o, stop_at_nul, consumed, written)) {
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
    const KernelRun rest = utf8_johap92_reference(in + i, len - i, out + o, room - o, stop_at_nul);
    return {i + rest.in_bytes, o + rest.out_bytes};
}

ICV_AVX512_CODE_END

}  // namespace icv

#endif

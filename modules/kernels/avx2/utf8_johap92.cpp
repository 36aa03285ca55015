// The AVX2 kernel of UTF-8 to JOHAP92: 32 bytes of ASCII at a time, or the
// characters that start in 16 bytes, assembled in 16-bit lanes from the
// bytes at each position and the two after it, the syllables computed, the
// rest gathered from the index when a block has any, and packed by shuffles.
#include "modules/kernels/utf8_johap92.h"

#include <array>
#include <cstdint>

#include "encodings/JOHAP92.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/johap92_syllables.h"
#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

namespace {

// A block reads 16 positions and the two bytes after them (the rest of a
// character that starts at the last ones); the ASCII blocks read 32.
constexpr size_t kPositions = 16;
constexpr size_t kRead = 32;
// A block writes at most 18 bytes (no more than it reads) and stores 8 past
// them, which it puts back; the ASCII blocks write 32.
constexpr size_t kRoom = 32;

// For the eight bytes of four entries and a mask of the bytes kept: the
// shuffle that moves the kept ones to the front, for the four entries in the
// low half of 16 bytes and for those in the high half.
constexpr std::array<std::array<uint64_t, 256>, 2> kKeepBytes = [] {
    std::array<std::array<uint64_t, 256>, 2> table{};
    for (uint64_t half = 0; half < 2; ++half) {
        for (size_t mask = 0; mask < 256; ++mask) {
            uint64_t row = 0;
            size_t n = 0;
            for (uint64_t byte = 0; byte < 8; ++byte)
                if (mask >> byte & 1) row |= (8 * half + byte) << (8 * n++);
            table[half][mask] = row;
        }
    }
    return table;
}();
static_assert(kKeepBytes[0][0b10110101] == 0x0705040200, "kept bytes in order, at the front");
static_assert(kKeepBytes[1][0b10000001] == 0x0F08, "the high half's bytes from 8 on");

// A bit a byte of a compare's result.
ICV_AVX2_TARGET inline uint32_t bits(__m256i m) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

// Unsigned `v <= limit`, a lane each.
ICV_AVX2_TARGET inline __m256i at_most_u8(__m256i v, __m256i limit) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v);
}
ICV_AVX2_TARGET inline __m256i at_most_u16(__m256i v, __m256i limit) {
    return _mm256_cmpeq_epi16(_mm256_min_epu16(v, limit), v);
}
ICV_AVX2_TARGET inline __m256i opaque8(uint8_t value) {
    return avx2_opaque(_mm256_set1_epi8(static_cast<char>(value)));
}

// What a block needs in registers, set up once a call.
struct block_consts {
    avx2_syllable_consts syllable;
    __m256i below_c0, minus_c2, lead2_span, minus_e0, lead3_span;
    __m256i low5, low6, top2, x80, xdf, all, low_byte;
    __m256i unicode11_first, unicode11_span, syllables_span;
};
ICV_AVX2_TARGET inline block_consts block_setup() {
    return {avx2_syllable_setup(),
            opaque8(0xC0),
            opaque8(static_cast<uint8_t>(-0xC2)),
            opaque8(0x1D),
            opaque8(static_cast<uint8_t>(-0xE0)),
            opaque8(0x0F),
            avx2_opaque16(0x1F),
            avx2_opaque16(0x3F),
            avx2_opaque16(0xC0),
            avx2_opaque16(0x80),
            avx2_opaque16(0xDF),
            avx2_opaque16(0xFFFF),
            avx2_opaque16(0x00FF),
            avx2_opaque16(JOHAP92_UNICODE11_HANGUL.first),
            avx2_opaque16(JOHAP92_UNICODE11_HANGUL.size() - 1),
            avx2_opaque16(JOHAP92_SYLLABLES.size() - 1)};
}

// The index entries of the eight values in the 16-bit lanes of `u` that
// `lanes` selects (a compare's result), 0 elsewhere, as 32-bit lanes.
ICV_AVX2_TARGET inline __m256i gather_entries(__m128i u, __m128i lanes) {
    const auto* index = reinterpret_cast<const int*>(johap92_bmp_bytes.data());
    return _mm256_and_si256(
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), index, _mm256_cvtepu16_epi32(u),
                                    _mm256_cvtepi16_epi32(lanes), 2),
        _mm256_set1_epi32(0xFFFF));
}

// The characters that start at the first 16 of the bytes at `in` (32 may be
// read), as JOHAP92 at `out`, when each is ASCII or a well-formed sequence of
// two or three bytes with a code that a run converts (and not a NUL that
// ends a string): `written` bytes at `out` and `consumed` bytes of input.
// False, with nothing changed at `out`, otherwise.
ICV_AVX2_TARGET inline bool utf8_avx2_block(const block_consts& c, const unsigned char* in,
                                            unsigned char* out, bool stop_at_nul, size_t& consumed,
                                            size_t& written) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const uint32_t continuation = bits(_mm256_cmpgt_epi8(c.below_c0, bytes));  // 0x80..0xBF, signed
    const uint32_t ascii = ~bits(bytes);
    const uint32_t lead2 = bits(at_most_u8(_mm256_add_epi8(bytes, c.minus_c2), c.lead2_span));
    const uint32_t lead3 = bits(at_most_u8(_mm256_add_epi8(bytes, c.minus_e0), c.lead3_span));
    // The continuation bytes the leads among the 16 call for, those of the
    // last ones past the 16 included; exactly those among the 16, and every
    // other byte of the 16 a start of a kind a block converts.
    constexpr uint32_t kBlock = (1u << kPositions) - 1;
    const uint32_t expected = ((lead2 | lead3) & kBlock) << 1 | (lead3 & kBlock) << 2;
    if (((expected ^ continuation) & kBlock) != 0) return false;
    if ((expected & ~continuation) != 0) return false;
    if (((ascii | lead2 | lead3 | continuation) & kBlock) != kBlock) return false;
    if (stop_at_nul && (bits(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())) & kBlock) != 0) return false;

    // Each position as the first byte of a character: its value from it and
    // the two bytes after it.
    const __m256i b0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes));
    const __m256i b1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1)));
    const __m256i b2 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2)));
    const __m256i low6 = c.low6;
    const __m256i c1 = _mm256_and_si256(b1, low6);
    const __m256i c2 = _mm256_and_si256(b2, low6);
    const __m256i two_value = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, c.low5), 6), c1);
    const __m256i three_value =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(b0, 12), _mm256_slli_epi16(c1, 6)), c2);
    const __m256i one = _mm256_cmpgt_epi16(c.x80, b0);
    const __m256i three = _mm256_cmpgt_epi16(b0, c.xdf);
    const __m256i u = _mm256_blendv_epi8(_mm256_blendv_epi8(two_value, three_value, three), b0, one);
    const __m256i starts = _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_and_si256(b0, c.top2), c.x80), c.all);
    // Overlong three-byte forms, and the values a run leaves to the general
    // step; surrogates have no code, so the index stops them.
    const __m256i overlong =
        _mm256_and_si256(three, _mm256_cmpeq_epi16(_mm256_srli_epi16(u, 11), _mm256_setzero_si256()));
    const __m256i left_over =
        _mm256_or_si256(overlong, at_most_u16(_mm256_sub_epi16(u, c.unicode11_first), c.unicode11_span));
    if (!_mm256_testz_si256(left_over, starts)) return false;

    const __m256i syllables = at_most_u16(_mm256_sub_epi16(u, c.syllable.first), c.syllables_span);
    __m256i entries = _mm256_blendv_epi8(u, avx2_syllable_entries(c.syllable, u), syllables);
    const __m256i others = _mm256_andnot_si256(_mm256_or_si256(one, syllables), starts);
    if (!_mm256_testz_si256(others, others)) {
        const __m256i low = gather_entries(_mm256_castsi256_si128(u), _mm256_castsi256_si128(others));
        const __m256i high =
            gather_entries(_mm256_extracti128_si256(u, 1), _mm256_extracti128_si256(others, 1));
        const __m256i gathered = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
        if (!_mm256_testz_si256(_mm256_cmpeq_epi16(gathered, _mm256_setzero_si256()), others)) return false;
        entries = _mm256_blendv_epi8(entries, gathered, others);
    }

    // The first byte of each character's entry, and the second of a
    // two-byte code.
    const uint32_t keep =
        bits(_mm256_and_si256(starts, _mm256_or_si256(_mm256_xor_si256(one, c.all), c.low_byte)));
    written = static_cast<size_t>(_mm_popcnt_u32(keep));
    consumed = kPositions + static_cast<size_t>(_mm_popcnt_u32(expected >> kPositions));
    // Each store writes eight bytes; what the last ones wrote past the
    // output is put back.
    const __m128i under = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + written));
    const __m128i halves[2] = {_mm256_castsi256_si128(entries), _mm256_extracti128_si256(entries, 1)};
    unsigned char* at = out;
    for (unsigned piece = 0; piece < 4; ++piece) {
        const uint32_t mask = keep >> (8 * piece) & 0xFF;
        const __m128i shuffle = _mm_cvtsi64_si128(static_cast<long long>(kKeepBytes[piece % 2][mask]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_shuffle_epi8(halves[piece / 2], shuffle));
        at += _mm_popcnt_u32(mask);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written), under);
    return true;
}

}  // namespace

// 32 bytes of ASCII copied as they are, or the characters that start in 16
// bytes converted, while 32 bytes of input and of room are left, then the
// reference. A block it cannot convert goes through the reference, and the
// blocks go on after it unless the reference stopped inside it.
ICV_AVX2_TARGET KernelRun utf8_johap92_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                            size_t room, bool stop_at_nul) {
    const block_consts c = block_setup();
    size_t i = 0;
    size_t o = 0;
    while (len - i >= kRead && room - o >= kRoom) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const bool nul_stops =
            stop_at_nul && _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())) != 0;
        if (_mm256_movemask_epi8(bytes) == 0 && !nul_stops) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), bytes);
            i += kRead;
            o += kRead;
            continue;
        }
        size_t consumed = 0;
        size_t written = 0;
        if (utf8_avx2_block(c, in + i, out + o, stop_at_nul, consumed, written)) {
            i += consumed;
            o += written;
            continue;
        }
        // One character at a time through the next 16 bytes.
        const size_t span_end = i + kPositions;
        bool went_through = true;
        while (i < span_end && went_through)
            went_through = utf8_johap92_step(in, len, out, room, stop_at_nul, i, o);
        if (!went_through) {
            _mm256_zeroupper();
            return {i, o};
        }
    }
    // The upper halves go back clean before the plain code that follows
    // (and the caller's).
    _mm256_zeroupper();
    const KernelRun rest = utf8_johap92_reference(in + i, len - i, out + o, room - o, stop_at_nul);
    return {i + rest.in_bytes, o + rest.out_bytes};
}

}  // namespace icv

#endif

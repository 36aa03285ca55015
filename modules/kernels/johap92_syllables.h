// What the vector kernels that write JOHAP92 from code points share: the
// index entries of the modern syllables computed in registers rather than
// gathered from the 128 KB index (most text is ASCII and syllables, and a
// gather is the slowest part of a block), and the range every such kernel
// leaves to the general step.
#ifndef ICV_KERNELS_JOHAP92_SYLLABLES_H
#define ICV_KERNELS_JOHAP92_SYLLABLES_H

#include <cstdint>

#include "encodings/JOHAP92.h"
#include "modules/kernels/simd.h"

namespace icv {

// U+3400..U+3D2D: Hangul syllables in Unicode 1.1, CJK ideographs since.
// Which of the two they are is a behaviour of the conversion, so a run
// kernel always stops before them and the general step decides.
inline constexpr johap92_ucs_range JOHAP92_UNICODE11_HANGUL{ICV_CJK_EXT_A_FIRST, ICV_CJK_EXT_A_LAST};
static_assert(JOHAP92_UNICODE11_HANGUL.size() == 2350, "the KS X 1001 syllables of Unicode 1.1");

// Division of a syllable's offset by 588 (and of the rest by 28) as the high
// half of a 16-bit product and a shift, exact over the ranges the syllables
// use; the rest of the division by 28 from the low half.
inline constexpr uint32_t kSyllableBy588Mul = 14267, kSyllableBy588Shift = 7;
inline constexpr uint32_t kSyllableBy28Mul = 2341;

// The syllable's index entry (lead byte first in memory) by the steps the
// vector code takes, each in 16 bits: the medial and final codes skip the
// gaps Johab leaves by a compare at each gap.
constexpr uint16_t johap92_syllable_entry_by_steps(uint32_t u) {
    const uint32_t s = (u - JOHAP92_SYLLABLES.first) & 0xFFFF;
    const uint32_t initial = ((s * kSyllableBy588Mul) >> 16) >> kSyllableBy588Shift;
    const uint32_t rest = (s - initial * 588) & 0xFFFF;
    const uint32_t medial = (rest * kSyllableBy28Mul) >> 16;
    const uint32_t final_index = (((rest * kSyllableBy28Mul) & 0xFFFF) * 28) >> 16;
    const uint32_t medial_code = medial + 3 + 2 * (medial > 4) + 2 * (medial > 10) + 2 * (medial > 16);
    const uint32_t final_code = final_index + 1 + (final_index > 16);
    const uint32_t code = ((initial << 10) + 0x8800) | medial_code << 5 | final_code;
    return static_cast<uint16_t>((code >> 8) | (code & 0xFF) << 8);
}
constexpr bool syllable_steps_exact() {
    for (uint32_t u = JOHAP92_SYLLABLES.first; u <= JOHAP92_SYLLABLES.last; ++u)
        if (johap92_syllable_entry_by_steps(u) !=
            johap92_bytes_of_code<std::endian::little>(johap92_syllable_code(u)))
            return false;
    return true;
}
static_assert(syllable_steps_exact(), "the steps must give every syllable's entry");

#if defined(__x86_64__)

// A vector the compiler may not take for a constant. g++ rebuilds a
// constant at each use of it in a loop, three instructions from a general
// register, which in a block kernel comes to a third of the work; hidden,
// the value stays in a register or is read from the stack by the
// instruction that uses it.
ICV_AVX2_TARGET inline __m256i avx2_opaque(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}
ICV_AVX2_TARGET inline __m256i avx2_opaque16(uint32_t value) {
    return avx2_opaque(_mm256_set1_epi16(static_cast<short>(value)));
}

// What the syllable computation needs in registers, set up once a call.
struct avx2_syllable_consts {
    __m256i first, by588, n588, by28, n28, gap_after_4, gap_after_10, gap_after_16, three, one, code_base;
};
ICV_AVX2_TARGET inline avx2_syllable_consts avx2_syllable_setup() {
    return {avx2_opaque16(JOHAP92_SYLLABLES.first),
            avx2_opaque16(kSyllableBy588Mul),
            avx2_opaque16(588),
            avx2_opaque16(kSyllableBy28Mul),
            avx2_opaque16(28),
            avx2_opaque16(4),
            avx2_opaque16(10),
            avx2_opaque16(16),
            avx2_opaque16(3),
            avx2_opaque16(1),
            avx2_opaque16(0x8800)};
}

// Sixteen BMP values in 16-bit lanes as the syllables' index entries, the
// steps of johap92_syllable_entry_by_steps lane by lane. Lanes that hold no
// syllable get an entry of no meaning. The AVX-512 kernels run it too, on
// values narrowed to 16 bits.
ICV_AVX2_TARGET inline __m256i avx2_syllable_entries(const avx2_syllable_consts& c, __m256i u) {
    const __m256i s = _mm256_sub_epi16(u, c.first);
    const __m256i initial = _mm256_srli_epi16(_mm256_mulhi_epu16(s, c.by588), kSyllableBy588Shift);
    const __m256i rest = _mm256_sub_epi16(s, _mm256_mullo_epi16(initial, c.n588));
    const __m256i medial = _mm256_mulhi_epu16(rest, c.by28);
    const __m256i final_index = _mm256_mulhi_epu16(_mm256_mullo_epi16(rest, c.by28), c.n28);
    // A compare gives -1 where true: subtracting twice its sum adds 2 a gap.
    const __m256i gaps = _mm256_add_epi16(_mm256_add_epi16(_mm256_cmpgt_epi16(medial, c.gap_after_4),
                                                           _mm256_cmpgt_epi16(medial, c.gap_after_10)),
                                          _mm256_cmpgt_epi16(medial, c.gap_after_16));
    const __m256i medial_code =
        _mm256_sub_epi16(_mm256_add_epi16(medial, c.three), _mm256_add_epi16(gaps, gaps));
    const __m256i final_code = _mm256_sub_epi16(_mm256_add_epi16(final_index, c.one),
                                                _mm256_cmpgt_epi16(final_index, c.gap_after_16));
    const __m256i code =
        _mm256_or_si256(_mm256_or_si256(_mm256_add_epi16(_mm256_slli_epi16(initial, 10), c.code_base),
                                        _mm256_slli_epi16(medial_code, 5)),
                        final_code);
    return _mm256_or_si256(_mm256_srli_epi16(code, 8), _mm256_slli_epi16(code, 8));
}

#endif

}  // namespace icv

#endif

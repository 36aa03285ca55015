// The AVX-512 kernel of the modules that decode JOHAP92: sixteen characters
// a block, their positions from the top bits, the syllables by arithmetic on
// their three fields (the field tables looked up across two registers), a
// gather for the other two-byte codes only when a block holds one, written
// by the target's sink; ASCII 64 bytes at a time.
#include "modules/kernels/johap92_decoding.h"

#include <array>
#include <cstdint>

#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

ICV_AVX512_CODE_BEGIN

inline constexpr size_t kAvx512DecodeBlock = 16;

// The sixteen decoded values of the first sixteen characters of the 64 bytes
// at `in`, or false when one of them has none or is a NUL; `consumed` gets
// their bytes.
namespace {

// A syllable field's index for each code 0..31 (-1 where it is unused) as
// 32-bit values, for a lookup across two registers.
constexpr std::array<int32_t, 32> widened(const std::array<int8_t, 32>& table) {
    std::array<int32_t, 32> wide{};
    for (size_t code = 0; code < 32; ++code) wide[code] = table[code];
    return wide;
}
alignas(64) inline constexpr std::array<int32_t, 32> kMedialIndex = widened(johap92_medial_index_of_code);
alignas(64) inline constexpr std::array<int32_t, 32> kFinalIndex = widened(johap92_final_index_of_code);

// Each lane's field index through its 5-bit code.
ICV_AVX512_TARGET inline __m512i avx512_field_index(const std::array<int32_t, 32>& table, __m512i code) {
    return _mm512_permutex2var_epi32(_mm512_load_si512(table.data()), code,
                                     _mm512_load_si512(table.data() + 16));
}

// The lanes whose code (the two bytes, first most significant) is a
// syllable, and each lane's syllable by johap92_syllable_of_code's formula
// (meaningful in those lanes only), through the same field tables.
ICV_AVX512_TARGET inline __mmask16 avx512_syllable_lanes(__m512i pair) {
    const __m512i field = _mm512_set1_epi32(0x1F);
    const __m512i used = _mm512_or_si512(
        avx512_field_index(kFinalIndex, _mm512_and_si512(pair, field)),
        avx512_field_index(kMedialIndex, _mm512_and_si512(_mm512_srli_epi32(pair, 5), field)));
    return _mm512_cmpge_epi32_mask(used, _mm512_setzero_si512()) &
           _mm512_cmpge_epu32_mask(pair, _mm512_set1_epi32(kJohap92SyllableCodesFirst)) &
           _mm512_cmplt_epu32_mask(pair, _mm512_set1_epi32(kJohap92SyllableCodesEnd));
}

ICV_AVX512_TARGET inline __m512i avx512_syllables(__m512i pair) {
    const __m512i field = _mm512_set1_epi32(0x1F);
    const __m512i final_index = avx512_field_index(kFinalIndex, _mm512_and_si512(pair, field));
    const __m512i medial_index =
        avx512_field_index(kMedialIndex, _mm512_and_si512(_mm512_srli_epi32(pair, 5), field));
    const __m512i initial_code = _mm512_and_si512(_mm512_srli_epi32(pair, 10), field);
    const __m512i weighed =
        _mm512_add_epi32(_mm512_mullo_epi32(initial_code, _mm512_set1_epi32(kJohap92SyllablesPerInitial)),
                         _mm512_mullo_epi32(medial_index, _mm512_set1_epi32(kJohap92SyllablesPerMedial)));
    return _mm512_add_epi32(
        _mm512_add_epi32(weighed, final_index),
        _mm512_set1_epi32(static_cast<int>(JOHAP92_SYLLABLES.first - 2 * kJohap92SyllablesPerInitial)));
}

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
    const __mmask16 syllable = avx512_syllable_lanes(pair);
    values = _mm512_mask_mov_epi32(ascii, syllable, avx512_syllables(pair));
    // Symbols, Hanja, the user-defined row and codes without a character
    // through the index, only where a block holds one.
    if (const __mmask16 others = lead & static_cast<__mmask16>(~syllable); others != 0) {
        const __m512i index = _mm512_sub_epi32(pair, _mm512_set1_epi32(0x8000));
        const __m512i decoded = _mm512_and_si512(
            _mm512_mask_i32gather_epi32(values, others, index, johap92_decode_index.data(), 2),
            _mm512_set1_epi32(0xFFFF));
        values = _mm512_mask_mov_epi32(values, others, decoded);
    }
    if (_mm512_testn_epi32_mask(values, values) != 0) return false;
    consumed = static_cast<size_t>(_tzcnt_u64(_pdep_u64(uint64_t{1} << kAvx512DecodeBlock, starts)));
    return true;
}

inline constexpr size_t kAvx512Read = 64;

// Sixteen values as UCS-4BE: 64 bytes.
ICV_AVX512_TARGET inline size_t avx512_store_16(Ucs4beSink, __m512i values, unsigned char* out) {
    _mm512_storeu_si512(out, avx512_swap_32(values));
    return 64;
}

// 64 ASCII bytes, as UCS-4BE and as UTF-8.
ICV_AVX512_TARGET inline void avx512_store_ascii(Ucs4beSink, __m512i bytes, unsigned char* out) {
    for (int k = 0; k < 4; ++k) {
        const __m128i quarter = _mm512_extracti32x4_epi32(bytes, 0);
        _mm512_storeu_si512(out + 64 * k, avx512_swap_32(_mm512_cvtepu8_epi32(quarter)));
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
}  // namespace

template <class Sink>
ICV_AVX512_TARGET KernelRun johap92_decode_avx512(const unsigned char* in, size_t len, unsigned char* out,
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

template KernelRun johap92_decode_avx512<Ucs4beSink>(const unsigned char*, size_t, unsigned char*, size_t,
                                                     bool);
template KernelRun johap92_decode_avx512<Utf8Sink>(const unsigned char*, size_t, unsigned char*, size_t,
                                                   bool);

ICV_AVX512_CODE_END

}  // namespace icv

#endif

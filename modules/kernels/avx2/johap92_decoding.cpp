// The AVX2 kernel of JOHAP92 to UCS-4BE: eight characters a block, their
// positions from the top bits, their values through a gather; ASCII 32 bytes
// at a time.
#include "modules/kernels/johap92_decoding.h"

#include <cstdint>

#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

inline constexpr size_t kAvx2DecodeBlock = 8;

// The decoded values of the first eight characters of the 32 bytes at `in`
// into `u`, or false when one of them has none or is a NUL; `consumed` gets
// their bytes. Eight characters take at most the first 16 bytes.
namespace {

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

}  // namespace

// Blocks of eight characters as UCS-4BE while 32 bytes of input and 128 of
// room are left, 32 bytes at a time when they are all ASCII, then the
// reference.
ICV_AVX2_TARGET KernelRun johap92_decode_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                              size_t room, bool stop_at_nul) {
    constexpr size_t kRead = 32;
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
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 4 * k), avx2_swap_32(wide));
            }
            i += kRead;
            o += 4 * kRead;
            continue;
        }
        alignas(32) uint32_t u[kAvx2DecodeBlock];
        size_t consumed = 0;
        if (avx2_decode_8(in + i, u, consumed)) {
            const __m256i values = _mm256_load_si256(reinterpret_cast<const __m256i*>(u));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), avx2_swap_32(values));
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

}  // namespace icv

#endif

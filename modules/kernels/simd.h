// What the vector kernels of every family share: the target attributes of
// each instruction set, and the helpers more than one kernel uses (the
// byte-swap of 32-bit lanes between UCS-4BE and native order, the AVX-512
// loads, where the first sixteen characters of 64 bytes start).
#ifndef ICV_KERNELS_SIMD_H
#define ICV_KERNELS_SIMD_H

#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The features each set's kernels use, as their target attributes name them
// and as kernel_dispatch.h asks the processor for them.
#define ICV_AVX2_TARGET __attribute__((target("avx2,bmi2,popcnt")))
#define ICV_AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// AVX-512 kernels sit between these two: g++ 12 takes the undefined vector
// that the AVX-512 intrinsics start from for an uninitialised value.
#if defined(__clang__)
#define ICV_AVX512_CODE_BEGIN _Pragma("GCC diagnostic push")
#else
#define ICV_AVX512_CODE_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#endif
#define ICV_AVX512_CODE_END _Pragma("GCC diagnostic pop")

#if defined(__x86_64__)

// Each 32-bit lane byte-swapped: UCS-4BE to native order and back.
ICV_AVX2_TARGET inline __m256i avx2_swap_32(__m256i v) {
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                          6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(v, swap);
}

ICV_AVX512_CODE_BEGIN

ICV_AVX512_TARGET inline __m512i avx512_swap_32(__m512i v) {
    const __m512i swap =
        _mm512_set_epi8(60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40,
                        41, 42, 43, 36, 37, 38, 39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21,
                        22, 23, 16, 17, 18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm512_shuffle_epi8(v, swap);
}

// Up to sixteen UCS-4BE characters as native 32-bit lanes; lanes past
// `lanes` are zero and their bytes are not read.
ICV_AVX512_TARGET inline __m512i avx512_load_native(const unsigned char* in, __mmask16 lanes) {
    return avx512_swap_32(_mm512_maskz_loadu_epi32(lanes, in));
}

// The positions of the first sixteen bits set in `starts`, one a 32-bit
// lane: where the byte-run kernels' first sixteen characters start among 64
// bytes. Lanes past the bits set are 0.
ICV_AVX512_TARGET inline __m512i avx512_first_16_positions(uint64_t starts) {
    const __m512i iota =
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43,
                        42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                        21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_maskz_compress_epi8(starts, iota)));
}

ICV_AVX512_CODE_END

#endif

#endif

// The AVX2 kernel of UCS-4BE to JOHAP92: eight characters a block, ASCII
// narrowed, the rest through a gather from the index and packed by a
// shuffle, then the reference.
#include "modules/kernels/ucs4be_johap92.h"

#include <array>
#include <cstdint>

#include "encodings/JOHAP92.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

namespace {

constexpr size_t kAvx2Block = 8;

// For eight two-byte lanes and a mask of the one-byte characters among them:
// the shuffle that drops the second byte of each one-byte lane. Aligned to
// 16, rows of 16 bytes each, so that a row is read with an aligned load.
using shuffle_row = std::array<uint8_t, 16>;
static_assert(sizeof(shuffle_row) == 16, "each row must stay on a 16-byte boundary");
alignas(16) constexpr std::array<shuffle_row, 256> kDropSecondBytes = [] {
    std::array<shuffle_row, 256> table{};
    for (size_t mask = 0; mask < 256; ++mask) {
        size_t n = 0;
        for (size_t lane = 0; lane < 8; ++lane) {
            table[mask][n++] = static_cast<uint8_t>(2 * lane);
            if (!(mask >> lane & 1)) table[mask][n++] = static_cast<uint8_t>(2 * lane + 1);
        }
        while (n < 16) table[mask][n++] = 0x80;  // zero
    }
    return table;
}();

// Stores `written` again with its bytes from `kept` on taken from `under`.
ICV_AVX2_TARGET inline void restore_past_output(unsigned char* at, size_t kept, __m128i written,
                                                __m128i under) {
    const __m128i position = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i past = _mm_cmpgt_epi8(position, _mm_set1_epi8(static_cast<char>(kept - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_blendv_epi8(written, under, past));
}

}  // namespace

ICV_AVX2_TARGET KernelRun ucs4be_johap92_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                              size_t room, bool stop_at_nul) {
    const size_t chars = len / 4;
    const __m256i above_bmp = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i ascii_end = _mm256_set1_epi32(0x80);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ext_a_first = _mm256_set1_epi32(static_cast<int>(ICV_CJK_EXT_A_FIRST));
    const __m256i ext_a_span = _mm256_set1_epi32(static_cast<int>(ICV_CJK_EXT_A_LAST - ICV_CJK_EXT_A_FIRST));
    const auto* index = reinterpret_cast<const int*>(johap92_bmp_bytes.data());

    size_t i = 0;
    size_t o = 0;
    // The last 16-byte store and what it covered: the bytes it wrote past
    // the output get their old values back before anything else is written
    // after it, or at the end.
    __m128i last_written = _mm_setzero_si128();
    __m128i last_under = _mm_setzero_si128();
    size_t last_at = 0;
    bool stored = false;
    const auto put_back = [&] {
        if (stored) restore_past_output(out + last_at, o - last_at, last_written, last_under);
        stored = false;
    };
    while (chars - i >= kAvx2Block && room - o >= 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        v = avx2_swap_32(v);
        if (!_mm256_testz_si256(v, above_bmp)) break;
        const __m256i is_nul = _mm256_cmpeq_epi32(v, zero);
        const unsigned one_byte =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(ascii_end, v))));
        if (one_byte == 0xFF) {
            if (stop_at_nul && !_mm256_testz_si256(is_nul, is_nul)) break;
            // Eight bytes: ASCII needs no index.
            put_back();
            const __m256i words = _mm256_packus_epi32(v, v);
            const __m256i bytes = _mm256_packus_epi16(words, words);
            const __m128i lanes =
                _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), lanes);
            i += kAvx2Block;
            o += kAvx2Block;
            continue;
        }
        const __m256i entries = _mm256_and_si256(_mm256_i32gather_epi32(index, v, 2), low16);
        __m256i missing = _mm256_cmpeq_epi32(entries, zero);
        if (!stop_at_nul) missing = _mm256_andnot_si256(is_nul, missing);
        // CJK Extension A has codes the general step decides on.
        const __m256i ext_a_offset = _mm256_sub_epi32(v, ext_a_first);
        missing = _mm256_or_si256(
            missing, _mm256_cmpeq_epi32(_mm256_min_epu32(ext_a_offset, ext_a_span), ext_a_offset));
        if (!_mm256_testz_si256(missing, missing)) break;
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(entries, entries), 0x08);
        const __m128i shuffle =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kDropSecondBytes[one_byte].data()));
        last_written = _mm_shuffle_epi8(_mm256_castsi256_si128(words), shuffle);
        last_under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), last_written);
        last_at = o;
        stored = true;
        i += kAvx2Block;
        o += 2 * kAvx2Block - static_cast<size_t>(_mm_popcnt_u32(one_byte));
    }
    put_back();
    // The upper halves go back clean here, not where the compiler would put
    // it: g++ counts them clean after the call that puts a store back (a
    // local function it knows keeps some vector registers) and then returns
    // without a vzeroupper, and the caller's plain SSE code (the engine's,
    // the C library's) runs at half speed after it.
    _mm256_zeroupper();
    return johap92_finish_with_reference(in, chars, out, room, stop_at_nul, i, o);
}

}  // namespace icv

#endif

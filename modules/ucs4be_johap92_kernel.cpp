// The run kernels: the plain reference loop, and block kernels for SSE2
// (every x86-64 processor), AVX2 and AVX-512, chosen by what the processor
// has. Each block kernel stops its blocks at the first character that is not
// plain or at the last bytes of room and lets the reference finish from there.
#include "modules/ucs4be_johap92_kernel.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

johap92_run johap92_kernel_reference(const unsigned char* in, size_t chars, unsigned char* out, size_t room,
                                     bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    for (; i < chars; ++i) {
        const uint32_t u = load_be32(in + 4 * i);
        uint32_t code = 0;
        if (ucs4_to_johap92_inc(&code, &u, 4) == 0 || (u == 0 && stop_at_nul)) break;
        const size_t n = code < 0x100 ? 1 : 2;
        if (room - o < n) break;
        if (n == 2) out[o++] = static_cast<unsigned char>(code >> 8);
        out[o++] = static_cast<unsigned char>(code);
    }
    return {i, o};
}

#if defined(__x86_64__)

namespace {

// Hands what a block kernel left to the reference.
johap92_run finish_with_reference(const unsigned char* in, size_t chars, unsigned char* out, size_t room,
                                  bool stop_at_nul, size_t i, size_t o) {
    const johap92_run rest = johap92_kernel_reference(in + 4 * i, chars - i, out + o, room - o, stop_at_nul);
    return {i + rest.chars, o + rest.bytes};
}

// An index entry may stand for the character when it is a code, or when it
// is U+0000 outside string mode (written as the byte 0).
inline bool plain_entry(uint32_t u, uint16_t bytes, bool stop_at_nul) {
    return bytes != 0 || (u == 0 && !stop_at_nul);
}

// ---- SSE2 ------------------------------------------------------------------

constexpr size_t kSse2Block = 16;

// Sixteen characters below U+0080 (none NUL with `stop_at_nul`) as sixteen bytes.
bool sse2_ascii_block(const unsigned char* in, unsigned char* out, bool stop_at_nul) {
    // Read little-endian, an ASCII lane has only its top byte set, below 0x80.
    const __m128i mask = _mm_set1_epi32(static_cast<int>(0x80FFFFFFu));
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), mask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) return false;
    if (stop_at_nul) {
        const __m128i nul = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero)),
                                         _mm_or_si128(_mm_cmpeq_epi32(c, zero), _mm_cmpeq_epi32(d, zero)));
        if (_mm_movemask_epi8(nul) != 0) return false;
    }
    const __m128i ab = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
    const __m128i cd = _mm_packs_epi32(_mm_srli_epi32(c, 24), _mm_srli_epi32(d, 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ab, cd));
    return true;
}

johap92_run kernel_sse2(const unsigned char* in, size_t chars, unsigned char* out, size_t room,
                        bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    while (chars - i >= kSse2Block) {
        if (room - o >= kSse2Block && sse2_ascii_block(in + 4 * i, out + o, stop_at_nul)) {
            i += kSse2Block;
            o += kSse2Block;
            continue;
        }
        if (room - o < 2 * kSse2Block) break;
        // Every entry is stored as its two bytes, without a branch on its
        // length; the byte a one-byte code covers is taken by the next
        // character, or put back when it was the last.
        size_t k = 0;
        bool last_was_one_byte = false;
        unsigned char under = 0;
        for (; k < kSse2Block; ++k) {
            const uint32_t u = load_be32(in + 4 * (i + k));
            if (u > 0xFFFF) break;
            const uint16_t bytes = johap92_bmp_bytes[u];
            if (!plain_entry(u, bytes, stop_at_nul)) break;
            under = out[o + 1];
            std::memcpy(out + o, &bytes, 2);
            last_was_one_byte = u < 0x80;
            o += 2 - size_t{last_was_one_byte};
        }
        if (last_was_one_byte) out[o] = under;
        i += k;
        if (k != kSse2Block) break;
    }
    return finish_with_reference(in, chars, out, room, stop_at_nul, i, o);
}

// ---- AVX2 ------------------------------------------------------------------

constexpr size_t kAvx2Block = 8;

// For eight two-byte lanes and a mask of the one-byte characters among them:
// the shuffle that drops the second byte of each one-byte lane.
constexpr std::array<std::array<uint8_t, 16>, 256> kDropSecondBytes = [] {
    std::array<std::array<uint8_t, 16>, 256> table{};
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
__attribute__((target("avx2"))) inline void restore_past_output(unsigned char* at, size_t kept,
                                                                __m128i written, __m128i under) {
    const __m128i position = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i past = _mm_cmpgt_epi8(position, _mm_set1_epi8(static_cast<char>(kept - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_blendv_epi8(written, under, past));
}

__attribute__((target("avx2,bmi2,popcnt"))) johap92_run kernel_avx2(const unsigned char* in, size_t chars,
                                                                    unsigned char* out, size_t room,
                                                                    bool stop_at_nul) {
    const __m256i to_native = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1,
                                               0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i above_bmp = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i ascii_end = _mm256_set1_epi32(0x80);
    const __m256i zero = _mm256_setzero_si256();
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
        v = _mm256_shuffle_epi8(v, to_native);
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
    return finish_with_reference(in, chars, out, room, stop_at_nul, i, o);
}

// ---- AVX-512 ---------------------------------------------------------------

constexpr size_t kAvx512Block = 16;

// The masked forms of the gather and the narrowings below start from a zero
// vector, where the plain forms start from an undefined one that g++ takes
// for an uninitialised value.

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt"))) johap92_run kernel_avx512(
    const unsigned char* in, size_t chars, unsigned char* out, size_t room, bool stop_at_nul) {
    const __m512i to_native =
        _mm512_set_epi8(60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40,
                        41, 42, 43, 36, 37, 38, 39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21,
                        22, 23, 16, 17, 18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m512i above_bmp = _mm512_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    const __m512i ascii_end = _mm512_set1_epi32(0x80);
    const auto* index = johap92_bmp_bytes.data();

    size_t i = 0;
    size_t o = 0;
    while (chars - i >= kAvx512Block) {
        __m512i v = _mm512_loadu_si512(in + 4 * i);
        v = _mm512_shuffle_epi8(v, to_native);
        if (_mm512_test_epi32_mask(v, above_bmp) != 0) break;
        const __mmask16 nul = _mm512_testn_epi32_mask(v, v);
        const __mmask16 one_byte = _mm512_cmplt_epu32_mask(v, ascii_end);
        if (stop_at_nul && nul != 0) break;
        if (one_byte == 0xFFFF) {
            if (room - o < kAvx512Block) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm512_maskz_cvtepi32_epi8(0xFFFF, v));
            i += kAvx512Block;
            o += kAvx512Block;
            continue;
        }
        const __m512i entries =
            _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, v, index, 2), low16);
        const __mmask16 missing = _mm512_testn_epi32_mask(entries, entries) & static_cast<__mmask16>(~nul);
        if (missing != 0) break;
        const size_t n = 2 * kAvx512Block - static_cast<size_t>(_mm_popcnt_u32(one_byte));
        if (room - o < n) break;
        // Both bytes of every two-byte code and the first of every one-byte code.
        const uint32_t keep = 0x55555555u | _pdep_u32(~static_cast<uint32_t>(one_byte), 0xAAAAAAAAu);
        const __m256i packed = _mm256_maskz_compress_epi8(keep, _mm512_maskz_cvtepi32_epi16(0xFFFF, entries));
        _mm256_mask_storeu_epi8(
            out + o, static_cast<__mmask32>(_bzhi_u32(0xFFFFFFFFu, static_cast<uint32_t>(n))), packed);
        i += kAvx512Block;
        o += n;
    }
    return finish_with_reference(in, chars, out, room, stop_at_nul, i, o);
}

std::array<johap92_kernel, 4> supported_list(size_t& count) {
    __builtin_cpu_init();
    std::array<johap92_kernel, 4> list{};
    count = 0;
    list[count++] = {"reference", johap92_kernel_reference};
    list[count++] = {"sse2", kernel_sse2};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        list[count++] = {"avx2", kernel_avx2};
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        list[count++] = {"avx512", kernel_avx512};
    return list;
}

}  // namespace

#else

namespace {

std::array<johap92_kernel, 1> supported_list(size_t& count) {
    count = 1;
    return {{{"reference", johap92_kernel_reference}}};
}

}  // namespace

#endif

namespace {

struct Supported {
    decltype(supported_list(std::declval<size_t&>())) list;
    size_t count;
};

// Decided on first use, once.
const Supported& supported() {
    static const Supported s = [] {
        Supported found{};
        found.list = supported_list(found.count);
        return found;
    }();
    return s;
}

}  // namespace

std::span<const johap92_kernel> johap92_kernels_supported() {
    return {supported().list.data(), supported().count};
}

johap92_kernel_fn johap92_kernel_chosen() {
    static const johap92_kernel_fn chosen = supported().list[supported().count - 1].run;
    return chosen;
}

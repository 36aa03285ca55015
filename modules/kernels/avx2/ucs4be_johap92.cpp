// The AVX2 kernel of UCS-4BE to JOHAP92: sixteen characters a block while
// they are ASCII (narrowed), syllables (computed) and a few others (looked
// up one by one), eight through a gather from the index otherwise, packed by
// a shuffle; then two-byte stores and the reference.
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

// The Johab codes of syllable offsets in 16-bit lanes, lead byte first in
// memory (johap92_syllable_entry_by_steps, lane by lane).
ICV_AVX2_TARGET inline __m256i avx2_syllable_bytes(__m256i s) {
    const __m256i initial = _mm256_srli_epi16(
        _mm256_mulhi_epu16(s, _mm256_set1_epi16(static_cast<short>(kSyllableBy588Mul))), kSyllableBy588Shift);
    const __m256i rest = _mm256_sub_epi16(s, _mm256_mullo_epi16(initial, _mm256_set1_epi16(588)));
    const __m256i by28 = _mm256_set1_epi16(static_cast<short>(kSyllableBy28Mul));
    const __m256i medial = _mm256_mulhi_epu16(rest, by28);
    const __m256i final_index = _mm256_mulhi_epu16(_mm256_mullo_epi16(rest, by28), _mm256_set1_epi16(28));
    // Each comparison is -1 where it holds: subtracting twice it skips a gap.
    const __m256i gaps = _mm256_add_epi16(_mm256_add_epi16(_mm256_cmpgt_epi16(medial, _mm256_set1_epi16(4)),
                                                           _mm256_cmpgt_epi16(medial, _mm256_set1_epi16(10))),
                                          _mm256_cmpgt_epi16(medial, _mm256_set1_epi16(16)));
    const __m256i medial_code =
        _mm256_sub_epi16(_mm256_add_epi16(medial, _mm256_set1_epi16(3)), _mm256_add_epi16(gaps, gaps));
    const __m256i final_code = _mm256_sub_epi16(_mm256_add_epi16(final_index, _mm256_set1_epi16(1)),
                                                _mm256_cmpgt_epi16(final_index, _mm256_set1_epi16(16)));
    const __m256i code = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(0x8800)), _mm256_slli_epi16(initial, 10)),
        _mm256_add_epi16(_mm256_slli_epi16(medial_code, 5), final_code));
    const __m256i lead_first = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                                2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    return _mm256_shuffle_epi8(code, lead_first);
}

// Stores eight two-byte lanes at `at` with the second byte of each one-byte
// lane (a bit each in `one_byte`) dropped, keeping what the store wrote and
// what it covered for the bytes past the output to be put back. Returns the
// bytes that count. Of a whole block, at least 8, only the upper half can
// lie past the output, and the bytes there are still the caller's (the store
// before ended at most 8 bytes in): only that half is kept, read from memory
// no store is pending on, so that the load does not wait for one.
ICV_AVX2_TARGET inline size_t store_compacted(unsigned char* at, __m128i words, unsigned one_byte, bool whole,
                                              __m128i& written, __m128i& under) {
    const __m128i shuffle =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kDropSecondBytes[one_byte].data()));
    written = _mm_shuffle_epi8(words, shuffle);
    under = whole ? _mm_castpd_si128(_mm_loadh_pd(_mm_setzero_pd(), reinterpret_cast<const double*>(at + 8)))
                  : _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), written);
    return 2 * kAvx2Block - static_cast<size_t>(_mm_popcnt_u32(one_byte));
}

// The output of the kernel: where it is, and the last 16-byte store and
// what it covered, whose bytes past the output get their old values back
// before anything else is written after them, or at the end.
struct Avx2Output {
    unsigned char* out;
    size_t o = 0;
    __m128i last_written = _mm_setzero_si128();
    __m128i last_under = _mm_setzero_si128();
    size_t last_at = 0;
    bool stored = false;

    ICV_AVX2_TARGET void put_back() {
        if (stored) restore_past_output(out + last_at, o - last_at, last_written, last_under);
        stored = false;
    }
    // Eight lanes, whole or not; returns the bytes of all eight.
    ICV_AVX2_TARGET size_t store_lanes(__m128i words, unsigned one_byte, bool whole = true) {
        last_at = o;
        stored = true;
        return store_compacted(out + o, words, one_byte, whole, last_written, last_under);
    }
    // The first `lanes` of eight, counted: a store of fewer bytes than a
    // whole block may leave some of the last store's past them, so that one
    // is put back first.
    ICV_AVX2_TARGET void store_first(__m128i words, unsigned one_byte, unsigned lanes) {
        if (lanes == kAvx2Block) {
            o += store_lanes(words, one_byte);
            return;
        }
        if (lanes == 0) return;
        put_back();
        store_lanes(words, one_byte, false);
        o += 2 * lanes - static_cast<size_t>(_mm_popcnt_u32(one_byte & ((1u << lanes) - 1)));
    }
};

// At most this many characters of sixteen that are neither ASCII nor
// syllables are looked up one by one; more send the block to the gather.
constexpr int kAvx2FewOthers = 3;

// Puts the index entries of the lanes in `others` (16-bit lanes of `u`, a
// bit each) into `entries`, one at a time. Returns the lanes among them that
// the general step decides: no code, or CJK Extension A.
ICV_AVX2_TARGET inline unsigned look_up_others(__m256i u, unsigned others, __m256i& entries) {
    alignas(32) uint16_t values[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), u);
    // Each entry is put in its lane by a blend, not through memory: a wide
    // load after narrow stores would wait for them.
    const __m256i lane_numbers = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    unsigned missing = 0;
    for (unsigned rest = others; rest != 0; rest &= rest - 1) {
        const auto lane = static_cast<unsigned>(__builtin_ctz(rest));
        const uint16_t entry = johap92_bmp_bytes[values[lane]];
        if (entry == 0 || icv_in_cjk_ext_a(values[lane])) missing |= 1u << lane;
        const __m256i here = _mm256_cmpeq_epi16(lane_numbers, _mm256_set1_epi16(static_cast<short>(lane)));
        entries = _mm256_blendv_epi8(entries, _mm256_set1_epi16(static_cast<short>(entry)), here);
    }
    return missing;
}

// Where `v` <= `limit` in unsigned 16-bit lanes.
ICV_AVX2_TARGET inline __m256i avx2_at_most_epu16(__m256i v, __m256i limit) {
    return _mm256_cmpeq_epi16(_mm256_min_epu16(v, limit), v);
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
    Avx2Output w{out};
    size_t& o = w.o;
    const __m256i ascii_last = _mm256_set1_epi16(0x7F);
    const __m256i syllables_first = _mm256_set1_epi16(static_cast<short>(JOHAP92_SYLLABLES.first));
    const __m256i syllables_span = _mm256_set1_epi16(static_cast<short>(JOHAP92_SYLLABLES.size() - 1));
    while (chars - i >= kAvx2Block && room - o >= 16) {
        // Sixteen characters at a time while they are ASCII, syllables
        // (computed) and a few others (looked up one by one): most text
        // needs no gather from the index at all.
        if (chars - i >= 2 * kAvx2Block && room - o >= 32) {
            const __m256i a = avx2_swap_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i)));
            const __m256i b =
                avx2_swap_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 32)));
            const __m256i u = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
            const __m256i is_nul = _mm256_cmpeq_epi16(u, zero);
            const __m256i ascii = avx2_at_most_epu16(u, ascii_last);
            const __m256i offset = _mm256_sub_epi16(u, syllables_first);
            const __m256i syllable = avx2_at_most_epu16(offset, syllables_span);
            const auto others = static_cast<unsigned>(
                ~_pext_u32(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(ascii, syllable))),
                           0x55555555u) &
                0xFFFF);
            const bool in_bmp = _mm256_testz_si256(_mm256_or_si256(a, b), above_bmp);
            const bool nul_ends = stop_at_nul && !_mm256_testz_si256(is_nul, is_nul);
            if (in_bmp && !nul_ends && _mm_popcnt_u32(others) <= kAvx2FewOthers) {
                const auto one_byte = static_cast<unsigned>(
                    _pext_u32(static_cast<unsigned>(_mm256_movemask_epi8(ascii)), 0x55555555u));
                if (one_byte == 0xFFFF) {
                    w.put_back();
                    const __m128i bytes =
                        _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
                    i += 2 * kAvx2Block;
                    o += 2 * kAvx2Block;
                    continue;
                }
                __m256i entries = _mm256_blendv_epi8(avx2_syllable_bytes(offset), u, ascii);
                unsigned plain = 2 * kAvx2Block;
                if (others != 0) {
                    const unsigned missing = look_up_others(u, others, entries);
                    if (missing != 0) plain = static_cast<unsigned>(__builtin_ctz(missing));
                }
                w.store_first(_mm256_castsi256_si128(entries), one_byte & 0xFF, plain < 8 ? plain : 8);
                if (plain > 8) w.store_first(_mm256_extracti128_si256(entries, 1), one_byte >> 8, plain - 8);
                if (plain != 2 * kAvx2Block) {
                    i += plain;
                    w.put_back();
                    _mm256_zeroupper();
                    return {4 * i, o};
                }
                i += 2 * kAvx2Block;
                continue;
            }
        }
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        v = avx2_swap_32(v);
        if (!_mm256_testz_si256(v, above_bmp)) break;
        const __m256i is_nul = _mm256_cmpeq_epi32(v, zero);
        const unsigned one_byte =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(ascii_end, v))));
        if (one_byte == 0xFF) {
            if (stop_at_nul && !_mm256_testz_si256(is_nul, is_nul)) break;
            // Eight bytes: ASCII needs no index.
            w.put_back();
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
        const auto missing_lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(missing)));
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(entries, entries), 0x08);
        if (missing_lanes == 0) {
            o += w.store_lanes(_mm256_castsi256_si128(words), one_byte);
            i += kAvx2Block;
            continue;
        }
        // The lanes before the first the general step decides are the run's
        // last; the stop itself is the general step's, with nothing left
        // for the reference.
        const auto plain = static_cast<unsigned>(__builtin_ctz(missing_lanes));
        w.store_first(_mm256_castsi256_si128(words), one_byte, plain);
        i += plain;
        w.put_back();
        _mm256_zeroupper();
        return {4 * i, o};
    }
    w.put_back();
    // The upper halves go back clean here, not where the compiler would put
    // it: g++ counts them clean after the call that puts a store back (a
    // local function it knows keeps some vector registers) and then returns
    // without a vzeroupper, and the caller's plain SSE code (the engine's,
    // the C library's) runs at half speed after it.
    _mm256_zeroupper();
    // The last characters, or the last bytes of room, two bytes a store.
    i += johap92_two_byte_stores(in + 4 * i, chars - i, out, room, stop_at_nul, o);
    return johap92_finish_with_reference(in, chars, out, room, stop_at_nul, i, o);
}

}  // namespace icv

#endif

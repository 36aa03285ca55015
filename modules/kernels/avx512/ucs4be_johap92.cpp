// The AVX-512 kernel of UCS-4BE to JOHAP92: 32 characters a block while
// they are ASCII, syllables (computed, not looked up) and a few others,
// sixteen through a gather otherwise, the room filled exactly.
#include "modules/kernels/ucs4be_johap92.h"

#include <array>
#include <cstdint>

#include "encodings/JOHAP92.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

ICV_AVX512_CODE_BEGIN

namespace {

constexpr size_t kAvx512Block = 16;

constexpr size_t kAvx512Wide = 32;

// A syllable's index entry (lead byte first) as three disjoint parts, one
// for each of its initial, medial and final indices, each taken from a table
// of 32 lanes: Johab skips codes between the indices, which a table gives at
// once.
struct syllable_parts {
    std::array<uint16_t, 32> initial{}, medial{}, final_index{};
};
constexpr uint16_t lead_first(uint32_t code) {
    return static_cast<uint16_t>((code >> 8) | (code & 0xFF) << 8);
}
constexpr syllable_parts kSyllableParts = [] {
    syllable_parts parts;
    constexpr uint32_t kFirst = JOHAP92_SYLLABLES.first;
    for (uint32_t k = 0; k < 19; ++k)
        parts.initial[k] = lead_first(johap92_syllable_code(kFirst + 588 * k) & 0xFC00);
    for (uint32_t k = 0; k < 21; ++k)
        parts.medial[k] = lead_first(johap92_syllable_code(kFirst + 28 * k) & 0x03E0);
    for (uint32_t k = 0; k < 28; ++k)
        parts.final_index[k] = lead_first(johap92_syllable_code(kFirst + k) & 0x001F);
    return parts;
}();
constexpr bool syllable_parts_exact() {
    for (uint32_t s = 0; s < JOHAP92_SYLLABLES.size(); ++s) {
        const uint32_t initial = (s * kSyllableBy588Mul) >> 16 >> kSyllableBy588Shift;
        const uint32_t rest = s - 588 * initial;
        const uint32_t medial = (rest * kSyllableBy28Mul) >> 16;
        const uint32_t final_index = ((rest * kSyllableBy28Mul & 0xFFFF) * 28) >> 16;
        const uint32_t entry = kSyllableParts.initial[initial] | kSyllableParts.medial[medial] |
                               kSyllableParts.final_index[final_index];
        if (entry != lead_first(johap92_syllable_code(JOHAP92_SYLLABLES.first + s))) return false;
    }
    return true;
}
static_assert(syllable_parts_exact(), "the parts must make every syllable's entry");

// What the syllable computation needs in registers, set up once a call.
struct avx512_syllable_consts {
    __m512i first, by588, n588, by28, n28, initial, medial, final_index;
};
ICV_AVX512_TARGET inline avx512_syllable_consts avx512_syllable_setup() {
    return {_mm512_set1_epi16(static_cast<short>(JOHAP92_SYLLABLES.first)),
            _mm512_set1_epi16(static_cast<short>(kSyllableBy588Mul)),
            _mm512_set1_epi16(588),
            _mm512_set1_epi16(static_cast<short>(kSyllableBy28Mul)),
            _mm512_set1_epi16(28),
            _mm512_loadu_si512(kSyllableParts.initial.data()),
            _mm512_loadu_si512(kSyllableParts.medial.data()),
            _mm512_loadu_si512(kSyllableParts.final_index.data())};
}

// 32 BMP values in 16-bit lanes as index entries, those of the syllables
// (U+AC00..U+D7A3, the lanes in `syllables`) computed without the index: a
// gather is the slowest part of a block, and most text is ASCII and
// syllables. Other lanes keep their value, which is its own entry for ASCII.
ICV_AVX512_TARGET inline __m512i avx512_syllable_entries(const avx512_syllable_consts& c, __m512i u,
                                                         __mmask32 syllables) {
    const __m512i s = _mm512_sub_epi16(u, c.first);
    const __m512i initial = _mm512_srli_epi16(_mm512_mulhi_epu16(s, c.by588), kSyllableBy588Shift);
    const __m512i rest = _mm512_sub_epi16(s, _mm512_mullo_epi16(initial, c.n588));
    // The low half of the product by 28's inverse is the fraction of the
    // medial index, which times 28 is the final index.
    const __m512i medial = _mm512_mulhi_epu16(rest, c.by28);
    const __m512i final_index = _mm512_mulhi_epu16(_mm512_mullo_epi16(rest, c.by28), c.n28);
    const __m512i entries = _mm512_ternarylogic_epi32(_mm512_permutexvar_epi16(initial, c.initial),
                                                      _mm512_permutexvar_epi16(medial, c.medial),
                                                      _mm512_permutexvar_epi16(final_index, c.final_index),
                                                      0xFE);  // a | b | c
    return _mm512_mask_mov_epi16(u, syllables, entries);
}

// The output bytes of 16-bit entries, a pair of bits a lane: the first byte
// always, the second for a two-byte code (`one_byte`: a bit per lane).
ICV_AVX512_TARGET inline uint64_t avx512_entry_bytes(uint64_t one_byte, size_t lanes) {
    const uint64_t bytes = 0x5555555555555555u | _pdep_u64(~one_byte, 0xAAAAAAAAAAAAAAAAu);
    return _bzhi_u64(bytes, static_cast<uint32_t>(2 * lanes));
}

// How many lanes from the first have all their bytes (a pair of bits a lane
// in `bytes`) within the first `room` bytes written: 32 when all of them do.
ICV_AVX512_TARGET inline size_t avx512_lanes_fitting(uint64_t bytes, size_t room) {
    const uint64_t fitting =
        _pdep_u64(_bzhi_u64(~uint64_t{0}, static_cast<uint32_t>(room < 64 ? room : 64)), bytes);
    return _tzcnt_u64(bytes ^ fitting) / 2;
}

// Writes the selected bytes of the entries, packed, and nothing past them.
ICV_AVX512_TARGET inline size_t avx512_store_entries(unsigned char* out, __m512i words, uint64_t bytes) {
    const size_t n = static_cast<size_t>(_mm_popcnt_u64(bytes));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, static_cast<uint32_t>(n)),
                            _mm512_maskz_compress_epi8(bytes, words));
    return n;
}

// After a block of ASCII, more of it 64 characters at a time: tested on the
// bytes as they are (a character below U+0080 has only its last byte set,
// below 0x80) and narrowed to that byte. Returns the characters copied.
ICV_AVX512_TARGET inline size_t avx512_ascii_run(const unsigned char* in, size_t chars, unsigned char* out,
                                                 size_t room, bool stop_at_nul) {
    constexpr size_t kRun = 64;
    const __m512i not_ascii = _mm512_set1_epi32(static_cast<int>(0x80FFFFFFu));
    const size_t limit = chars < room ? chars : room;
    size_t n = 0;
    for (; n + kRun <= limit; n += kRun) {
        __m512i v[4];
        for (size_t k = 0; k < 4; ++k) v[k] = _mm512_loadu_si512(in + 4 * n + 64 * k);
        const __m512i any = _mm512_or_si512(_mm512_or_si512(v[0], v[1]), _mm512_or_si512(v[2], v[3]));
        if (_mm512_test_epi32_mask(any, not_ascii) != 0) break;
        if (stop_at_nul && (_mm512_testn_epi32_mask(v[0], v[0]) | _mm512_testn_epi32_mask(v[1], v[1]) |
                            _mm512_testn_epi32_mask(v[2], v[2]) | _mm512_testn_epi32_mask(v[3], v[3])) != 0)
            break;
        for (size_t k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 16 * k),
                             _mm512_cvtepi32_epi8(_mm512_srli_epi32(v[k], 24)));
    }
    return n;
}

// At most this many characters of a block of 32 that are neither ASCII nor
// syllables are looked up one at a time; more send the block to the gather.
constexpr int kAvx512FewOthers = 4;

// Puts the index entries of the lanes in `others` (at most
// kAvx512FewOthers) into `words`: their values packed into the first lanes,
// looked up one by one and put back in place, with no branch on how many
// there are (most blocks have none or one). False when one of them has no
// code, told from the entries as looked up: the block's next step then does
// not wait for them to be put back.
ICV_AVX512_TARGET inline bool avx512_look_up_others(__m512i u, __mmask32 others, __m512i& words) {
    const auto values = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_maskz_compress_epi16(others, u))));
    const auto entry = [values](unsigned k) {
        return uint64_t{johap92_bmp_bytes[values >> (16 * k) & 0xFFFF]} << (16 * k);
    };
    static_assert(kAvx512FewOthers == 4, "four 16-bit values a 64-bit word");
    const uint64_t entries = entry(0) | entry(1) | entry(2) | entry(3);
    words = _mm512_mask_expand_epi16(
        words, others, _mm512_zextsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(entries))));
    // A word of 0 sets its top bit here, and so may the words above it, but
    // none below: exact as far as the first one.
    constexpr uint64_t kLowBits = 0x0001000100010001u, kHighBits = 0x8000800080008000u;
    const uint64_t no_code = (entries - kLowBits) & ~entries & kHighBits;
    return (no_code & _bzhi_u64(~uint64_t{0}, 16 * static_cast<uint32_t>(_mm_popcnt_u32(others)))) == 0;
}

// Up to sixteen characters of any kind, converted exactly as far as they are
// plain and their bytes fit `room`: ASCII and syllables computed, anything
// else through the index.
ICV_AVX512_TARGET inline KernelRun avx512_block(const avx512_syllable_consts& c, const unsigned char* in,
                                                size_t chars, unsigned char* out, size_t room,
                                                bool stop_at_nul) {
    const auto lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<uint32_t>(chars)));
    const __m512i v = avx512_load_native(in, lanes);
    const __mmask16 above_bmp = _mm512_test_epi32_mask(v, _mm512_set1_epi32(static_cast<int>(0xFFFF0000u)));
    const __mmask16 nul = _mm512_testn_epi32_mask(v, v);
    const __mmask16 one_byte = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x80));
    const __mmask16 syllables =
        _mm512_cmplt_epu32_mask(_mm512_sub_epi32(v, _mm512_set1_epi32(JOHAP92_SYLLABLES.first)),
                                _mm512_set1_epi32(JOHAP92_SYLLABLES.size()));
    __m512i words;
    __mmask16 no_code = 0;
    if (((one_byte | syllables) & lanes) == lanes) {
        words = avx512_syllable_entries(c, _mm512_castsi256_si512(_mm512_cvtepi32_epi16(v)), syllables);
    } else {
        // Lanes above the BMP would index past the table: they are not gathered.
        const __m512i entries = _mm512_and_si512(
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(lanes & ~above_bmp), v,
                                        johap92_bmp_bytes.data(), 2),
            _mm512_set1_epi32(0xFFFF));
        no_code = _mm512_testn_epi32_mask(entries, entries) & static_cast<__mmask16>(~nul);
        words = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(entries));
    }
    // CJK Extension A has codes the general step decides on.
    const __mmask16 ext_a =
        _mm512_cmple_epu32_mask(_mm512_sub_epi32(v, _mm512_set1_epi32(ICV_CJK_EXT_A_FIRST)),
                                _mm512_set1_epi32(ICV_CJK_EXT_A_LAST - ICV_CJK_EXT_A_FIRST));
    const auto stops =
        static_cast<__mmask16>((above_bmp | no_code | ext_a | (stop_at_nul ? nul : 0)) & lanes);
    // The usual case, a whole block of plain characters with room for them,
    // decided by a branch: where the next block goes then does not wait for
    // the index.
    if (stops == 0 && room >= 2 * chars)
        return {4 * chars, avx512_store_entries(out, words, avx512_entry_bytes(one_byte, chars))};
    const size_t plain = _tzcnt_u32(stops | uint32_t{1} << chars);  // at most the block
    const uint64_t bytes = avx512_entry_bytes(one_byte, plain);
    // The lanes before the first one with a byte past the room.
    const size_t fit = avx512_lanes_fitting(bytes, room);
    const size_t n = fit < plain ? fit : plain;
    return {4 * n, avx512_store_entries(out, words, _bzhi_u64(bytes, static_cast<uint32_t>(2 * n))),
            fit < plain ? RunEnd::no_room : RunEnd::step};
}

// For 32 UCS-4BE characters in two vectors: the low two bytes of each as a
// native 16-bit lane.
constexpr std::array<uint8_t, 64> kLowWords = [] {
    std::array<uint8_t, 64> index{};
    for (size_t lane = 0; lane < 32; ++lane) {
        index[2 * lane] = static_cast<uint8_t>(4 * lane + 3);
        index[2 * lane + 1] = static_cast<uint8_t>(4 * lane + 2);
    }
    return index;
}();

// The kernel for a few characters, not inlined: the AVX-512 kernel then
// sets up nothing for it before it looks at the length.
[[gnu::noinline]] KernelRun avx512_short(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                         bool stop_at_nul) {
    return ucs4be_johap92_short(in, len, out, room, stop_at_nul);
}

}  // namespace

ICV_AVX512_TARGET KernelRun ucs4be_johap92_avx512(const unsigned char* in, size_t len, unsigned char* out,
                                                  size_t room, bool stop_at_nul) {
    const size_t chars = len / 4;
    if (chars < kAvx512Block) return avx512_short(in, len, out, room, stop_at_nul);
    const avx512_syllable_consts c = avx512_syllable_setup();
    const __m512i low_words = _mm512_loadu_si512(kLowWords.data());
    const __m512i high_half = _mm512_set1_epi32(0xFFFF);  // as loaded: the first two bytes
    const __m512i ascii_end = _mm512_set1_epi16(0x80);
    const __m512i syllable_count = _mm512_set1_epi16(static_cast<short>(JOHAP92_SYLLABLES.size()));
    const __m512i ext_a_first = _mm512_set1_epi16(static_cast<short>(ICV_CJK_EXT_A_FIRST));
    const __m512i ext_a_span =
        _mm512_set1_epi16(static_cast<short>(ICV_CJK_EXT_A_LAST - ICV_CJK_EXT_A_FIRST));
    size_t i = 0;
    size_t o = 0;
    while (i != chars) {
        bool many_others = false;
        // 32 characters at a time while they are ASCII, syllables and at
        // most four others, and their bytes fit.
        if (chars - i >= kAvx512Wide) {
            const __m512i a = _mm512_loadu_si512(in + 4 * i);
            const __m512i b = _mm512_loadu_si512(in + 4 * i + 64);
            const __m512i u = _mm512_permutex2var_epi8(a, low_words, b);
            const bool in_bmp = _mm512_test_epi32_mask(_mm512_or_si512(a, b), high_half) == 0;
            const bool nul_ends = stop_at_nul && _mm512_testn_epi16_mask(u, u) != 0;
            // A block with CJK Extension A goes to the blocks of sixteen,
            // which stop at it.
            const bool ext_a = _mm512_cmple_epu16_mask(_mm512_sub_epi16(u, ext_a_first), ext_a_span) != 0;
            if (in_bmp && !nul_ends && !ext_a) {
                const __mmask32 one_byte = _mm512_cmplt_epu16_mask(u, ascii_end);
                const __mmask32 syllables =
                    _mm512_cmplt_epu16_mask(_mm512_sub_epi16(u, c.first), syllable_count);
                const size_t n = 2 * kAvx512Wide - static_cast<size_t>(_mm_popcnt_u32(one_byte));
                if (one_byte == 0xFFFFFFFFu && room - o >= n) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm512_cvtepi16_epi8(u));
                    i += kAvx512Wide;
                    o += n;
                    const size_t ascii =
                        avx512_ascii_run(in + 4 * i, chars - i, out + o, room - o, stop_at_nul);
                    i += ascii;
                    o += ascii;
                    continue;
                }
                // More others than are looked up one by one send the block
                // to the gather; a text of them takes that branch every time.
                const auto others = static_cast<__mmask32>(~(one_byte | syllables));
                many_others = _mm_popcnt_u32(others) > kAvx512FewOthers;
                if (!many_others) {
                    __m512i words = avx512_syllable_entries(c, u, syllables);
                    // Most blocks of prose hold no other: the lookup is
                    // branched around rather than run on an empty mask.
                    if (others == 0 || avx512_look_up_others(u, others, words)) {
                        const uint64_t bytes = avx512_entry_bytes(one_byte, kAvx512Wide);
                        if (room - o >= n) {
                            avx512_store_entries(out + o, words, bytes);
                            i += kAvx512Wide;
                            o += n;
                            continue;
                        }
                        // The room ends in this block: the run ends before the
                        // first character that does not fit, in this one step.
                        const size_t fit = avx512_lanes_fitting(bytes, room - o);
                        o += avx512_store_entries(out + o, words,
                                                  _bzhi_u64(bytes, static_cast<uint32_t>(2 * fit)));
                        return {4 * (i + fit), o, RunEnd::no_room};
                    }
                }
            }
        }
        // Both halves of a block with many others go to the gather, with
        // no second look at the block that would fail again.
        for (int half = many_others ? 2 : 1; half != 0 && i != chars; --half) {
            const size_t block = chars - i < kAvx512Block ? chars - i : kAvx512Block;
            const KernelRun run = avx512_block(c, in + 4 * i, block, out + o, room - o, stop_at_nul);
            i += run.in_bytes / 4;
            o += run.out_bytes;
            if (run.in_bytes != 4 * block) return {4 * i, o, run.end};
        }
    }
    return {4 * i, o};
}

ICV_AVX512_CODE_END

}  // namespace icv

#endif

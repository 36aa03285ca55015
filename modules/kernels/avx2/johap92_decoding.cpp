// The AVX2 kernel of the modules that decode JOHAP92: eight characters a
// block, their positions from the top bits, the syllables by arithmetic on
// their three fields, a gather for the other two-byte codes only when the
// block holds one; ASCII 32 bytes at a time. Each target has a writer.
#include "modules/kernels/johap92_decoding.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

inline constexpr size_t kAvx2DecodeBlock = 8;
inline constexpr size_t kAvx2Read = 32;

namespace {

// The syllable each lane's code makes (lanes: the two bytes, first most
// significant), and in `is_syllable` all ones where the code makes one.
[[gnu::always_inline]] ICV_AVX2_TARGET inline __m256i avx2_syllables(__m256i pair, __m256i& is_syllable) {
    const __m256i field = _mm256_set1_epi32(0x1F);
    const __m256i final_code = _mm256_and_si256(pair, field);
    const __m256i medial_code = _mm256_and_si256(_mm256_srli_epi32(pair, 5), field);
    const __m256i initial_code = _mm256_and_si256(_mm256_srli_epi32(pair, 10), field);
    // Bit 0 of each lane: both codes are used.
    const __m256i used =
        _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(kJohap92MedialCodes), medial_code),
                         _mm256_srlv_epi32(_mm256_set1_epi32(kJohap92FinalCodes), final_code));
    const __m256i in_range =
        _mm256_and_si256(_mm256_cmpgt_epi32(pair, _mm256_set1_epi32(kJohap92SyllableCodesFirst - 1)),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(kJohap92SyllableCodesEnd), pair));
    is_syllable = _mm256_and_si256(in_range, _mm256_srai_epi32(_mm256_slli_epi32(used, 31), 31));
    // johap92_syllable_by_offsets, lane by lane: the initial and medial
    // weighed in one multiply-add of 16-bit halves.
    const __m256i medial = _mm256_sub_epi32(_mm256_sub_epi32(medial_code, _mm256_set1_epi32(3)),
                                            _mm256_slli_epi32(_mm256_srli_epi32(medial_code, 3), 1));
    const __m256i final_index =
        _mm256_add_epi32(_mm256_sub_epi32(final_code, _mm256_set1_epi32(1)),
                         _mm256_cmpgt_epi32(final_code, _mm256_set1_epi32(kJohap92FirstFinalAfterGap - 1)));
    const __m256i weighed = _mm256_madd_epi16(
        _mm256_or_si256(initial_code, _mm256_slli_epi32(medial, 16)),
        _mm256_set1_epi32(static_cast<int>(kJohap92SyllablesPerMedial << 16 | kJohap92SyllablesPerInitial)));
    return _mm256_add_epi32(
        _mm256_add_epi32(weighed, final_index),
        _mm256_set1_epi32(static_cast<int>(JOHAP92_SYLLABLES.first - 2 * kJohap92SyllablesPerInitial)));
}

// The decoded values of the eight characters that start at `at`, or false
// when one of them has none or is a NUL; `starts` has bit k set where a
// character starts at at[k], `consumed` gets their bytes. Eight characters
// take at most 16 bytes.
[[gnu::always_inline]] ICV_AVX2_TARGET inline bool avx2_decode_8(const unsigned char* at, uint64_t starts,
                                                                 __m256i& values, size_t& consumed) {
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
    const __m256i low16 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    const __m256i pair = _mm256_shuffle_epi8(low16, pick);
    const __m256i lead = _mm256_cmpgt_epi32(pair, _mm256_set1_epi32(0x7FFF));
    const __m256i ascii = _mm256_srli_epi32(pair, 8);
    __m256i is_syllable;
    const __m256i syllables = avx2_syllables(pair, is_syllable);
    values = _mm256_blendv_epi8(ascii, syllables, is_syllable);
    // Symbols, Hanja, the user-defined row and codes without a character
    // through the index, lane by lane: a block seldom holds more than one,
    // and a gather of all eight costs more than a few loads here.
    auto others = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(is_syllable, lead))));
    if (others != 0) {
        alignas(32) uint32_t pairs[kAvx2DecodeBlock];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs), pair);
        const __m256i lane_numbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (; others != 0; others &= others - 1) {
            const auto lane = static_cast<int>(__builtin_ctz(others));
            const __m256i decoded = _mm256_set1_epi32(johap92_decoded(pairs[lane]));
            values = _mm256_blendv_epi8(values, decoded,
                                        _mm256_cmpeq_epi32(lane_numbers, _mm256_set1_epi32(lane)));
        }
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(values, _mm256_setzero_si256())) != 0) return false;
    consumed = static_cast<size_t>(__builtin_ctzll(_pdep_u64(uint64_t{1} << kAvx2DecodeBlock, starts)));
    return true;
}

// UCS-4BE: 32 ASCII bytes become 128, eight values 32.
struct Avx2Ucs4beWriter {
    static constexpr size_t kAsciiRoom = 4 * kAvx2Read;
    static constexpr size_t kBlockRoom = 4 * kAvx2DecodeBlock;

    ICV_AVX2_TARGET void ascii(const unsigned char* in, unsigned char* out, size_t& o) const {
        for (size_t k = 0; k < kAvx2Read; k += 8) {
            const __m256i wide =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 4 * k), avx2_swap_32(wide));
        }
        o += 4 * kAvx2Read;
    }
    ICV_AVX2_TARGET void values(__m256i u, unsigned char* out, size_t& o) const {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), avx2_swap_32(u));
        o += 4 * kAvx2DecodeBlock;
    }
};

// How four values of 1, 2 or 3 UTF-8 bytes, each in a 32-bit lane from its
// lowest byte, are packed together: by the lanes of two bytes or more (bits
// 0..3) and of three (bits 4..7).
struct Utf8Packing {
    alignas(16) std::array<std::array<uint8_t, 16>, 256> pick;
    std::array<uint8_t, 256> length;
};

inline constexpr Utf8Packing kUtf8Packing = [] {
    Utf8Packing p{};
    for (unsigned key = 0; key < 256; ++key) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned bytes = 1 + (key >> lane & 1) + (key >> (lane + 4) & 1);
            for (unsigned b = 0; b < bytes; ++b) p.pick[key][n++] = static_cast<uint8_t>(4 * lane + b);
        }
        p.length[key] = static_cast<uint8_t>(n);
        for (; n < 16; ++n) p.pick[key][n] = 0x80;
    }
    return p;
}();
static_assert(kUtf8Packing.length[0] == 4 && kUtf8Packing.length[0xFF] == 12 &&
              kUtf8Packing.pick[0x11][0] == 0 && kUtf8Packing.pick[0x11][3] == 4);

// UTF-8: 32 ASCII bytes are copied, eight values take 8 to 24 bytes. The
// values are packed by halves of four, one after the other in a buffer, and
// copied from there exactly, by three pieces of 8 bytes that overlap as much
// as the length asks, so that nothing past them is written.
struct Avx2Utf8Writer {
    static constexpr size_t kAsciiRoom = kAvx2Read;
    static constexpr size_t kBlockRoom = 3 * kAvx2DecodeBlock;

    ICV_AVX2_TARGET void ascii(const unsigned char* in, unsigned char* out, size_t& o) const {
        std::memcpy(out + o, in, kAvx2Read);
        o += kAvx2Read;
    }
    ICV_AVX2_TARGET void values(__m256i u, unsigned char* out, size_t& o) const {
        const __m256i low6 = _mm256_set1_epi32(0x3F);
        const __m256i cont = _mm256_set1_epi32(0x80);
        const __m256i last = _mm256_or_si256(_mm256_and_si256(u, low6), cont);
        const __m256i middle = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(u, 6), low6), cont);
        const __m256i two = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 6), _mm256_set1_epi32(0xC0)),
                                            _mm256_slli_epi32(last, 8));
        const __m256i three =
            _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 12), _mm256_set1_epi32(0xE0)),
                            _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(last, 16)));
        const __m256i at_least_two = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7F));
        const __m256i three_bytes = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
        const __m256i lanes =
            _mm256_blendv_epi8(_mm256_blendv_epi8(u, two, at_least_two), three, three_bytes);
        const auto twos = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(at_least_two)));
        const auto threes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three_bytes)));
        const unsigned low_key = (twos & 0xF) | (threes & 0xF) << 4;
        const unsigned high_key = twos >> 4 | (threes & 0xF0);
        alignas(16) unsigned char packed[32];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(packed),
            _mm_shuffle_epi8(_mm256_castsi256_si128(lanes), _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                kUtf8Packing.pick[low_key].data()))));
        const size_t low_length = kUtf8Packing.length[low_key];
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(packed + low_length),
            _mm_shuffle_epi8(
                _mm256_extracti128_si256(lanes, 1),
                _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Packing.pick[high_key].data()))));
        const size_t n = low_length + kUtf8Packing.length[high_key];
        const size_t middle_piece = n - 8 < 8 ? n - 8 : 8;
        for (const size_t at : {size_t{0}, middle_piece, n - 8}) std::memcpy(out + o + at, packed + at, 8);
        o += n;
    }
};

template <class Sink>
using Avx2Writer = std::conditional_t<std::is_same_v<Sink, Ucs4beSink>, Avx2Ucs4beWriter, Avx2Utf8Writer>;

}  // namespace

inline constexpr size_t kAvx2Window = 64;

// Where the characters of the 64 bytes at `in` start, from their top bits.
ICV_AVX2_TARGET inline uint64_t avx2_starts_of_64(const unsigned char* in) {
    const auto low =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))));
    const auto high = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32))));
    return ~(johap92_lead_bytes(uint64_t{high} << 32 | low) << 1);
}

// While 64 bytes of input and a block's room are left: 32 bytes at a time
// when they are all ASCII, else blocks of eight characters across the 64
// bytes, their starts found once for all of them (the block after a block
// starts where its ninth character does, a step that reads no input). Then
// the reference.
template <class Sink>
ICV_AVX2_TARGET KernelRun johap92_decode_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                              size_t room, bool stop_at_nul) {
    const Avx2Writer<Sink> writer;
    size_t i = 0;
    size_t o = 0;
    while (len - i >= kAvx2Window && room - o >= writer.kBlockRoom) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const bool nul_stops =
            stop_at_nul && _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())) != 0;
        if (_mm256_movemask_epi8(bytes) == 0 && !nul_stops && room - o >= writer.kAsciiRoom) {
            writer.ascii(in + i, out, o);
            i += kAvx2Read;
            continue;
        }
        // The ninth character of a block must start inside the window.
        const uint64_t starts = avx2_starts_of_64(in + i);
        size_t pos = 0;
        bool decided = true;
        while (pos + 2 * kAvx2DecodeBlock < kAvx2Window && room - o >= writer.kBlockRoom) {
            __m256i values;
            size_t consumed = 0;
            if (!avx2_decode_8(in + i + pos, starts >> pos, values, consumed)) {
                decided = false;
                break;
            }
            writer.values(values, out, o);
            pos += consumed;
        }
        i += pos;
        if (decided) continue;
        if (!johap92_decode_step_over<Sink>(in, len, out, room, stop_at_nul, 2 * kAvx2DecodeBlock, i, o))
            break;
    }
    return johap92_decode_finish<Sink>(in, len, out, room, stop_at_nul, i, o);
}

template KernelRun johap92_decode_avx2<Ucs4beSink>(const unsigned char*, size_t, unsigned char*, size_t,
                                                   bool);
template KernelRun johap92_decode_avx2<Utf8Sink>(const unsigned char*, size_t, unsigned char*, size_t, bool);

}  // namespace icv

#endif

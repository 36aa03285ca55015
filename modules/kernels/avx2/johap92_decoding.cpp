// The AVX2 kernel of the modules that decode JOHAP92: sixteen characters a
// block in 16-bit lanes, their positions from the top bits of 64 bytes, the
// syllables by arithmetic on their three fields (looked up in the field
// tables held in registers), the index read only for the other two-byte
// codes a block holds; ASCII 32 bytes at a time. Each target has a writer.
#include "modules/kernels/johap92_decoding.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "modules/kernels/simd.h"

#if defined(__x86_64__)

namespace icv {

inline constexpr size_t kAvx2DecodeBlock = 16;
inline constexpr size_t kAvx2HalfBlock = kAvx2DecodeBlock / 2;
inline constexpr size_t kAvx2Read = 32;

namespace {

// A 32-entry table of small values (the syllable fields' indexes, -1 where
// a code is unused) looked up by each 16-bit lane's code 0..31: the value
// in the lane's low byte, 0 in its high byte.
[[gnu::always_inline]] ICV_AVX2_TARGET inline __m256i avx2_lookup_32(const std::array<int8_t, 32>& table,
                                                                     __m256i code) {
    const __m256i first =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
    const __m256i second =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16)));
    // The high byte's index 0x80 picks zero.
    const __m256i index = _mm256_or_si256(code, _mm256_set1_epi16(static_cast<short>(0x8000)));
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(first, index), _mm256_shuffle_epi8(second, index),
                              _mm256_cmpgt_epi16(code, _mm256_set1_epi16(15)));
}

// The syllable each 16-bit lane's code makes (the two bytes, first most
// significant), and in `is_syllable` all ones where the code makes one:
// johap92_syllable_of_code lane by lane, through the same field tables.
[[gnu::always_inline]] ICV_AVX2_TARGET inline __m256i avx2_syllables(__m256i pair, __m256i& is_syllable) {
    const __m256i field = _mm256_set1_epi16(0x1F);
    const __m256i final_index = avx2_lookup_32(johap92_final_index_of_code, _mm256_and_si256(pair, field));
    const __m256i medial_index =
        avx2_lookup_32(johap92_medial_index_of_code, _mm256_and_si256(_mm256_srli_epi16(pair, 5), field));
    const __m256i initial_code = _mm256_and_si256(_mm256_srli_epi16(pair, 10), field);
    // The lead byte 0x88..0xD3 (initials 2..20), as an unsigned range of the codes.
    const __m256i offset =
        _mm256_sub_epi16(pair, _mm256_set1_epi16(static_cast<short>(kJohap92SyllableCodesFirst)));
    const __m256i span =
        _mm256_set1_epi16(static_cast<short>(kJohap92SyllableCodesEnd - kJohap92SyllableCodesFirst - 1));
    const __m256i in_range = _mm256_cmpeq_epi16(_mm256_min_epu16(offset, span), offset);
    // An unused code's index is -1: bit 7 of its byte.
    const __m256i unused =
        _mm256_and_si256(_mm256_or_si256(final_index, medial_index), _mm256_set1_epi16(0x80));
    is_syllable = _mm256_andnot_si256(_mm256_cmpeq_epi16(unused, _mm256_set1_epi16(0x80)), in_range);
    const __m256i weighed = _mm256_add_epi16(
        _mm256_mullo_epi16(initial_code, _mm256_set1_epi16(static_cast<short>(kJohap92SyllablesPerInitial))),
        _mm256_mullo_epi16(medial_index, _mm256_set1_epi16(static_cast<short>(kJohap92SyllablesPerMedial))));
    return _mm256_add_epi16(
        _mm256_add_epi16(weighed, final_index),
        _mm256_set1_epi16(static_cast<short>(JOHAP92_SYLLABLES.first - 2 * kJohap92SyllablesPerInitial)));
}

// The two bytes of the eight characters that start at `at` (first most
// significant) as 16-bit lanes; `starts` has bit k set where a character
// starts at at[k], `consumed` gets their bytes. Eight characters take at
// most 16 bytes.
[[gnu::always_inline]] ICV_AVX2_TARGET inline __m128i avx2_pairs_of_8(const unsigned char* at,
                                                                      uint64_t starts, size_t& consumed) {
    // The positions of the first eight starts, a nibble each, then a byte each.
    const uint64_t nibbles = _pdep_u64(starts & 0xFFFF, 0x1111111111111111u) * 0xF;
    const uint64_t packed = _pext_u64(0xFEDCBA9876543210u, nibbles);
    const uint64_t positions = _pdep_u64(packed & 0xFFFFFFFFu, 0x0F0F0F0F0F0F0F0Fu);
    const __m128i first = _mm_cvtsi64_si128(static_cast<long long>(positions));
    // Each lane bytes [p + 1, p] of the input.
    const __m128i pick = _mm_unpacklo_epi8(_mm_add_epi8(first, _mm_set1_epi8(1)), first);
    consumed = static_cast<size_t>(__builtin_ctzll(_pdep_u64(uint64_t{1} << kAvx2HalfBlock, starts)));
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), pick);
}

// The decoded values of the sixteen characters that start at `at` as 16-bit
// lanes, or false when one of them has none or is a NUL; `consumed` gets
// their bytes (at most 32).
[[gnu::always_inline]] ICV_AVX2_TARGET inline bool avx2_decode_16(const unsigned char* at, uint64_t starts,
                                                                  __m256i& values, size_t& consumed) {
    size_t first_bytes = 0;
    size_t second_bytes = 0;
    const __m128i first = avx2_pairs_of_8(at, starts, first_bytes);
    const __m128i second = avx2_pairs_of_8(at + first_bytes, starts >> first_bytes, second_bytes);
    const __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    const __m256i lead = _mm256_srai_epi16(pair, 15);
    const __m256i ascii = _mm256_srli_epi16(pair, 8);
    __m256i is_syllable;
    const __m256i syllables = avx2_syllables(pair, is_syllable);
    values = _mm256_blendv_epi8(ascii, syllables, is_syllable);
    // Symbols, Hanja, the user-defined row and codes without a character
    // through the index, lane by lane: a block seldom holds more than one,
    // and a gather costs more than a few loads here.
    auto others =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(is_syllable, lead))) & 0x55555555u;
    if (others != 0) {
        alignas(32) uint16_t pairs[kAvx2DecodeBlock];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs), pair);
        const __m256i lane_numbers = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        for (; others != 0; others &= others - 1) {
            const auto lane = static_cast<short>(__builtin_ctz(others) / 2);
            const __m256i decoded = _mm256_set1_epi16(static_cast<short>(johap92_decoded(pairs[lane])));
            values = _mm256_blendv_epi8(values, decoded,
                                        _mm256_cmpeq_epi16(lane_numbers, _mm256_set1_epi16(lane)));
        }
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(values, _mm256_setzero_si256())) != 0) return false;
    consumed = first_bytes + second_bytes;
    return true;
}

// UCS-4BE: 32 ASCII bytes become 128, sixteen values 64.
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
    // Each 16-bit value byte-swapped and put after two zero bytes; the
    // halves of the unpacked vectors put back in order.
    ICV_AVX2_TARGET void values_16(__m256i u, unsigned char* out, size_t& o) const {
        const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                              2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        const __m256i swapped = _mm256_shuffle_epi8(u, swap);
        const __m256i low = _mm256_unpacklo_epi16(_mm256_setzero_si256(), swapped);
        const __m256i high = _mm256_unpackhi_epi16(_mm256_setzero_si256(), swapped);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 32),
                            _mm256_permute2x128_si256(low, high, 0x31));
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

// UTF-8: 32 ASCII bytes are copied, sixteen values take 16 to 48 bytes. The
// values are packed by quarters of four, one after the other in a buffer,
// and copied from there exactly, by three pieces of 16 bytes that overlap as
// much as the length asks, so that nothing past them is written.
struct Avx2Utf8Writer {
    static constexpr size_t kAsciiRoom = kAvx2Read;
    static constexpr size_t kBlockRoom = 3 * kAvx2DecodeBlock;

    ICV_AVX2_TARGET void ascii(const unsigned char* in, unsigned char* out, size_t& o) const {
        std::memcpy(out + o, in, kAvx2Read);
        o += kAvx2Read;
    }
    // Eight values' bytes, each lane's from its lowest, packed at `packed`;
    // their length.
    ICV_AVX2_TARGET static size_t pack_8(__m256i u, unsigned char* packed) {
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
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(packed),
            _mm_shuffle_epi8(_mm256_castsi256_si128(lanes), _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                kUtf8Packing.pick[low_key].data()))));
        const size_t low_length = kUtf8Packing.length[low_key];
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(packed + low_length),
            _mm_shuffle_epi8(
                _mm256_extracti128_si256(lanes, 1),
                _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Packing.pick[high_key].data()))));
        return low_length + kUtf8Packing.length[high_key];
    }
    ICV_AVX2_TARGET void values_16(__m256i u, unsigned char* out, size_t& o) const {
        alignas(16) unsigned char packed[64];
        const size_t first = pack_8(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(u)), packed);
        const size_t n =
            first + pack_8(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(u, 1)), packed + first);
        const size_t middle_piece = n - 16 < 16 ? n - 16 : 16;
        for (const size_t at : {size_t{0}, middle_piece, n - 16}) std::memcpy(out + o + at, packed + at, 16);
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
// when they are all ASCII, else blocks of sixteen characters across the 64
// bytes, their starts found once for all of them (the block after a block
// starts where its seventeenth character does, a step that reads no input).
// Then the reference.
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
        // The character after a block must start inside the window.
        const uint64_t starts = avx2_starts_of_64(in + i);
        size_t pos = 0;
        bool decided = true;
        while (pos + 2 * kAvx2DecodeBlock < kAvx2Window && room - o >= writer.kBlockRoom) {
            __m256i values;
            size_t consumed = 0;
            if (!avx2_decode_16(in + i + pos, starts >> pos, values, consumed)) {
                decided = false;
                break;
            }
            writer.values_16(values, out, o);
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

// The kernel of the modules that decode JOHAP92: runs of ASCII go by blocks
// of 16 bytes, two-byte codes through the index of every code. A sink says
// how one UCS value is written in the target.
#ifndef ICV_JOHAP92_DECODING_KERNEL_H
#define ICV_JOHAP92_DECODING_KERNEL_H

#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"

namespace icv {

// UCS-4BE: four bytes a character; an ASCII block of 16 becomes 64 bytes.
struct Ucs4beSink {
    static constexpr size_t kMaxBytes = 4;
    static constexpr size_t kAsciiBlockRatio = 4;
    static size_t put(uint32_t u, unsigned char* out) {
        out[0] = 0;
        out[1] = 0;
        out[2] = static_cast<unsigned char>(u >> 8);
        out[3] = static_cast<unsigned char>(u);
        return 4;
    }
    static void put_ascii(const unsigned char* in, size_t n, unsigned char* out) {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i lo = _mm_unpacklo_epi8(zero, v);  // 16-bit lanes: 0, byte
            const __m128i hi = _mm_unpackhi_epi8(zero, v);
            auto* o = reinterpret_cast<__m128i*>(out + 4 * i);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(zero, lo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(zero, lo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(zero, hi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(zero, hi));
        }
#endif
        for (; i < n; ++i) put(in[i], out + 4 * i);
    }
    static size_t store(uint32_t u, unsigned char* out) {
        const uint32_t be = __builtin_bswap32(u);
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(out, &be, 4);
        else
            std::memcpy(out, &u, 4);
        return 4;
    }
};

// UTF-8: the shortest form; an ASCII block is copied as it is.
struct Utf8Sink {
    static constexpr size_t kMaxBytes = 3;  // every decoded value lies in the BMP
    static constexpr size_t kAsciiBlockRatio = 1;
    static size_t put(uint32_t u, unsigned char* out) {
        const size_t n = utf8_encoded_length(u);
        utf8_store(u, n, out);
        return n;
    }
    static void put_ascii(const unsigned char* in, size_t n, unsigned char* out) { std::memcpy(out, in, n); }
    // The shortest form of a BMP value without a branch on its length; writes
    // 4 bytes, of which the returned count are the character's.
    static size_t store(uint32_t u, unsigned char* out) {
        const size_t n = 1 + size_t{u >= 0x80} + size_t{u >= 0x800};
        const uint32_t two = (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8;
        const uint32_t three = (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
        uint32_t bytes = n == 1 ? u : n == 2 ? two : three;  // first byte lowest
        if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
        std::memcpy(out, &bytes, 4);
        return n;
    }
};

// Where the next four characters start within 8 bytes, by which of the
// bytes have their top bit set (bit i for byte i): a byte with it is a lead
// byte and takes the byte after it. Four characters never need more than the
// 8 bytes.
struct Window {
    uint8_t start[4];
    uint8_t consumed;
};

inline constexpr std::array<Window, 256> kWindows = [] {
    std::array<Window, 256> windows{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned pos = 0;
        for (unsigned k = 0; k < 4; ++k) {
            windows[mask].start[k] = static_cast<uint8_t>(pos);
            pos += 1 + (mask >> pos & 1);
        }
        windows[mask].consumed = static_cast<uint8_t>(pos);
    }
    return windows;
}();

// Bit i set when byte i of the 32 bytes at `in` is 0x80 or above.
inline uint32_t high_bits_of_32(const unsigned char* in) {
#if defined(__SSE2__)
    const auto lo =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
    const auto hi =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16))));
    return lo | hi << 16;
#else
    uint32_t bits = 0;
    for (size_t i = 0; i < 32; ++i) bits |= uint32_t{in[i] >> 7} << i;
    return bits;
#endif
}

// kBlock characters without a branch on their kind, four at a time from a
// window of 8 bytes: a lead byte's code goes through the index, an ASCII
// byte stands for itself (its index entry, read all the same, is ignored).
// The next window's position depends only on the top bits, not on the
// decoding. The whole block is decoded before anything is written, and its
// last characters are written exactly, so that no store reaches past the
// output. Needs 2 * kBlock bytes of input and kBlockRoom of room. False,
// with nothing written, when the block holds a character without one or a
// NUL (which ends a string in string mode), for the plainer paths to decide.
inline constexpr size_t kBlock = 16;
inline constexpr size_t kBlockRoom = 4 * kBlock;

template <class Sink>
[[gnu::always_inline]] inline bool decode_johap92_block(const unsigned char*& in, unsigned char*& out) {
    uint32_t u[kBlock];
    // The windows follow one another through the top bits alone: one load
    // for the whole block, then a table step per window.
    const uint32_t high = high_bits_of_32(in);
    size_t pos = 0;
    bool stop = false;
    for (size_t w = 0; w < kBlock / 4; ++w) {
        const Window& win = kWindows[(high >> pos) & 0xFF];
        for (size_t k = 0; k < 4; ++k) {
            const unsigned char* c = in + pos + win.start[k];
            uint16_t two;
            std::memcpy(&two, c, 2);
            if constexpr (std::endian::native == std::endian::little) two = __builtin_bswap16(two);
            const uint32_t pair = two;                     // this byte and the next, first most significant
            const uint32_t lead_mask = 0u - (pair >> 15);  // all ones after a lead byte
            // Masks rather than conditions, so that the compiler emits no
            // branch: the index entry is read for an ASCII byte too, and ignored.
            const uint32_t decoded = johap92_decode_index[pair & 0x7FFF & lead_mask];
            const uint32_t v = (decoded & lead_mask) | ((pair >> 8) & ~lead_mask);
            // No character, or a NUL, which the general step decides.
            stop |= v == 0;
            u[4 * w + k] = v;
        }
        pos += win.consumed;
    }
    if (stop) return false;
    // A store reaches 3 bytes past its character; the last three characters
    // take at least that, so written exactly they cover every overhang.
    for (size_t i = 0; i + 3 < kBlock; ++i) out += Sink::store(u[i], out);
    for (size_t i = kBlock - 3; i < kBlock; ++i) out += Sink::put(u[i], out);
    in += pos;
    return true;
}

// Converts characters that decode, until the first one that needs the
// general step (a code without a character, a lead byte at the end of the
// input, a NUL that ends a string), the end of the input, or the last
// kMaxBytes of room. Returns whether anything was converted.
template <class Sink>
bool decode_johap92_run(bool string_mode, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    const auto* const start = reinterpret_cast<const unsigned char*>(*inbuf);
    const unsigned char* in = start;
    const unsigned char* const in_end = in + *inbytesleft;
    auto* const out_start = reinterpret_cast<unsigned char*>(*outbuf);
    unsigned char* out = out_start;
    unsigned char* const out_end = out + *outbytesleft;
    while (in != in_end && static_cast<size_t>(out_end - out) >= Sink::kMaxBytes) {
        const size_t in_left = static_cast<size_t>(in_end - in);
        if (in[0] < 0x80) {
            const size_t room_chars = static_cast<size_t>(out_end - out) / Sink::kAsciiBlockRatio;
            const size_t ascii =
                ascii_block_prefix(in, in_left < room_chars ? in_left : room_chars, string_mode);
            if (ascii != 0) {
                Sink::put_ascii(in, ascii, out);
                in += ascii;
                out += ascii * Sink::kAsciiBlockRatio;
                continue;
            }
        }
        if (in_left >= 2 * kBlock && static_cast<size_t>(out_end - out) >= kBlockRoom) {
            if (!decode_johap92_block<Sink>(in, out)) break;
            continue;
        }
        // The last characters one at a time, each written exactly.
        const unsigned char b = *in;
        if (b < 0x80) {
            if (b == 0 && string_mode) break;
            out += Sink::put(b, out);
            ++in;
            continue;
        }
        if (in_left < 2) break;
        const uint32_t u = johap92_decoded(uint32_t{b} << 8 | in[1]);
        if (u == 0) break;
        out += Sink::put(u, out);
        in += 2;
    }
    if (in == start) return false;
    *inbuf += in - start;
    *inbytesleft -= static_cast<size_t>(in - start);
    *outbuf += out - out_start;
    *outbytesleft -= static_cast<size_t>(out - out_start);
    return true;
}

}  // namespace icv

#endif

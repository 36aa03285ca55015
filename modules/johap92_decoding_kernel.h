// The kernel of the modules that decode JOHAP92: runs of ASCII go by blocks
// of 16 bytes, two-byte codes through the index of every code. A sink says
// how one UCS value is written in the target.
#ifndef ICV_JOHAP92_DECODING_KERNEL_H
#define ICV_JOHAP92_DECODING_KERNEL_H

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
};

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
        const unsigned char b = *in;
        if (b < 0x80) {
            const size_t room_chars = static_cast<size_t>(out_end - out) / Sink::kAsciiBlockRatio;
            const size_t in_left = static_cast<size_t>(in_end - in);
            const size_t ascii =
                ascii_block_prefix(in, in_left < room_chars ? in_left : room_chars, string_mode);
            if (ascii != 0) {
                Sink::put_ascii(in, ascii, out);
                in += ascii;
                out += ascii * Sink::kAsciiBlockRatio;
                continue;
            }
            if (b == 0 && string_mode) break;
            out += Sink::put(b, out);
            ++in;
            continue;
        }
        if (in_end - in < 2) break;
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

// The run kernels of the UTF-8 to JOHAP92 module. A run is the characters
// with a Johab code from the start of the input, up to the first one the
// general step must decide (an illegal or cut sequence, a value without a
// code, a NUL that ends a string, U+3400..U+3D2D whose code is the
// conversion's choice) or the first one whose bytes do not fit the room
// left, so that the room is filled exactly. Nothing is written past the
// bytes a run reports. (A mark at the start of the input is the module's to
// look for before it calls a kernel.)
//
// The reference is the plain per-character loop. The block kernel (any
// processor) copies ASCII by blocks of 16 bytes; the AVX2 kernel converts 32
// bytes of ASCII or the characters that start in 16 bytes, the AVX-512
// kernel 64 bytes of ASCII or 16 characters, of any length up to three bytes
// at a time, both with the syllables computed (johap92_syllables.h) and only
// the other characters gathered from the index. They hand the rest to the
// reference, so all of them give the same result.
#ifndef ICV_KERNELS_UTF8_JOHAP92_H
#define ICV_KERNELS_UTF8_JOHAP92_H

#include <cstdint>
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/kernel_run.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/johap92_syllables.h"

namespace icv {

// Converts the character at in[i] and moves `i` and `o` past it, when it
// needs no general step and its bytes fit; false otherwise.
[[gnu::always_inline]] inline bool utf8_johap92_step(const unsigned char* in, size_t len, unsigned char* out,
                                                     size_t room, bool stop_at_nul, size_t& i, size_t& o) {
    if (in[i] < 0x80) {
        if ((in[i] == 0 && stop_at_nul) || room - o < 1) return false;
        out[o++] = in[i++];
        return true;
    }
    uint32_t u = 0;
    bool illegal = false;
    const size_t n = utf8_measure(in + i, len - i, &u, &illegal);
    if (n == 0 || illegal || u > 0xFFFF || JOHAP92_UNICODE11_HANGUL.contains(u)) return false;
    const uint16_t bytes = johap92_bmp_bytes[u];
    if (bytes == 0 || room - o < 2) return false;
    std::memcpy(out + o, &bytes, 2);  // u >= 0x80: a two-byte code, lead byte first
    o += 2;
    i += n;
    return true;
}

}  // namespace icv

#endif

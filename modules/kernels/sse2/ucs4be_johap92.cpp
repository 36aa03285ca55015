// The SSE2 kernel of UCS-4BE to JOHAP92 (every x86-64 processor): ASCII by
// blocks of 16 characters, the rest by two-byte stores, then the reference.
#include "modules/kernels/ucs4be_johap92.h"

#include <cstddef>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "modules/kernels/choices.h"

#if defined(__x86_64__)

namespace icv {

constexpr size_t kSse2Block = 16;

KernelRun ucs4be_johap92_sse2(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                              bool stop_at_nul) {
    const size_t chars = len / 4;
    size_t i = 0;
    size_t o = 0;
    while (chars - i >= kSse2Block) {
        const size_t ascii = ucs4be_copy_ascii_blocks(in + 4 * i, chars - i, out + o, room - o, stop_at_nul);
        i += ascii;
        o += ascii;
        if (chars - i < kSse2Block) break;
        const size_t k = johap92_two_byte_stores(in + 4 * i, kSse2Block, out, room, stop_at_nul, o);
        i += k;
        if (k != kSse2Block) break;
    }
    i += johap92_two_byte_stores(in + 4 * i, chars - i, out, room, stop_at_nul, o);
    return johap92_finish_with_reference(in, chars, out, room, stop_at_nul, i, o);
}

}  // namespace icv

#endif

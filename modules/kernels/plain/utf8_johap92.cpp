// The block kernel of UTF-8 to JOHAP92, for any processor.
#include "modules/kernels/utf8_johap92.h"

#include <cstring>

namespace icv {

// ASCII by blocks of 16 bytes where a run of it starts, everything else one
// character at a time.
KernelRun utf8_johap92_blocks(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                              bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    size_t next_try = 0;
    while (i < len) {
        if (in[i] < 0x80 && i >= next_try) {
            const size_t limit = len - i < room - o ? len - i : room - o;
            const size_t ascii = ascii_block_prefix(in + i, limit, stop_at_nul);
            if (ascii != 0) {
                std::memcpy(out + o, in + i, ascii);
                i += ascii;
                o += ascii;
                continue;
            }
            next_try = i + kAsciiRetryAfter;
        }
        if (!utf8_johap92_step(in, len, out, room, stop_at_nul, i, o)) break;
    }
    return {i, o};
}

}  // namespace icv

// The reference kernel of UTF-8 to JOHAP92: one character at a time.
#include "modules/kernels/utf8_johap92.h"

namespace icv {

KernelRun utf8_johap92_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                 bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    while (i < len && utf8_johap92_step(in, len, out, room, stop_at_nul, i, o)) {
    }
    return {i, o};
}

}  // namespace icv

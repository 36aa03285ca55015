// The reference kernel of UCS-4BE to JOHAP92: one character at a time
// through the encodings' own conversion.
#include "modules/kernels/ucs4be_johap92.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "modules/kernels/choices.h"

namespace icv {

KernelRun ucs4be_johap92_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                   bool stop_at_nul) {
    const size_t chars = len / 4;
    size_t i = 0;
    size_t o = 0;
    for (; i < chars; ++i) {
        const uint32_t u = load_be32(in + 4 * i);
        uint32_t code = 0;
        if (ucs4_to_johap92_inc(&code, &u, 4) == 0 || (u == 0 && stop_at_nul) || icv_in_cjk_ext_a(u)) break;
        const size_t n = code < 0x100 ? 1 : 2;
        if (room - o < n) return {4 * i, o, RunEnd::no_room};
        if (n == 2) out[o++] = static_cast<unsigned char>(code >> 8);
        out[o++] = static_cast<unsigned char>(code);
    }
    return {4 * i, o};
}

}  // namespace icv

// Every run kernel of the modules that read JOHAP92 or UTF-8 against its
// reference on fuzzed bytes, room and string mode, with input and output
// ending at a guard page. Input layout:
//   1 byte    output room, in units of 2 bytes (0..510)
//   1 byte    bit 0: string mode (a NUL stops the run); bits 1..: the kernels
//             (JOHAP92 to UCS-4BE, JOHAP92 to UTF-8, UTF-8 to JOHAP92)
//   the rest  the source bytes as they are
#include <span>

#include "fuzz/fuzz_support.h"
#include "fuzz/harnesses.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/johap92_decoding.h"
#include "modules/kernels/utf8_johap92.h"

namespace icvfuzz {
namespace {

GuardedBuffer& output_area() {
    static GuardedBuffer buffer(512);
    return buffer;
}

std::span<const run_kernel_entry> kernels_of(unsigned family) {
    switch (family % 3) {
        case 0: return icv::johap92_decode_kernels<icv::Ucs4beSink>().span();
        case 1: return icv::johap92_decode_kernels<icv::Utf8Sink>().span();
        default: return icv::utf8_johap92_kernels().span();
    }
}

}  // namespace

int byte_kernel_one(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (size > kMaxInput) size = kMaxInput;
    const size_t room = 2 * size_t{data[0]};
    const bool stop_at_nul = data[1] & 1;
    const auto kernels = kernels_of(data[1] >> 1);
    const size_t len = size - 2;

    check_kernels_agree(
        kernels, output_area(), room,
        [&](const auto& kernel, unsigned char* out) {
            const unsigned char* in = guarded_input(reinterpret_cast<const char*>(data + 2), len);
            const icv::KernelRun run = kernel.run(in, len, out, room, stop_at_nul);
            ICVF_CHECK(run.in_bytes <= len);
            return run;
        },
        [](const icv::KernelRun& run) { return run.out_bytes; });
    return 0;
}

}  // namespace icvfuzz

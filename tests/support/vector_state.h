// Whether a kernel left the upper halves of the vector registers in use when
// it returned. A kernel that does makes the plain SSE code after it (the
// engine's, the C library's) wait on those halves: a call that takes twice
// as long, with not one instruction more. XGETBV with ECX=1 says which parts
// of the register state are not in their initial state; VZEROUPPER puts the
// upper halves back into it.
#ifndef ICV_TESTS_VECTOR_STATE_H
#define ICV_TESTS_VECTOR_STATE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "modules/kernel_dispatch.h"

namespace icvtest {

// The register-state parts a kernel has to hand back clean: the upper
// halves of ymm0-15 and of zmm0-15.
inline constexpr uint64_t kUpperVectorState = (1u << 2) | (1u << 6);

// Whether this processor says which register-state parts are in use.
inline bool vector_state_readable() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    return __get_cpuid_count(0xD, 1, &a, &b, &c, &d) && (a & (1u << 2)) != 0;
#else
    return false;
#endif
}

// The parts in use now, of kUpperVectorState; only where readable.
inline uint64_t upper_vector_state_in_use() {
#if defined(__x86_64__)
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (static_cast<uint64_t>(high) << 32 | low) & kUpperVectorState;
#else
    return 0;
#endif
}

// Whether `kernels` holds one built for AVX2 or above: the others leave the
// state as they found it.
inline bool has_vector_kernel(std::span<const run_kernel_entry> kernels) {
    for (const run_kernel_entry& k : kernels)
        if (k.isa >= kernel_isa::avx2) return true;
    return false;
}

// For each kernel of `kernels` built for AVX2 or above, and each input of
// `inputs` run into a buffer of `room` bytes: the name of the kernel and the
// input's position when the kernel returned with the upper state in use.
inline std::vector<std::string> kernels_leaving_upper_state(
    std::span<const run_kernel_entry> kernels, std::span<const std::vector<unsigned char>> inputs,
    size_t room, bool stop_at_nul) {
    std::vector<std::string> dirty;
    std::vector<unsigned char> out(room);
    for (const run_kernel_entry& k : kernels) {
        if (k.isa < kernel_isa::avx2) continue;
        for (size_t i = 0; i < inputs.size(); ++i) {
            k.run(inputs[i].data(), inputs[i].size(), out.data(), room, stop_at_nul);
            if (upper_vector_state_in_use() != 0)
                dirty.push_back(std::string(k.name) + " on input " + std::to_string(i));
        }
    }
    return dirty;
}

}  // namespace icvtest

#endif

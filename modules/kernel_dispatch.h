// How the modules choose their run kernels by what the processor has. A
// kernel is built for one instruction set (its functions carry the target
// attribute of kernels/simd.h) and is listed only where the processor runs it; the
// plain reference comes first and the fastest last, so the last one listed
// is the one chosen, unless the environment variable ICV_KERNEL names a
// lower set (see kernel_limit).
#ifndef ICV_KERNEL_DISPATCH_H
#define ICV_KERNEL_DISPATCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "generic_iconv/kernel_run.h"

// The instruction sets a kernel may be built for; every x86-64 processor has SSE2.
enum class kernel_isa { plain, sse2, avx2, avx512 };

inline bool processor_runs(kernel_isa isa) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (isa) {
        case kernel_isa::plain:
        case kernel_isa::sse2: return true;
        case kernel_isa::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                   __builtin_cpu_supports("popcnt");
        case kernel_isa::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    }
    return false;
#else
    return isa == kernel_isa::plain;
#endif
}

// One kernel of a list: its name (for tests and messages), the instruction
// set it needs and its function.
template <class Fn>
struct kernel_entry {
    const char* name;
    kernel_isa isa;
    Fn run;
};

// The fastest kernels a family may choose, so that tests (and anyone
// measuring) can run every kernel on one processor. ICV_KERNEL=reference
// takes each family's reference kernel; sse2, avx2 or avx512 take each
// family's fastest kernel of that set or below, among those the processor
// runs: a set the processor lacks, or one a family has no kernel for, falls
// back to the next one below. Unset, or any other value: no limit. The
// libraries print nothing about it.
struct kernel_limit {
    kernel_isa isa;
    bool reference_only;  // the reference kernel itself, not any plain one
};

inline constexpr kernel_limit kNoKernelLimit{kernel_isa::avx512, false};

struct kernel_limit_name {
    std::string_view name;
    kernel_limit limit;
};

inline constexpr kernel_limit_name kKernelLimitNames[] = {
    {"reference", {kernel_isa::plain, true}},
    {"sse2", {kernel_isa::sse2, false}},
    {"avx2", {kernel_isa::avx2, false}},
    {"avx512", {kernel_isa::avx512, false}},
};

// The limit a value of ICV_KERNEL names; none for a null or unknown value.
constexpr std::optional<kernel_limit> kernel_limit_named(const char* value) {
    if (value == nullptr) return std::nullopt;
    for (const kernel_limit_name& n : kKernelLimitNames)
        if (n.name == value) return n.limit;
    return std::nullopt;
}

static_assert(kernel_limit_named("reference")->reference_only);
static_assert(kernel_limit_named("avx2")->isa == kernel_isa::avx2 &&
              !kernel_limit_named("avx2")->reference_only);
static_assert(!kernel_limit_named("AVX2") && !kernel_limit_named("") && !kernel_limit_named(nullptr));

// ICV_KERNEL's limit, read once: when the first kernel is chosen.
inline kernel_limit kernel_limit_from_environment() {
    static const kernel_limit limit = kernel_limit_named(std::getenv("ICV_KERNEL")).value_or(kNoKernelLimit);
    return limit;
}

// The kernel a family takes under `limit`, from the kernels the processor
// runs in list order: the reference, or the last one not above the limit.
// The reference is plain, so there always is one.
template <class Fn>
const kernel_entry<Fn>& choose_kernel(std::span<const kernel_entry<Fn>> kernels, kernel_limit limit) {
    const kernel_entry<Fn>* chosen = &kernels.front();
    if (limit.reference_only) return *chosen;
    for (const kernel_entry<Fn>& k : kernels)
        if (k.isa <= limit.isa) chosen = &k;
    return *chosen;
}

// The kernels of a list that this processor runs, in the list's order.
template <class Fn, size_t N>
struct supported_kernels {
    std::array<kernel_entry<Fn>, N> list{};
    size_t count = 0;

    explicit supported_kernels(const std::array<kernel_entry<Fn>, N>& all) {
        for (const kernel_entry<Fn>& k : all)
            if (processor_runs(k.isa)) list[count++] = k;
    }
    std::span<const kernel_entry<Fn>> span() const { return {list.data(), count}; }
    // The fastest, or the one ICV_KERNEL allows.
    const kernel_entry<Fn>& chosen() const { return choose_kernel(span(), kernel_limit_from_environment()); }
};

// The kernels of the modules all have this form: `in` holds `len` bytes, `out`
// has `room`, and with `stop_at_nul` a NUL ends the run.
using kernel_fn = icv::KernelRun (*)(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                     bool stop_at_nul);
using run_kernel_entry = kernel_entry<kernel_fn>;

// The kernel of the family whose table `supported` gives (a function that
// returns its supported_kernels), chosen when the library is loaded: a
// conversion call reads it and makes no other call to find it.
template <auto supported>
inline const auto chosen_kernel = supported().chosen().run;

#endif

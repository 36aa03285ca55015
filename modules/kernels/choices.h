// Every family's kernels and the tables the families choose them from (see
// kernel_dispatch.h): the plain reference first, the fastest last. A table
// is a function whose list is built when it is first called; it names only
// its own family's kernels, so a module links only those. Each kernel is
// defined in the file of its set: kernels/reference/<family>.cpp for the
// reference, kernels/plain/ for the other kernels any processor runs,
// kernels/sse2/, avx2/ and avx512/ for the vector ones.
#ifndef ICV_KERNELS_CHOICES_H
#define ICV_KERNELS_CHOICES_H

#include <array>
#include <cstddef>

#include "generic_iconv/kernel_run.h"
#include "modules/kernel_dispatch.h"
#include "modules/kernels/simd.h"
#include "modules/kernels/ucs4be_johap92.h"

namespace icv {

// ---- UCS-4BE to JOHAP92 (kernels/ucs4be_johap92.h) -------------------------

// The reference and the short kernel, which a conversion call runs inline,
// are in the family's header.
#if defined(__x86_64__)
KernelRun ucs4be_johap92_sse2(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                              bool stop_at_nul);
ICV_AVX2_TARGET KernelRun ucs4be_johap92_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                              size_t room, bool stop_at_nul);
ICV_AVX512_TARGET KernelRun ucs4be_johap92_avx512(const unsigned char* in, size_t len, unsigned char* out,
                                                  size_t room, bool stop_at_nul);
#endif

inline const auto& ucs4be_johap92_kernels() {
    static const supported_kernels kernels(std::to_array<run_kernel_entry>({
        {"reference", kernel_isa::plain, ucs4be_johap92_reference},
            {"short", kernel_isa::plain, ucs4be_johap92_short},
#if defined(__x86_64__)
            {"sse2", kernel_isa::sse2, ucs4be_johap92_sse2}, {"avx2", kernel_isa::avx2, ucs4be_johap92_avx2},
            {"avx512", kernel_isa::avx512, ucs4be_johap92_avx512},
#endif
    }));
    return kernels;
}

// ---- JOHAP92 to UCS-4BE and to UTF-8 (kernels/johap92_decoding.h) ----------

// The targets' sinks: how one decoded value is written.
struct Ucs4beSink;
struct Utf8Sink;

template <class Sink>
KernelRun johap92_decode_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                   bool stop_at_nul);
template <class Sink>
KernelRun johap92_decode_blocks(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                bool stop_at_nul);
#if defined(__x86_64__)
template <class Sink>
ICV_AVX2_TARGET KernelRun johap92_decode_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                              size_t room, bool stop_at_nul);
template <class Sink>
ICV_AVX512_TARGET KernelRun johap92_decode_avx512(const unsigned char* in, size_t len, unsigned char* out,
                                                  size_t room, bool stop_at_nul);
#endif

template <class Sink>
const auto& johap92_decode_kernels() {
    static const supported_kernels kernels(std::to_array<run_kernel_entry>({
        {"reference", kernel_isa::plain, johap92_decode_reference<Sink>},
            {"blocks", kernel_isa::plain, johap92_decode_blocks<Sink>},
#if defined(__x86_64__)
            {"avx2", kernel_isa::avx2, johap92_decode_avx2<Sink>},
            {"avx512", kernel_isa::avx512, johap92_decode_avx512<Sink>},
#endif
    }));
    return kernels;
}

// ---- UTF-8 to JOHAP92 (kernels/utf8_johap92.h) -----------------------------

KernelRun utf8_johap92_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                 bool stop_at_nul);
KernelRun utf8_johap92_blocks(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                              bool stop_at_nul);
#if defined(__x86_64__)
ICV_AVX2_TARGET KernelRun utf8_johap92_avx2(const unsigned char* in, size_t len, unsigned char* out,
                                            size_t room, bool stop_at_nul);
ICV_AVX512_TARGET KernelRun utf8_johap92_avx512(const unsigned char* in, size_t len, unsigned char* out,
                                                size_t room, bool stop_at_nul);
#endif

inline const auto& utf8_johap92_kernels() {
    static const supported_kernels kernels(std::to_array<run_kernel_entry>({
        {"reference", kernel_isa::plain, utf8_johap92_reference},
            {"blocks", kernel_isa::plain, utf8_johap92_blocks},
#if defined(__x86_64__)
            {"avx2", kernel_isa::avx2, utf8_johap92_avx2},
            {"avx512", kernel_isa::avx512, utf8_johap92_avx512},
#endif
    }));
    return kernels;
}

}  // namespace icv

#endif

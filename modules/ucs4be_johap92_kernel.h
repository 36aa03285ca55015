// Kernels that convert a run of plain UCS-4BE characters to JOHAP92: every
// character whose entry in the BMP index is a Johab code (and U+0000 outside
// string mode). They stop before the first character the general step must
// decide (a mark, an illegal value, no code, a NUL that ends a string, a value
// beyond the BMP), at the end of the input, or before the first character
// whose bytes do not fit the room that is left, so that they fill the room
// exactly. Nothing is written past the bytes they report.
//
// The reference is the plain per-character loop; each vector kernel converts
// what it can in blocks and hands the rest to the reference, so all of them
// give the same result on the same input.
#ifndef ICV_UCS4BE_JOHAP92_KERNEL_H
#define ICV_UCS4BE_JOHAP92_KERNEL_H

#include <cstddef>
#include <span>

#include "modules/kernel_dispatch.h"

// Where a run stopped: characters read and bytes written.
struct johap92_run {
    size_t chars;
    size_t bytes;
    bool operator==(const johap92_run&) const = default;
};

// `in` holds `chars` whole UCS-4BE characters; `out` has `room` bytes.
using johap92_kernel_fn = johap92_run (*)(const unsigned char* in, size_t chars, unsigned char* out,
                                          size_t room, bool stop_at_nul);

johap92_run johap92_kernel_reference(const unsigned char* in, size_t chars, unsigned char* out, size_t room,
                                     bool stop_at_nul);

using johap92_kernel = kernel_entry<johap92_kernel_fn>;

// Every kernel this processor can run, the reference first and the fastest last.
std::span<const johap92_kernel> johap92_kernels_supported();

// The fastest of them, chosen on first use.
johap92_kernel_fn johap92_kernel_chosen();

#endif

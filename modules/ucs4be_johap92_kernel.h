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

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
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

// Whether a run that stopped before the character at `next` stopped only for
// the room: the character converts as the run converts its characters, but
// its bytes do not fit the `room` left.
inline bool johap92_stopped_for_room(const unsigned char* next, size_t room, bool stop_at_nul) {
    const uint32_t u = load_be32(next);
    uint32_t code = 0;
    if (ucs4_to_johap92_inc(&code, &u, 4) == 0 || (u == 0 && stop_at_nul)) return false;
    return room < (code < 0x100 ? size_t{1} : size_t{2});
}

// Every kernel this processor can run, the reference first and the fastest last.
std::span<const johap92_kernel> johap92_kernels_supported();

// The fastest of them, chosen when the library is loaded: a conversion call
// reads it and makes no other call to find it.
extern const johap92_kernel_fn johap92_kernel_chosen;

#endif

// Kernels that convert a run of plain UCS-4BE characters to JOHAP92: every
// character whose entry in the BMP index is a Johab code (and U+0000 outside
// string mode). They stop before the first character the general step must
// decide (a mark, an illegal value, no code, a NUL that ends a string, a value
// beyond the BMP, one of CJK Extension A), at the end of the input, or before the first character
// whose bytes do not fit the room that is left, so that they fill the room
// exactly. Nothing is written beyond the room. Within it, a kernel may store
// past the bytes it reports (a two-byte store for a one-byte code, a whole
// vector for a partly used block) but puts back what was there before it
// returns, so the bytes after the reported ones are as the caller left them.
//
// A kernel reads the whole characters of its `len` bytes and reports in
// bytes; a run that stops only for the room (before a character that
// converts as the run converts its characters but whose bytes do not fit
// what is left) ends with RunEnd::no_room.
//
// The reference is the plain per-character loop; each vector kernel converts
// what it can in blocks and hands the rest to the reference, so all of them
// give the same result on the same input.
#ifndef ICV_KERNELS_UCS4BE_JOHAP92_H
#define ICV_KERNELS_UCS4BE_JOHAP92_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "encodings/ucs4_validity.h"
#include "generic_iconv/kernel_run.h"
#include "modules/kernels/johap92_syllables.h"

namespace icv {

KernelRun ucs4be_johap92_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                   bool stop_at_nul);

// An index entry stands for the character when it is a code, or when it is
// U+0000 outside string mode (written as the byte 0). (CJK Extension A has
// codes that depend on the flags: every kernel leaves it to the general
// step before it looks at the entry.)
inline bool johap92_plain_entry(uint32_t u, uint16_t bytes, bool stop_at_nul) {
    return bytes != 0 || (u == 0 && !stop_at_nul);
}

// Plain characters one at a time, as many as have two bytes of room for
// sure, each index entry stored as its two bytes without a branch on its
// length: the byte that a one-byte code covers is taken by the next
// character, or put back after the last. Returns the characters converted and
// moves `o` past their bytes; what is left for want of room is the
// reference's to finish.
inline size_t johap92_two_byte_stores(const unsigned char* in, size_t chars, unsigned char* out, size_t room,
                                      bool stop_at_nul, size_t& o) {
    const size_t sure = (room - o) / 2;
    const size_t limit = chars < sure ? chars : sure;
    const unsigned char* next = in;
    const unsigned char* const end = in + 4 * limit;
    unsigned char* at = out + o;
    unsigned char* last = at;  // where the last code went
    unsigned char under = 0;   // what its second byte covered
    for (; next != end; next += 4) {
        const uint32_t u = load_be32(next);
        if (u > 0xFFFF || icv_in_cjk_ext_a(u)) break;
        const uint16_t bytes = johap92_bmp_bytes[u];
        if (!johap92_plain_entry(u, bytes, stop_at_nul)) break;
        under = at[1];
        std::memcpy(at, &bytes, 2);
        last = at;
        at += 1 + ((0x7Fu - u) >> 31);  // 2 from U+0080 on: arithmetic, never a branch
    }
    // Within the room whatever the last code was; its own second byte stays.
    // Picked from a pair rather than by a branch, which text that mixes
    // one-byte and two-byte codes would mispredict on every other call.
    if (next != in) {
        const unsigned char keep[2] = {last[1], under};
        last[1] = keep[at == last + 1];
    }
    o = static_cast<size_t>(at - out);
    return static_cast<size_t>(next - in) / 4;
}

// Hands what a faster loop left to the reference, if anything is left: `i`
// characters of `chars` read, `o` bytes written.
inline KernelRun johap92_finish_with_reference(const unsigned char* in, size_t chars, unsigned char* out,
                                               size_t room, bool stop_at_nul, size_t i, size_t o) {
    if (i == chars) return {4 * i, o};
    const KernelRun rest =
        ucs4be_johap92_reference(in + 4 * i, 4 * (chars - i), out + o, room - o, stop_at_nul);
    return {4 * i + rest.in_bytes, o + rest.out_bytes, rest.end};
}

// The kernel for a few characters, which a conversion call runs inline: a
// vector block would take longer to give its result than a few characters
// take one by one through the index.
inline KernelRun ucs4be_johap92_short(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                      bool stop_at_nul) {
    const size_t chars = len / 4;
    size_t o = 0;
    const size_t i = johap92_two_byte_stores(in, chars, out, room, stop_at_nul, o);
    // Stopped before the room or the input ran short: at a character the
    // general step decides, which the reference would stop at too.
    if (i < chars && i < room / 2) return {4 * i, o};
    return johap92_finish_with_reference(in, chars, out, room, stop_at_nul, i, o);
}

// Runs shorter than this take the short kernel.
inline constexpr size_t kJohap92ShortRun = 16;

// A character of the BMP that the UCS-4 reader reads as it is (no mark, no
// illegal value) and that has no Johab code under any flags: the general
// step would count it and drop it or write the replacement, and nothing
// else, when no escape, transliteration or stop is asked for.
inline bool johap92_without_code(uint32_t u) {
    return u >= 0x80 && u <= 0xFFFF && johap92_bmp_bytes[u] == 0 && u != 0xFEFF && !ucs4_is_illegal(u);
}

}  // namespace icv

#endif

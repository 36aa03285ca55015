// Source values that earlier calls consumed but did not decide: an escape
// sequence left open (restore_buf) or a composition left open (comp_buf).
// They came first in the input, so the loop reads them, in order, before the
// caller's bytes, and a text cut into calls is read as one call reads it.
//
// A call leaves an attempt open only when the attempt reaches the end of its
// input, so the open attempt starts at the first undecided value and covers
// every value after it: at most one of the two buffers holds values.
#ifndef ICV_CARRIED_VALUES_H
#define ICV_CARRIED_VALUES_H

#include <cstring>

#include "encodings/encoding_common.h"

namespace icv {

struct Carried {
    uint32_t* values;
    size_t* len;
};

inline Carried carried_values(conv_state* st) {
    if (st->comp_buf_len != 0) return {st->comp_buf, &st->comp_buf_len};
    return {st->restore_buf, &st->restore_len};
}

// The first `n` carried values were decided.
inline void drop_carried(conv_state* st, size_t n) {
    if (n == 0) return;
    const Carried c = carried_values(st);
    ICV_ASSERT(n <= *c.len);
    std::memmove(c.values, c.values + n, (*c.len - n) * sizeof c.values[0]);
    *c.len -= n;
}

// An attempt that the end of the input left open: its values, which begin
// with every value carried so far, are now the carried values, in `buf`.
inline void keep_open(conv_state* st, uint32_t* buf, size_t* len, const uint32_t* values, size_t n) {
    st->comp_buf_len = 0;
    st->restore_len = 0;
    std::memcpy(buf, values, n * sizeof values[0]);
    *len = n;
}

// Where an attempt reads: the carried values first, then the caller's bytes.
struct Cursor {
    const uint32_t* carried;
    size_t carried_left;
    const unsigned char* in;
    size_t in_left;
    size_t carried_taken;  // carried values accepted so far
    size_t bytes_taken;    // input bytes accepted so far

    bool at_end() const { return carried_left == 0 && in_left == 0; }
};

inline Cursor cursor_at(conv_state* st, const unsigned char* in, size_t left) {
    const Carried c = carried_values(st);
    return {c.values, *c.len, in, left, 0, 0};
}

// One value at a cursor: a carried value (always a character, no bytes), or
// what the source's reader made of the next bytes (it may set `status`).
struct CursorRead {
    uint32_t inc;
    int n;
    bool carried;
};

template <class Slots>
CursorRead read_at(conv_state* st, const Slots& s, const Cursor& c) {
    if (c.carried_left != 0) return {c.carried[0], 0, true};
    uint32_t inc = ICV_NO_CHAR;
    const int n = s.read(st, c.in, c.in_left, &inc);
    return {inc, n, false};
}

// A read that gave no character to go on with: a status, no character, or
// no progress.
inline bool interrupted(const conv_state* st, const CursorRead& r) {
    return !r.carried && (st->status != 0 || r.inc == ICV_NO_CHAR || r.n <= 0);
}

inline void accept(Cursor& c, const CursorRead& r) {
    if (r.carried) {
        ++c.carried;
        --c.carried_left;
        ++c.carried_taken;
        return;
    }
    c.in += r.n;
    c.in_left -= static_cast<size_t>(r.n);
    c.bytes_taken += static_cast<size_t>(r.n);
}

}  // namespace icv

#endif

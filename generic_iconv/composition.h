// Composition: a sequence of source characters that an entry of the state's
// table names is read as the one source inc the entry gives. (Decomposition,
// its counterpart on output, is part of the output step.)
#ifndef ICV_COMPOSITION_H
#define ICV_COMPOSITION_H

#include <cerrno>
#include <cstring>

#include "encodings/encoding_common.h"
#include "generic_iconv/carried_values.h"

namespace icv {

inline constexpr size_t kCompositionMax = sizeof(conv_state::comp_buf) / sizeof(conv_state::comp_buf[0]);

// The first entry whose sequence begins with the buf_len values of inc.
inline const comp_entry* compose_match(const uint32_t* inc, size_t buf_len, const comp_entry* table,
                                       size_t comp_len) {
    ICV_ASSERT(buf_len && comp_len && inc);
    for (size_t i = 0; i < comp_len; ++i) {
        const comp_entry& e = table[i];
        if (e.seq_len >= buf_len && e.seq_len <= kCompositionMax && std::memcmp(e.seq, inc, buf_len * 4) == 0)
            return &e;
    }
    return nullptr;
}

// What a composing read gives. A character: `inc` (with `status` as a plain
// read of it left it), covering `carried` carried values and `consumed`
// input bytes, which the loop takes only once the character is written. Or
// an attempt left open by the end of the input: its values are carried now,
// `consumed` bytes are taken, and `status` is EINVAL when the end was a
// character cut in two.
struct Composed {
    bool open;
    uint32_t inc;
    int consumed;
    size_t carried;
};

// One composing read at the input, after the carried values.
template <class Slots>
Composed compose_read(conv_state* st, const Slots& s, bool string_mode, const unsigned char* pos,
                      size_t left) {
    Cursor cur = cursor_at(st, pos, left);
    const CursorRead first = read_at(st, s, cur);
    if (interrupted(st, first)) {  // a plain read's own result
        if (first.n > 0 && static_cast<size_t>(first.n) == left) s.save_source(st);
        return {false, first.inc, first.n, 0};
    }
    accept(cur, first);
    uint32_t seq[kCompositionMax] = {first.inc};
    size_t len = 1;
    for (;;) {
        const comp_entry* e = compose_match(seq, len, st->comp_table, st->comp_table_len);
        if (e == nullptr) break;
        if (e->seq_len == len)
            return {false, e->composite, static_cast<int>(cur.bytes_taken), cur.carried_taken};
        if (cur.at_end()) {  // the input ends inside a possible sequence: keep it open
            keep_open(st, st->comp_buf, &st->comp_buf_len, seq, len);
            s.save_source(st);
            return {true, ICV_NO_CHAR, static_cast<int>(cur.bytes_taken), cur.carried_taken};
        }
        const CursorRead next = read_at(st, s, cur);
        if (!next.carried && st->status == EINVAL && !string_mode) {
            // A character cut at the end of the input: its rest comes with
            // the next call, so the sequence stays open up to the cut.
            keep_open(st, st->comp_buf, &st->comp_buf_len, seq, len);
            s.save_source(st);
            return {true, ICV_NO_CHAR, static_cast<int>(cur.bytes_taken), cur.carried_taken};
        }
        if (interrupted(st, next)) break;
        accept(cur, next);
        seq[len++] = next.inc;
    }
    // No entry fits, or a later character interrupted the attempt: the first
    // character stands alone, and what followed it is read again, in the
    // source's state from before the attempt.
    st->status = 0;
    s.restore_source(st);
    if (first.carried) return {false, first.inc, 0, 1};
    uint32_t inc = ICV_NO_CHAR;
    const int n = s.read(st, pos, left, &inc);
    return {false, inc, n, 0};
}

}  // namespace icv

#endif

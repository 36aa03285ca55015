// The output step: one character's target incs written as a unit, composite
// codes decomposed on the way; and pending source values written as ordinary
// characters.
#ifndef ICV_OUTPUT_STEP_H
#define ICV_OUTPUT_STEP_H

#include <cerrno>
#include <cstring>

#include "encodings/encoding_common.h"

namespace icv {

inline constexpr size_t kRawBytesMax = sizeof(conv_state::raw_bytes);
// Every escape of up to kRawBytesMax bytes fits whole: 6 incs a byte.
inline constexpr size_t kTargetIncCapacity = 6 * kRawBytesMax;
static_assert(kTargetIncCapacity >= 128, "at least the 128 incs an encoding may write");

// One character's target incs, as the output step writes them.
struct TargetIncs {
    uint32_t incs[kTargetIncCapacity];
    size_t len;  // bytes, 4 per inc
};

// The first entry that names `inc` as its composite, or null.
inline const comp_entry* find_composite(const conv_state* st, uint32_t inc) {
    for (size_t i = 0; i < st->comp_table_len; ++i)
        if (st->comp_table[i].composite == inc) return &st->comp_table[i];
    return nullptr;
}

template <class Slots>
bool write_one(conv_state* st, const Slots& s, uint32_t inc, unsigned char*& out, size_t& room) {
    const int w = s.write(st, inc, out, room);
    if (w <= 0 || static_cast<size_t>(w) > room) return false;
    out += w;
    room -= static_cast<size_t>(w);
    return true;
}

// The most bytes one character can take: every target inc decomposed into
// four values of at most four bytes. With at least this much room a
// character never meets E2BIG.
inline constexpr size_t kCharBytesMax = kTargetIncCapacity * 4 * 4;

// Writes one character's incs as a unit. Returns false when the call must end
// (E2BIG: nothing written, character not consumed); a write that fails for
// another reason drops the character and returns true. When the room is
// short, the bytes are staged first, so that a character that does not fit
// leaves nothing behind in the caller's buffer either.
template <class Slots>
bool output_step(conv_state* st, const Slots& s, const uint32_t* incs, size_t len, char** outbuf,
                 size_t* outbytesleft) {
    s.save_target(st);
    unsigned char staged[kCharBytesMax];
    const bool staging = *outbytesleft < sizeof staged;
    unsigned char* const begin = staging ? staged : reinterpret_cast<unsigned char*>(*outbuf);
    unsigned char* out = begin;
    size_t room = *outbytesleft;
    for (size_t i = 0, n = len / 4; i < n; ++i) {
        if (s.decomposing && incs[i] >= ICV_COMPOSITE_BASE) {
            const comp_entry* e = find_composite(st, incs[i]);
            if (e == nullptr) continue;  // an unknown composite writes nothing
            const size_t seq_len = e->seq_len < 4 ? e->seq_len : 4;
            for (size_t k = 0; k < seq_len; ++k)
                if (!write_one(st, s, e->seq[k], out, room)) goto rollback;
            continue;
        }
        if (!write_one(st, s, incs[i], out, room)) goto rollback;
    }
    if (staging) std::memcpy(*outbuf, staged, static_cast<size_t>(out - begin));
    *outbuf += out - begin;
    *outbytesleft = room;
    return true;
rollback:
    s.restore_target(st);
    return st->status != E2BIG;
}

// Converts pending source incs, which by construction all convert (escape
// characters, and the values of composition sequences, which a table must
// choose among characters the target converts).
template <class Slots>
size_t incs_to_incs(conv_state*, const Slots& s, const uint32_t* pending, size_t n, uint32_t* out) {
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s.direct != nullptr) {
            const int ret_len = s.direct(out + written, pending[i]);
            ICV_ASSERT(ret_len > 0);
            ++written;
            continue;
        }
        uint32_t ucs4[4];
        size_t ucs4_len = 0;
        int ret_len = s.to_ucs4(ucs4, &ucs4_len, pending[i]);
        ICV_ASSERT(ret_len > 0);
        ret_len = s.from_ucs4(out + written, ucs4, ucs4_len);
        ICV_ASSERT(ret_len > 0);
        written += static_cast<size_t>(ret_len) / 4;
    }
    return written;
}

// Writes consumed but unwritten source incs as ordinary characters, all or
// none. False: no room (E2BIG), and the values stay where they are.
template <class Slots>
bool write_pending(conv_state* st, const Slots& s, const uint32_t* pending, size_t n, char** outbuf,
                   size_t* outbytesleft) {
    TargetIncs out;
    if (s.same_encoding) {
        std::memcpy(out.incs, pending, n * 4);
        out.len = n * 4;
    } else {
        out.len = 4 * incs_to_incs(st, s, pending, n, out.incs);
    }
    return output_step(st, s, out.incs, out.len, outbuf, outbytesleft);
}

}  // namespace icv

#endif

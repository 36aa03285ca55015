// Hex restoration: "IL--XX" and "NI--XX" in the input written as the byte XX,
// a pre-step at the head of every iteration while a restore flag is set.
#ifndef ICV_RESTORATION_H
#define ICV_RESTORATION_H

#include <cerrno>

#include "encodings/encoding_common.h"
#include "generic_iconv/carried_values.h"
#include "generic_iconv/output_step.h"

namespace icv {

// Four prefix characters, two digits.
inline constexpr size_t kSequenceLength = 6;

enum class Restore { read_on, byte_written, end_call, fail_e2big };

// The byte that an escape's two hex digit characters spell.
inline unsigned char byte_from_hex_digits(const encoding_desc* from, uint32_t high, uint32_t low) {
    const int i0 = from->hex_to_int(high);
    const int i1 = from->hex_to_int(low);
    ICV_ASSERT(i0 != -1 && i1 != -1);
    return static_cast<unsigned char>(i0 * 16 + i1);
}

// Whether `n` values are the start of an escape sequence the flags restore.
inline bool begins_sequence(const encoding_desc* from, uint32_t flags, const uint32_t* values, size_t n) {
    const uint32_t* prefix = nullptr;
    if ((flags & BEH_UNHEX_NON_ID) && values[0] == from->non_id_prefix[0]) prefix = from->non_id_prefix;
    if ((flags & BEH_UNHEX_ILLEGAL) && values[0] == from->illegal_prefix[0]) prefix = from->illegal_prefix;
    if (prefix == nullptr) return false;
    for (size_t i = 1; i < n; ++i)
        if (i < 4 ? values[i] != prefix[i] : from->hex_to_int(values[i]) == -1) return false;
    return true;
}

// Looks for a sequence at the input, continuing from the values that earlier
// calls left carried.
//   read_on       the ordinary read step goes on at the input, `status` 0
//   byte_written  the byte is written and the input moved past the sequence
//   end_call      the input ended inside a sequence (kept open and consumed,
//                 or, for a character cut at the end, consumed up to the cut
//                 with `status` EINVAL), or the output room is used up
//   fail_e2big    carried values that broke off do not fit
template <class Slots>
Restore restore_prestep(conv_state* st, const Slots& s, uint32_t flags, bool string_mode, char** inbuf,
                        size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    const encoding_desc* from = st->from_enc;
    const auto consume_to = [&](const unsigned char* at, size_t left) {
        *inbuf = const_cast<char*>(reinterpret_cast<const char*>(at));
        *inbytesleft = left;
    };
    for (;;) {
        Cursor cur = cursor_at(st, reinterpret_cast<const unsigned char*>(*inbuf), *inbytesleft);
        const size_t carried = cur.carried_left;
        uint32_t seq[kSequenceLength];
        size_t i = 0;
        bool broke_off = false;
        while (i < kSequenceLength && !cur.at_end()) {
            const CursorRead r = read_at(st, s, cur);
            if (!r.carried && st->status == EINVAL && !string_mode) {
                // A character cut at the end of the input: the caller brings
                // its rest with the next call, so what was accepted stays
                // open and consumed, and the call ends at the cut.
                keep_open(st, st->restore_buf, &st->restore_len, seq, i);
                s.save_source(st);
                consume_to(cur.in, cur.in_left);
                return Restore::end_call;
            }
            seq[i] = r.inc;
            if (interrupted(st, r) || !begins_sequence(from, flags, seq, i + 1)) {
                broke_off = true;
                break;
            }
            accept(cur, r);
            ++i;
        }
        if (!broke_off && i == kSequenceLength) {
            **outbuf = static_cast<char>(byte_from_hex_digits(from, seq[4], seq[5]));
            ++*outbuf;
            --*outbytesleft;
            st->raw_byte_written = 1;
            drop_carried(st, cur.carried_taken);
            consume_to(cur.in, cur.in_left);
            return Restore::byte_written;
        }
        if (!broke_off) {  // the input ended inside a sequence: keep it for the next call
            ICV_ASSERT(cur.in_left == 0);
            keep_open(st, st->restore_buf, &st->restore_len, seq, i);
            consume_to(cur.in, 0);
            return Restore::end_call;
        }
        // Broken off. This call's characters are read again by the ordinary
        // read step, each from its own position.
        st->status = 0;
        s.restore_source(st);
        // A composing read takes carried values as they come, as one call
        // would have read them.
        if (carried == 0 || s.composing) return Restore::read_on;
        // What earlier calls consumed is handled as one call would have
        // handled it: the values up to the next one that could begin a
        // sequence are ordinary characters, written as a unit; the search
        // starts again at that value.
        size_t ordinary = 1;
        while (ordinary < carried &&
               !begins_sequence(from, flags, st->restore_buf + ordinary, carried - ordinary))
            ++ordinary;
        if (!write_pending(st, s, st->restore_buf, ordinary, outbuf, outbytesleft))
            return Restore::fail_e2big;
        drop_carried(st, ordinary);
        if (*outbytesleft == 0) return Restore::end_call;
    }
}

}  // namespace icv

#endif

// The conversion loop, written once as a template over how the encodings'
// slots are reached. `_generic_iconv` instantiates it with RuntimeSlots, which
// go through the state's descriptors; a module instantiates it with the
// DescriptorSlots of its own pair of encodings (module_binding.h), so the
// compiler sees through every slot and the per-character path has no
// indirect call. ConversionSlots states what the loop needs of either.
#ifndef ICV_CONVERSION_LOOP_H
#define ICV_CONVERSION_LOOP_H

#include <cerrno>
#include <concepts>
#include <cstring>

#include "encodings/encoding_common.h"
#include "encodings/escape_constants.h"

namespace icv {

// The engine's own copies: escapes always use these, never a descriptor's
// prefixes. The replacement character is the target descriptor's to give.
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = ICV_ILLEGAL_PREFIX;
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = ICV_NON_ID_PREFIX;
inline constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = ICV_NON_ID_CHARS;

inline constexpr size_t kRawBytesMax = sizeof(conv_state::raw_bytes);
// Every escape of up to kRawBytesMax bytes fits whole: 6 incs a byte.
inline constexpr size_t kTargetIncCapacity = 6 * kRawBytesMax;
static_assert(kTargetIncCapacity >= 128, "at least the 128 incs an encoding may write");
inline constexpr size_t kUcs4Capacity = 8;

// One character's target incs, as the output step writes them.
struct TargetIncs {
    uint32_t incs[kTargetIncCapacity];
    size_t len;  // bytes, 4 per inc
};

// What stays fixed for one call.
struct CallFlags {
    uint32_t flags;
    bool string_mode;
    bool restoring;
};

// What the loop needs of a Slots type: the four per-character slots, the
// snapshots of both sides' private data, the facts fixed for the whole call
// (same encoding, composing, decomposing, the direct converter) and, when
// kFastRuns is true, a kernel for runs of plain characters.
template <class S>
concept ConversionSlots = requires(const S& s, conv_state* st, const unsigned char* in, unsigned char* out,
                                   size_t n, uint32_t inc, uint32_t* incs, size_t* len,
                                   const uint32_t* ucs4) {
    { s.read(st, in, n, incs) } -> std::same_as<int>;
    { s.write(st, inc, out, n) } -> std::same_as<int>;
    { s.to_ucs4(incs, len, inc) } -> std::same_as<int>;
    { s.from_ucs4(incs, ucs4, n) } -> std::same_as<int>;
    s.save_source(st);
    s.restore_source(st);
    s.save_target(st);
    s.restore_target(st);
    { s.same_encoding } -> std::convertible_to<bool>;
    { s.composing } -> std::convertible_to<bool>;
    { s.decomposing } -> std::convertible_to<bool>;
    { s.direct } -> std::convertible_to<inc_to_inc_func>;
    {std::bool_constant<S::kFastRuns>{}};
}
&&(!S::kFastRuns || requires(const S& s, conv_state* st, bool string_mode, char** buf, size_t* left) {
    { s.fast_run(st, string_mode, buf, left, buf, left) } -> std::same_as<bool>;
});

// Slots reached through the state's descriptors, resolved once per call.
struct RuntimeSlots {
    using ReadFn = int (*)(conv_state*, const unsigned char*, size_t, uint32_t*);
    using WriteFn = int (*)(conv_state*, uint32_t, unsigned char*, size_t);
    using UdataFn = void (*)(void*);

    ReadFn read_fn;
    WriteFn write_fn;
    int (*to_ucs4_fn)(uint32_t*, size_t*, uint32_t);
    int (*from_ucs4_fn)(uint32_t*, const uint32_t*, size_t);
    UdataFn save_from, restore_from, save_to, restore_to;
    inc_to_inc_func direct;
    bool same_encoding, composing, decomposing;
    static constexpr bool kFastRuns = false;

    explicit RuntimeSlots(const conv_state* st)
        : read_fn(st->from_wchar ? st->from_enc->read_wchar : st->from_enc->read_char),
          write_fn(st->to_wchar ? st->to_enc->output_wchar : st->to_enc->output_char),
          to_ucs4_fn(st->from_enc->inc_to_ucs4),
          from_ucs4_fn(st->to_enc->ucs4_to_inc),
          save_from(st->from_enc->save_udata),
          restore_from(st->from_enc->restore_udata),
          save_to(st->to_enc->save_udata),
          restore_to(st->to_enc->restore_udata),
          direct(st->inc_to_inc),
          same_encoding(st->from_enc == st->to_enc),
          composing(st->comp_table != nullptr && st->comp_mode == 0),
          decomposing(st->comp_table != nullptr && st->comp_mode == 1) {}

    int read(conv_state* st, const unsigned char* in, size_t left, uint32_t* inc) const {
        return read_fn(st, in, left, inc);
    }
    int write(conv_state* st, uint32_t inc, unsigned char* out, size_t left) const {
        return write_fn(st, inc, out, left);
    }
    int to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) const { return to_ucs4_fn(ucs4, len, inc); }
    int from_ucs4(uint32_t* inc, const uint32_t* ucs4, size_t len) const {
        return from_ucs4_fn(inc, ucs4, len);
    }
    void save_source(conv_state* st) const {
        if (save_from) save_from(st->from_enc_udata);
    }
    void restore_source(conv_state* st) const {
        if (restore_from) restore_from(st->from_enc_udata);
    }
    void save_target(conv_state* st) const {
        if (save_to) save_to(st->to_enc_udata);
    }
    void restore_target(conv_state* st) const {
        if (restore_to) restore_to(st->to_enc_udata);
    }
};

// ---- Output step ---------------------------------------------------------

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

// ---- Pending values (restoration, composition, flush) -------------------

// Converts pending source incs, which by construction all convert.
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

// ---- Escapes ---------------------------------------------------------------

// The bytes an escape stands for: a reader's raw copy, else the character's input.
inline size_t escape_source(const conv_state* st, const unsigned char* pos, int consumed,
                            const unsigned char** bytes) {
    if (st->raw_len != 0) {
        *bytes = st->raw_bytes;
        return st->raw_len < kRawBytesMax ? st->raw_len : kRawBytesMax;
    }
    *bytes = pos;
    if (consumed <= 0) return 0;
    return static_cast<size_t>(consumed) < kRawBytesMax ? static_cast<size_t>(consumed) : kRawBytesMax;
}

// prefix, two upper-case digits, for every byte; returns the byte length of the incs.
template <class Slots>
size_t replace_with_hex_string(const Slots& s, const uint32_t* prefix, const unsigned char* bytes, size_t n,
                               uint32_t* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    uint32_t prefix_incs[4];
    for (size_t i = 0; i < 4; ++i) {
        const int len = s.from_ucs4(&prefix_incs[i], &prefix[i], 4);
        ICV_ASSERT(len == sizeof(unsigned));
    }
    for (size_t b = 0; b < n; ++b, out += 6) {
        std::memcpy(out, prefix_incs, sizeof prefix_incs);
        const uint32_t high = static_cast<unsigned char>(kDigits[bytes[b] / 16]);
        const uint32_t low = static_cast<unsigned char>(kDigits[bytes[b] % 16]);
        int len = s.from_ucs4(&out[4], &high, 4);
        ICV_ASSERT(len == sizeof(unsigned));
        len = s.from_ucs4(&out[5], &low, 4);
        ICV_ASSERT(len == sizeof(unsigned));
    }
    return 24 * n;
}

// ---- Invalid input and characters without an identical target -----------

// How many of the target's replacement values one character's buffer takes.
inline size_t replacement_values(const encoding_desc* to) {
    const size_t n = to->non_id_chars_len / 4;
    return n < kTargetIncCapacity ? n : kTargetIncCapacity;
}

// An illegal character: drop, replace or escape it as the flags say, filling
// `out`. False when no behaviour handles it and the call must end.
template <class Slots>
bool handle_illegal(conv_state* st, const Slots& s, uint32_t flags, const unsigned char* pos, int consumed,
                    TargetIncs& out) {
    if (flags & BEH_DISCARD_ILLEGAL) {
        out.len = 0;
    } else if (flags & BEH_REPLACE_INVALID) {
        const encoding_desc* to = st->to_enc;
        const size_t n = replacement_values(to);
        for (size_t i = 0; i < n; ++i) {
            out.incs[i] = to->non_id_chars[i];  // what stands if the target cannot convert it
            s.from_ucs4(&out.incs[i], &to->non_id_chars[i], 4);
        }
        out.len = 4 * n;
    } else if (flags & BEH_HEX_ILLEGAL) {
        const unsigned char* bytes;
        const size_t n = escape_source(st, pos, consumed, &bytes);
        out.len = replace_with_hex_string(s, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, bytes, n, out.incs);
    } else {
        return false;
    }
    st->status = 0;
    return true;
}

// The plug-in's answer converted to target incs. False: fall back to the
// default replacement. The plug-in is outside code, so its reported length is
// checked against what it may write before anything is read.
template <class Slots>
bool transliterate(const conv_state* st, const Slots& s, const uint32_t* ucs4, size_t ucs4_len,
                   TargetIncs& out) {
    constexpr size_t kAnswerMax = 8;
    uint32_t answer[4 * kAnswerMax];  // slack for a plug-in that overruns its 8 values
    size_t answer_len = SIZE_MAX;
    if (st->translit_fn(answer, &answer_len, ucs4, ucs4_len) == 0) return false;
    if (answer_len > kAnswerMax * 4 || answer_len % 4 != 0) return false;
    size_t read = 0, remaining = answer_len, written = 0;
    while (remaining != 0) {
        const int r = s.from_ucs4(&out.incs[written], &answer[read / 4], remaining);
        if (r <= 0 || static_cast<size_t>(r) > remaining) return false;
        read += static_cast<size_t>(r) & ~size_t{3};
        remaining -= static_cast<size_t>(r);
        ++written;
    }
    out.len = 4 * written;
    return true;
}

template <class Slots>
void handle_non_identical(conv_state* st, const Slots& s, uint32_t flags, const uint32_t* ucs4,
                          size_t ucs4_len, const unsigned char* pos, int consumed, TargetIncs& out) {
    ++st->non_id_count;
    if (flags & BEH_DISCARD_NON_ID) {
        out.len = 0;
        return;
    }
    if (flags & BEH_HEX_NON_ID) {
        const unsigned char* bytes;
        const size_t n = escape_source(st, pos, consumed, &bytes);
        out.len = replace_with_hex_string(s, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, bytes, n, out.incs);
        return;
    }
    if ((flags & BEH_TRANSLIT) && st->translit_fn != nullptr && ucs4_len != 0 &&
        transliterate(st, s, ucs4, ucs4_len, out))
        return;
    const encoding_desc* to = st->to_enc;
    out.len = 4 * replacement_values(to);
    std::memcpy(out.incs, to->non_id_chars, out.len);
}

// ---- Hex restoration -------------------------------------------------------

enum class Restore { read_on, byte_written, end_call, fail_e2big };

inline unsigned char toDecml(const encoding_desc* from, uint32_t high, uint32_t low) {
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

// Looks for "IL--XX" / "NI--XX" at the input, continuing a sequence carried
// over from earlier calls in restore_buf.
template <class Slots>
Restore restore_prestep(conv_state* st, const Slots& s, uint32_t flags, bool string_mode, char** inbuf,
                        size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    const encoding_desc* from = st->from_enc;
    const auto consume_to = [&](const unsigned char* at, size_t left) {
        *inbuf = const_cast<char*>(reinterpret_cast<const char*>(at));
        *inbytesleft = left;
    };
    for (;;) {
        const size_t carried = st->restore_len;
        size_t i = carried;
        auto* src = reinterpret_cast<const unsigned char*>(*inbuf);
        size_t src_len = *inbytesleft;
        bool broke_off = false;
        while (i < 6 && src_len != 0) {
            uint32_t inc = ICV_NO_CHAR;
            const int n = s.read(st, src, src_len, &inc);
            st->restore_buf[st->restore_len] = inc;
            if (st->status == EINVAL && !string_mode) {
                // A character cut at the end of the input: the caller brings
                // its rest with the next call, so what was accepted stays
                // pending and consumed, and the call ends at the cut.
                consume_to(src, src_len);
                return Restore::end_call;
            }
            if (st->status != 0 || n <= 0) {
                broke_off = true;
                break;
            }
            if (!begins_sequence(from, flags, st->restore_buf, i + 1)) {
                broke_off = true;
                break;
            }
            src += n;
            src_len -= static_cast<size_t>(n);
            ++i;
            ++st->restore_len;
        }
        if (!broke_off && i == 6) {
            **outbuf = static_cast<char>(toDecml(from, st->restore_buf[4], st->restore_buf[5]));
            ++*outbuf;
            --*outbytesleft;
            st->raw_byte_written = 1;
            consume_to(src, src_len);
            st->restore_len = 0;
            return Restore::byte_written;
        }
        if (!broke_off) {  // the input ended inside a sequence: keep it for the next call
            ICV_ASSERT(src_len == 0);
            consume_to(src, 0);
            return Restore::end_call;
        }
        // Broken off. This call's characters are read again by the ordinary
        // read step, each from its own position.
        st->restore_len = carried;
        st->status = 0;
        s.restore_source(st);
        if (carried == 0) return Restore::read_on;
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
        std::memmove(st->restore_buf, st->restore_buf + ordinary,
                     (carried - ordinary) * sizeof st->restore_buf[0]);
        st->restore_len = carried - ordinary;
        if (*outbytesleft == 0) return Restore::end_call;
    }
}

// ---- Composition -----------------------------------------------------------

// The first entry whose sequence begins with the buf_len values of inc.
inline const comp_entry* compose_match(const uint32_t* inc, size_t buf_len, const comp_entry* table,
                                       size_t comp_len) {
    ICV_ASSERT(buf_len && comp_len && inc);
    for (size_t i = 0; i < comp_len; ++i) {
        const comp_entry& e = table[i];
        if (e.seq_len >= buf_len && e.seq_len <= 4 && std::memcmp(e.seq, inc, buf_len * 4) == 0) return &e;
    }
    return nullptr;
}

enum class Compose { ready, carried_unmatched };

// One composing read. `carried_unmatched`: values that earlier calls left in
// comp_buf begin no entry together with what follows; the caller writes them
// out and reads again.
template <class Slots>
Compose compose_read(conv_state* st, const Slots& s, bool string_mode, const unsigned char* pos, size_t left,
                     uint32_t* inc, int* consumed) {
    const size_t carried = st->comp_buf_len;
    const unsigned char* p = pos;
    size_t r = left;
    for (bool first = true;; first = false) {
        uint32_t next = ICV_NO_CHAR;
        const int n = s.read(st, p, r, &next);
        const bool interrupted = st->status != 0 || next == ICV_NO_CHAR || n <= 0;
        if (first && interrupted) {
            const bool final_error = st->status == EILSEQ || (st->status == EINVAL && string_mode);
            if (carried != 0 && final_error) {  // the carried values end before this character
                st->status = 0;
                return Compose::carried_unmatched;
            }
            if (n > 0 && static_cast<size_t>(n) == left) s.save_source(st);
            *inc = next;
            *consumed = n;
            return Compose::ready;
        }
        if (interrupted) break;
        p += n;
        r -= static_cast<size_t>(n);
        st->comp_buf[st->comp_buf_len++] = next;
        const comp_entry* e =
            compose_match(st->comp_buf, st->comp_buf_len, st->comp_table, st->comp_table_len);
        if (e == nullptr) break;
        if (e->seq_len == st->comp_buf_len) {
            st->comp_buf_len = 0;
            *inc = e->composite;
            *consumed = static_cast<int>(p - pos);
            return Compose::ready;
        }
        if (r == 0) {  // the input ends inside a possible sequence: keep it pending
            s.save_source(st);
            *inc = ICV_NO_CHAR;
            *consumed = static_cast<int>(left);
            return Compose::ready;
        }
    }
    // No entry fits, or a later character interrupted the attempt: the first
    // character stands alone, and what followed it is read again.
    st->status = 0;
    if (carried != 0) {
        st->comp_buf_len = carried;  // only what earlier calls left; the rest is read again
        return Compose::carried_unmatched;
    }
    st->comp_buf_len = 0;
    s.restore_source(st);
    *consumed = s.read(st, pos, left, inc);
    return Compose::ready;
}

// ---- The loop --------------------------------------------------------------

enum class Step { next, exit, fail_e2big };

inline void advance(conv_state* st, char** inbuf, size_t* inbytesleft, size_t consumed, bool character) {
    if (character) st->raw_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
}

// The conversion step: target incs for a character, or the end of the call.
template <class Slots>
bool convert_char(conv_state* st, const Slots& s, uint32_t flags, uint32_t inc, const unsigned char* pos,
                  int consumed, TargetIncs& out) {
    if (s.same_encoding) {
        out.incs[0] = inc;
        out.len = 4;
        return true;
    }
    uint32_t ucs4[kUcs4Capacity];
    size_t ucs4_len = 0;
    if (s.direct != nullptr) {
        const int r = s.direct(out.incs, inc);
        if (r > 0 || r < -1) {
            out.len = 4;
            return true;
        }
        if (r == 0) {
            if (s.to_ucs4(ucs4, &ucs4_len, inc) <= 0) ucs4_len = 0;
            handle_non_identical(st, s, flags, ucs4, ucs4_len, pos, consumed, out);
            return true;
        }
    } else if (s.to_ucs4(ucs4, &ucs4_len, inc) > 0) {
        const int r = s.from_ucs4(out.incs, ucs4, ucs4_len);
        if (r > 0) {
            out.len = static_cast<size_t>(r);
            return true;
        }
        handle_non_identical(st, s, flags, ucs4, ucs4_len, pos, consumed, out);
        return true;
    }
    // An inc that is no valid character.
    if (handle_illegal(st, s, flags, pos, consumed, out)) return true;
    st->status = EILSEQ;
    return false;
}

// One source character: read, convert, write, advance.
template <class Slots>
Step step(conv_state* st, const Slots& s, const CallFlags& call, char** inbuf, size_t* inbytesleft,
          char** outbuf, size_t* outbytesleft) {
    s.save_source(st);
    if (call.restoring) {
        switch (
            restore_prestep(st, s, call.flags, call.string_mode, inbuf, inbytesleft, outbuf, outbytesleft)) {
            case Restore::read_on: break;
            case Restore::byte_written: return Step::next;
            case Restore::end_call: return Step::exit;
            case Restore::fail_e2big: return Step::fail_e2big;
        }
    }
    const auto* pos = reinterpret_cast<const unsigned char*>(*inbuf);
    uint32_t inc = ICV_NO_CHAR;
    int consumed;
    if (s.composing) {
        while (compose_read(st, s, call.string_mode, pos, *inbytesleft, &inc, &consumed) ==
               Compose::carried_unmatched) {
            if (!write_pending(st, s, st->comp_buf, st->comp_buf_len, outbuf, outbytesleft))
                return Step::exit;
            st->comp_buf_len = 0;
            s.restore_source(st);
        }
    } else {
        consumed = s.read(st, pos, *inbytesleft, &inc);
    }

    TargetIncs out;
    if (st->status != 0) {
        const int reader_status = st->status;
        if (reader_status != EILSEQ && !(reader_status == EINVAL && call.string_mode)) return Step::exit;
        if (!handle_illegal(st, s, call.flags, pos, consumed, out)) return Step::exit;
        if (!output_step(st, s, out.incs, out.len, outbuf, outbytesleft)) return Step::exit;
        size_t used = consumed > 0 ? static_cast<size_t>(consumed) : 0;
        if (reader_status == EINVAL) {  // an incomplete last character takes the rest with it
            ICV_ASSERT(st->via_iconvstr);
            used = *inbytesleft;
        }
        advance(st, inbuf, inbytesleft, used, true);
        return Step::next;
    }
    if (inc == 0) {
        if (call.string_mode) {
            if (!(call.flags & BEH_SKIP_NUL)) return Step::exit;  // the string ends here
            out.len = 0;
        } else {
            out.incs[0] = 0;
            out.len = 4;
        }
    } else if (inc == ICV_NO_CHAR) {
        advance(st, inbuf, inbytesleft, static_cast<size_t>(consumed), false);
        return Step::next;
    } else if (!convert_char(st, s, call.flags, inc, pos, consumed, out)) {
        return Step::exit;
    }
    if (!output_step(st, s, out.incs, out.len, outbuf, outbytesleft)) return Step::exit;
    advance(st, inbuf, inbytesleft, static_cast<size_t>(consumed), true);
    return Step::next;
}

template <class Slots>
size_t finish(conv_state* st, const Slots& s, size_t inbytesleft, size_t outbytesleft) {
    if (st->status != 0) {
        s.restore_source(st);
        errno = st->status;
        return static_cast<size_t>(-1);
    }
    if (inbytesleft != 0 && outbytesleft == 0) {
        st->status = E2BIG;
        errno = E2BIG;
        return static_cast<size_t>(-1);
    }
    return st->non_id_count;
}

// A conversion call with a non-null input pointer.
template <ConversionSlots Slots>
size_t convert(conv_state* st, const Slots& s, char** inbuf, size_t* inbytesleft, char** outbuf,
               size_t* outbytesleft) {
    st->non_id_count = 0;
    st->status = 0;
    errno = 0;
    if (*inbytesleft == 0 || *outbytesleft == 0) return finish(st, s, *inbytesleft, *outbytesleft);

    const CallFlags call{st->flags, st->via_iconvstr != 0,
                         (st->flags & (BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID)) != 0};
    // Restoration was switched off with a sequence pending: those characters
    // came first in the input, so they are written first.
    if (st->restore_len != 0 && !call.restoring) {
        if (!write_pending(st, s, st->restore_buf, st->restore_len, outbuf, outbytesleft)) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        st->restore_len = 0;
        if (*outbytesleft == 0) return finish(st, s, *inbytesleft, *outbytesleft);
    }
    [[maybe_unused]] const bool fast_runs = !call.restoring && !s.composing;
    for (;;) {
        if constexpr (Slots::kFastRuns) {
            // The bound kernel converts the run of plain characters it knows
            // and stops where the general step below must decide.
            if (fast_runs && s.fast_run(st, call.string_mode, inbuf, inbytesleft, outbuf, outbytesleft)) {
                st->raw_len = 0;
                if (*inbytesleft == 0 || *outbytesleft == 0) break;
            }
        }
        const Step r = step(st, s, call, inbuf, inbytesleft, outbuf, outbytesleft);
        if (r == Step::exit) break;
        if (r == Step::fail_e2big) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        if (*inbytesleft == 0 || *outbytesleft == 0) break;
    }
    return finish(st, s, *inbytesleft, *outbytesleft);
}

}  // namespace icv

#endif

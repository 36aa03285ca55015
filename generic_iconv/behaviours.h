// What the loop writes in place of a character it cannot convert: invalid
// input dropped, replaced or escaped; a character without an identical
// target dropped, escaped, transliterated or replaced. Each fills one
// character's target incs for the output step.
#ifndef ICV_BEHAVIOURS_H
#define ICV_BEHAVIOURS_H

#include <cstring>

#include "encodings/encoding_common.h"
#include "encodings/escape_constants.h"
#include "generic_iconv/output_step.h"

namespace icv {

// The engine's own copies: escapes always use these, never a descriptor's
// prefixes. The replacement character is the target descriptor's to give.
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = ICV_ILLEGAL_PREFIX;
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = ICV_NON_ID_PREFIX;
inline constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = ICV_NON_ID_CHARS;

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

// ---- Invalid input ----------------------------------------------------------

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

// ---- Characters without an identical target --------------------------------

// The plug-in's answer converted to target incs. False: fall back to the
// default replacement. The plug-in is outside code, so its reported length is
// checked against what it may write before anything is read.
//
// Here ucs4_to_inc's result is read as the UCS-4 bytes it consumed (the read
// position moves by it), while the conversion step reads the same result as
// the bytes of target incs it wrote; an encoding whose function converts one
// value into one inc returns 4 and means both.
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
        const int consumed = s.from_ucs4(&out.incs[written], &answer[read / 4], remaining);
        if (consumed <= 0 || static_cast<size_t>(consumed) > remaining) return false;
        read += static_cast<size_t>(consumed) & ~size_t{3};
        remaining -= static_cast<size_t>(consumed);
        ++written;
    }
    out.len = 4 * written;
    return true;
}

// A character without an identical target: counted, and dropped, escaped,
// transliterated or replaced as the flags say, filling `out`. False when
// BEH_STOP_NON_ID ends the call in place of the replacement; the character
// is then not converted (the step takes back its count, as for a character
// whose output does not fit).
template <class Slots>
bool handle_non_identical(conv_state* st, const Slots& s, uint32_t flags, const uint32_t* ucs4,
                          size_t ucs4_len, const unsigned char* pos, int consumed, TargetIncs& out) {
    ++st->non_id_count;
    if (flags & BEH_DISCARD_NON_ID) {
        out.len = 0;
        return true;
    }
    if (flags & BEH_HEX_NON_ID) {
        const unsigned char* bytes;
        const size_t n = escape_source(st, pos, consumed, &bytes);
        out.len = replace_with_hex_string(s, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, bytes, n, out.incs);
        return true;
    }
    if ((flags & BEH_TRANSLIT) && st->translit_fn != nullptr && ucs4_len != 0 &&
        transliterate(st, s, ucs4, ucs4_len, out))
        return true;
    if (flags & BEH_STOP_NON_ID) return false;
    const encoding_desc* to = st->to_enc;
    out.len = 4 * replacement_values(to);
    std::memcpy(out.incs, to->non_id_chars, out.len);
    return true;
}

}  // namespace icv

#endif

// UTF-8: one to four bytes a character, the inc is the UCS value.
//
// The reader is strict: overlong forms, encoded surrogates, values above
// U+10FFFF, the bytes C0, C1, F5..FF and stray continuation bytes are
// illegal, and an illegal sequence is as long as its maximal subpart (the
// longest start of a well-formed sequence, at least one byte), so that a
// replacement or an escape stands for the same bytes as in other converters.
// A byte-order mark at the very start of the input is dropped.
//
// The descriptor and the per-character functions are defined here so that a
// module that binds this encoding at compile time sees through every slot;
// the private-data allocation lives in UTF-8.cpp.
#ifndef ICV_UTF_8_H
#define ICV_UTF_8_H

#include <cerrno>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/escape_constants.h"
#include "encodings/ucs_common.h"

// Private data: whether the next character read is the first of the input,
// where a byte-order mark is dropped, and its snapshot for a reread.
struct utf8_udata {
    unsigned char at_start;
    unsigned char saved_at_start;
};

int init_utf8_udata(void** udata);

inline void save_utf8_udata(void* udata) {
    auto* ud = static_cast<utf8_udata*>(udata);
    ud->saved_at_start = ud->at_start;
}

inline void restore_utf8_udata(void* udata) {
    auto* ud = static_cast<utf8_udata*>(udata);
    ud->at_start = ud->saved_at_start;
}

// The range the second byte must lie in after lead byte b (0xC2..0xF4);
// the narrower ranges are what excludes overlong forms, surrogates and
// values above U+10FFFF.
struct utf8_second_range {
    unsigned char low, high;
};

constexpr utf8_second_range utf8_second_byte_range(unsigned char b) {
    if (b == 0xE0) return {0xA0, 0xBF};
    if (b == 0xED) return {0x80, 0x9F};
    if (b == 0xF0) return {0x90, 0xBF};
    if (b == 0xF4) return {0x80, 0x8F};
    return {0x80, 0xBF};
}

// Bytes of the sequence that lead byte b begins; 0 for a byte that begins none.
constexpr size_t utf8_sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 0;
}

inline constexpr unsigned char UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

// Measures the sequence at `in`: its length with the value in `*value`, or
// the length of its maximal subpart with `*illegal` set; 0 when the input
// ends inside a sequence that could still be well formed.
inline size_t utf8_measure(const unsigned char* in, size_t in_left, uint32_t* value, bool* illegal) {
    const unsigned char b0 = in[0];
    const size_t len = utf8_sequence_length(b0);
    *illegal = false;
    if (len == 1) {
        *value = b0;
        return 1;
    }
    if (len == 0) {
        *illegal = true;
        return 1;
    }
    uint32_t v = b0 & (0x7Fu >> len);
    for (size_t i = 1; i < len; ++i) {
        if (i == in_left) return 0;
        const unsigned char b = in[i];
        const utf8_second_range r = i == 1 ? utf8_second_byte_range(b0) : utf8_second_range{0x80, 0xBF};
        if (b < r.low || b > r.high) {
            *illegal = true;
            return i;
        }
        v = v << 6 | (b & 0x3Fu);
    }
    *value = v;
    return len;
}

inline int read_utf8_char(conv_state* st, const unsigned char* in, size_t in_left, uint32_t* inc) {
    ICV_ASSERT(st != NULL && in != NULL && in_left != 0);
    uint32_t v = 0;
    bool illegal = false;
    const size_t len = utf8_measure(in, in_left, &v, &illegal);
    if (len == 0) {
        st->status = EINVAL;
        return 0;
    }
    auto* ud = static_cast<utf8_udata*>(st->from_enc_udata);
    const bool first = ud->at_start != 0;
    ud->at_start = 0;
    if (illegal) {
        st->status = EILSEQ;
        return static_cast<int>(len);
    }
    if (first && v == 0xFEFF) {
        *inc = ICV_NO_CHAR;
        return 3;
    }
    if (st->status == 0) *inc = v;
    return static_cast<int>(len);
}

// Bytes of the shortest form of v; 0 for a value UTF-8 cannot carry.
constexpr size_t utf8_encoded_length(uint32_t v) {
    if (v < 0x80) return 1;
    if (v < 0x800) return 2;
    if (v < 0x10000) return v >= 0xD800 && v <= 0xDFFF ? 0 : 3;
    if (v <= 0x10FFFF) return 4;
    return 0;
}

// Writes the n-byte shortest form of v (n from utf8_encoded_length).
inline void utf8_store(uint32_t v, size_t n, unsigned char* out) {
    switch (n) {
        case 1: out[0] = static_cast<unsigned char>(v); return;
        case 2:
            out[0] = static_cast<unsigned char>(0xC0 | v >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            return;
        case 3:
            out[0] = static_cast<unsigned char>(0xE0 | v >> 12);
            out[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            return;
        default:
            out[0] = static_cast<unsigned char>(0xF0 | v >> 18);
            out[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            return;
    }
}

// A value that UTF-8 cannot carry never reaches the writer through the
// engine (utf8_ucs4_to_inc refuses it); written directly, it writes nothing.
inline int output_utf8_char(conv_state* st, uint32_t inc, unsigned char* out, size_t out_left) {
    const size_t n = utf8_encoded_length(inc);
    if (n == 0) return 0;
    if (out_left < n) {
        st->status = E2BIG;
        return 0;
    }
    utf8_store(inc, n, out);
    return static_cast<int>(n);
}

// Every Unicode scalar value has an identical UTF-8 target; surrogates and
// values above U+10FFFF have none.
inline int utf8_ucs4_to_inc(uint32_t* inc, const uint32_t* ucs4, size_t /*ucs4_len*/) {
    if (utf8_encoded_length(*ucs4) == 0) return 0;
    *inc = *ucs4;
    return 4;
}

// How many bytes from `in` are ASCII, looked at in whole blocks of 16 (and,
// with `stop_at_nul`, hold no NUL), at most `limit`. The vector path and
// the plain path answer the same.
inline size_t ascii_block_prefix_plain(const unsigned char* in, size_t limit, bool stop_at_nul) {
    size_t n = 0;
    while (n + 16 <= limit) {
        bool plain = true;
        for (size_t i = 0; i < 16; ++i) {
            const unsigned char b = in[n + i];
            if (b >= 0x80 || (stop_at_nul && b == 0)) plain = false;
        }
        if (!plain) break;
        n += 16;
    }
    return n;
}

// After a look for ASCII blocks found none, a kernel looks again this many
// bytes later: in text of short words, a look at every ASCII character costs
// more than the blocks save.
inline constexpr size_t kAsciiRetryAfter = 16;

inline size_t ascii_block_prefix(const unsigned char* in, size_t limit, bool stop_at_nul) {
#if defined(__SSE2__)
    size_t n = 0;
    const __m128i zero = _mm_setzero_si128();
    while (n + 16 <= limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
        int bad = _mm_movemask_epi8(v);
        if (stop_at_nul) bad |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
        if (bad != 0) break;
        n += 16;
    }
    return n;
#else
    return ascii_block_prefix_plain(in, limit, stop_at_nul);
#endif
}

namespace utf8 {
// The encoding's own copies of the replacement character and the prefixes.
inline constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[] = ICV_NON_ID_CHARS;
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = ICV_NON_ID_PREFIX;
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = ICV_ILLEGAL_PREFIX;
}  // namespace utf8

extern "C" ICV_EXPORT inline constexpr encoding_desc utf8_desc = {
    utf8::GENERIC_UCS4_NON_ID_CHARS,
    sizeof utf8::GENERIC_UCS4_NON_ID_CHARS,
    utf8::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof utf8::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    utf8::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof utf8::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    init_utf8_udata,
    save_utf8_udata,
    restore_utf8_udata,
    read_utf8_char,
    nullptr,  // read_wchar
    output_utf8_char,
    nullptr,  // output_wchar
    nullptr,  // output_reset: no shift state
    dummy_inc_to_ucs4,
    utf8_ucs4_to_inc,
};

#endif

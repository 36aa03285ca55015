// JOHAP92: the Korean Johab code of 1992. ASCII is one byte; Hangul
// syllables, KS X 1001 symbols and Hanja, and one user-defined row are two
// bytes. The inc is the character's bytes read as a big-endian number.
//
// The descriptor and the per-character functions are defined here so that a
// module that binds this encoding at compile time sees through every slot;
// the tables, the derived BMP index and the reverse mapping live in
// JOHAP92.cpp.
//
// JOHAP92.cpp is built in two forms. The encoding form (the UCS-4BE to
// JOHAP92 module) carries a reverse table of one entry and the plain reader.
// The decoding form (ICV_JOHAP92_DECODING 1, the modules that read JOHAP92)
// carries the full reverse table, an index of every two-byte code, and a
// reader that does not let a stray lead byte swallow the byte after it.
#ifndef ICV_JOHAP92_H
#define ICV_JOHAP92_H

#include <array>
#include <bit>
#include <cerrno>

#include "encodings/encoding_common.h"
#include "encodings/escape_constants.h"

// One entry of a sorted mapping table: two native 32-bit values.
struct johab_map_entry {
    uint32_t key;
    uint32_t value;
};

#ifndef ICV_JOHAP92_DECODING
#define ICV_JOHAP92_DECODING 0
#endif

inline constexpr size_t JOHAP92_UTF2NJH_COUNT = 8224;
// The symbols and Hanja inverted, and the 51 modern letters in their
// fill-code form; the encoding form carries only the entry {0, 0}.
inline constexpr size_t JOHAP92_NJH2UTF_COUNT = ICV_JOHAP92_DECODING ? 5874 + 51 : 1;

// UCS value to Johab code for every character the rules below do not compute.
extern "C" ICV_EXPORT const johab_map_entry utf2njh_tbl[JOHAP92_UTF2NJH_COUNT];
// Johab code to UCS value, for the codes the rules below do not compute. The
// decoding form's table has a name of its own, so that it is never taken for
// the encoding form's; JOHAP92.cpp exports it as njh2utf_tbl as well.
#if ICV_JOHAP92_DECODING
extern "C" const johab_map_entry johap92_decoding_njh2utf_tbl[JOHAP92_NJH2UTF_COUNT]
    __attribute__((visibility("hidden")));
inline constexpr const johab_map_entry* johap92_njh2utf = johap92_decoding_njh2utf_tbl;
#else
extern "C" ICV_EXPORT const johab_map_entry njh2utf_tbl[JOHAP92_NJH2UTF_COUNT];
inline constexpr const johab_map_entry* johap92_njh2utf = njh2utf_tbl;
#endif

// The Johab code of every BMP value as the bytes it is written as, in memory
// order (see johap92_bytes_of_code), 0 where there is none (U+0000 aside);
// generated from the rules below, and held to johap92_code_by_rules at
// compile time. Kept in that form so that a bound conversion loop stores an
// entry as it stands. One zero entry follows U+FFFF, so that a vector gather
// of four bytes at any BMP value stays inside the array. Internal to the
// module.
inline constexpr size_t JOHAP92_BMP_INDEX_SIZE = 0x10000 + 1;
extern const std::array<uint16_t, JOHAP92_BMP_INDEX_SIZE> johap92_bmp_bytes
    __attribute__((visibility("hidden")));

// A code below 0x10000 as two bytes in memory order: a two-byte code lead byte
// first, a one-byte code followed by a zero byte. Both byte orders are
// compiled everywhere, so that a test holds each to the bytes.
template <std::endian Order = std::endian::native>
constexpr uint16_t johap92_bytes_of_code(uint32_t code) {
    const bool two = code > 0xFF;
    if constexpr (Order == std::endian::little)
        return static_cast<uint16_t>(two ? (code >> 8) | ((code & 0xFF) << 8) : code);
    else
        return static_cast<uint16_t>(two ? code : code << 8);
}

// The inverse for an entry of a value above ASCII, whose code is two bytes.
template <std::endian Order = std::endian::native>
constexpr uint32_t johap92_two_byte_code(uint16_t bytes) {
    if constexpr (Order == std::endian::little)
        return static_cast<uint32_t>((bytes >> 8) | ((bytes & 0xFF) << 8));
    else
        return bytes;
}

// The ranges the rules below compute rather than look up, each {first, last}.
struct johap92_ucs_range {
    uint32_t first;
    uint32_t last;
    constexpr uint32_t size() const { return last - first + 1; }
    constexpr bool contains(uint32_t u) const { return u >= first && u <= last; }
};
inline constexpr johap92_ucs_range johap92_computed_ranges[] = {
#include "encodings/JOHAP92_computed_ranges.inc"
};
inline constexpr johap92_ucs_range JOHAP92_ASCII = johap92_computed_ranges[0];
inline constexpr johap92_ucs_range JOHAP92_SYLLABLES = johap92_computed_ranges[1];
inline constexpr johap92_ucs_range JOHAP92_USER_ROW = johap92_computed_ranges[2];
static_assert(std::size(johap92_computed_ranges) == 3);
static_assert(JOHAP92_ASCII.first == 0 && JOHAP92_ASCII.last == 0x7F, "ASCII is the one-byte range");
static_assert(JOHAP92_SYLLABLES.size() == 19 * 21 * 28,
              "every modern syllable: 19 initials, 21 medials, 28 finals");

// "No Johab code" from johap92_code_by_rules; no code has bits above 15 set.
inline constexpr uint32_t JOHAP92_NO_CODE = 0xFFFFFFFFu;

// The user-defined row: lead byte 0xD8, second bytes 0x31..0x7E and 0x91..0xFE,
// which correspond to U+F700..U+F7BB in order.
inline constexpr uint32_t JOHAP92_USER_LEAD = 0xD8;
static_assert(JOHAP92_USER_ROW.size() == (0x7E - 0x31 + 1) + (0xFE - 0x91 + 1),
              "one character for each second byte of the row");

constexpr bool johap92_is_user_second_byte(uint32_t b) {
    return (b >= 0x31 && b <= 0x7E) || (b >= 0x91 && b <= 0xFE);
}

// Johab code of the modern syllable u (U+AC00..U+D7A3): bit 15 set, then
// 5-bit initial, medial and final codes. Johab leaves gaps among the medial
// and final codes, so each index range gets its own offset.
constexpr uint32_t johap92_syllable_code(uint32_t u) {
    const uint32_t s = u - JOHAP92_SYLLABLES.first;
    const uint32_t initial = s / 588;
    const uint32_t medial = (s % 588) / 28;
    const uint32_t final_index = s % 28;
    const uint32_t medial_code = medial < 5    ? medial + 3
                                 : medial < 11 ? medial + 5
                                 : medial < 17 ? medial + 7
                                               : medial + 9;
    const uint32_t final_code = final_index < 17 ? final_index + 1 : final_index + 2;
    return 0x8000 | (initial + 2) << 10 | medial_code << 5 | final_code;
}

// Binary search over the whole of a sorted table; JOHAP92_NO_CODE when absent.
constexpr uint32_t johap92_search(const johab_map_entry* table, size_t count, uint32_t key) {
    size_t lo = 0;
    size_t hi = count;  // half-open: [lo, hi) is still to be searched
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key < table[mid].key) {
            hi = mid;
        } else if (key > table[mid].key) {
            lo = mid + 1;
        } else {
            return table[mid].value;
        }
    }
    return JOHAP92_NO_CODE;
}

// The forward mapping by its plain rules, in the order that spares the search
// for the ranges the rules compute. The fast path reads johap92_bmp_bytes.
constexpr uint32_t johap92_code_by_rules(uint32_t u) {
    if (u <= JOHAP92_ASCII.last) return u;
    if (u > 0xFFFF) return JOHAP92_NO_CODE;
    if (JOHAP92_USER_ROW.contains(u)) {
        const uint32_t k = u - JOHAP92_USER_ROW.first;
        const uint32_t second = k < 78 ? 0x31 + k : 0x43 + k;
        return JOHAP92_USER_LEAD << 8 | second;
    }
    if (JOHAP92_SYLLABLES.contains(u)) return johap92_syllable_code(u);
    return johap92_search(utf2njh_tbl, JOHAP92_UTF2NJH_COUNT, u);
}

// Reads one character: 1 or 2 bytes. A lead byte (0x80..0xFF) needs a second
// byte; only the user-defined row restricts the second byte.
inline int read_johap92_char(conv_state* st, const unsigned char* inbuf, size_t inbytesleft, uint32_t* inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    size_t ret_len = 1;
    if (inbuf[0] >= 0x80) {
        if (inbytesleft < 2) {
            st->status = EINVAL;
            return 0;
        }
        if (inbuf[0] == JOHAP92_USER_LEAD && !johap92_is_user_second_byte(inbuf[1])) {
            st->status = EILSEQ;
            return 2;
        }
        ret_len = 2;
    }
    if (st->status == EILSEQ) return static_cast<int>(ret_len);
    ICV_ASSERT(ret_len != 0);
    mb_to_inc(inbuf, ret_len, inc);
    return static_cast<int>(ret_len);
}

// Writes the code's significant bytes, most significant first; 0 is one byte.
inline int output_johap92_char(conv_state* st, uint32_t inc, unsigned char* outbuf, size_t outbytesleft) {
    if (inc < 0x100) {
        if (outbytesleft < 1) {
            st->status = E2BIG;
            return 0;
        }
        outbuf[0] = static_cast<unsigned char>(inc);
        return 1;
    }
    const size_t n = inc > 0xFFFFFF ? 4 : inc > 0xFFFF ? 3 : 2;
    if (outbytesleft < n) {
        st->status = E2BIG;
        return 0;
    }
    for (size_t i = 0; i < n; ++i) outbuf[i] = static_cast<unsigned char>(inc >> (8 * (n - 1 - i)));
    return static_cast<int>(n);
}

// Reverse of the syllable fields; -1 marks codes that no syllable uses.
inline constexpr std::array<int8_t, 32> johap92_medial_index_of_code = {
    -1, -1, -1, 0,  1,  2,  3,  4,  -1, -1, 5,  6,  7,  8,  9,  10,
    -1, -1, 11, 12, 13, 14, 15, 16, -1, -1, 17, 18, 19, 20, -1, -1};
inline constexpr std::array<int8_t, 32> johap92_final_index_of_code = {
    -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
    15, 16, -1, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, -1, -1};

// The UCS value of a syllable code, or 0 when the fields form no syllable.
constexpr uint32_t johap92_syllable_of_code(uint32_t code) {
    if (code < 0x8000 || code > 0xFFFF) return 0;
    const uint32_t initial_code = (code >> 10) & 0x1F;
    const int medial = johap92_medial_index_of_code[(code >> 5) & 0x1F];
    const int final_index = johap92_final_index_of_code[code & 0x1F];
    if (initial_code < 2 || initial_code > 20 || medial < 0 || final_index < 0) return 0;
    return JOHAP92_SYLLABLES.first + (initial_code - 2) * 588 + static_cast<uint32_t>(medial) * 28 +
           static_cast<uint32_t>(final_index);
}

// The reverse mapping by its plain rules: ASCII, the user-defined row, the
// syllables by arithmetic (never the U+3400 keys the forward table also
// maps to them), everything else from the reverse table. JOHAP92_NO_CODE
// when the code has no character.
constexpr uint32_t johap92_ucs_by_rules(uint32_t code) {
    if (code < 0x80) return code;
    if (code >> 8 == JOHAP92_USER_LEAD) {
        const uint32_t second = code & 0xFF;
        if (!johap92_is_user_second_byte(second)) return JOHAP92_NO_CODE;
        return JOHAP92_USER_ROW.first + (second < 0x91 ? second - 0x31 : second - 0x43);
    }
    if (code <= 0xD3FE) {
        // The Hangul region: letters with fill codes, unused field codes and
        // lead bytes below 0x88 are no syllable and must not decode as one.
        const uint32_t syllable = johap92_syllable_of_code(code);
        if (syllable != 0) return syllable;
    }
    return johap92_search(johap92_njh2utf, JOHAP92_NJH2UTF_COUNT, code);
}

#if ICV_JOHAP92_DECODING
// The UCS value of every code 0x8000..0xFFFF, 0 where there is none;
// generated, and held to johap92_ucs_by_rules at compile time. One zero
// entry follows the last code, so that a vector gather of four bytes at any
// code stays inside the array. Internal to the module.
inline constexpr size_t JOHAP92_DECODE_INDEX_SIZE = 0x8000 + 1;
extern const std::array<uint16_t, JOHAP92_DECODE_INDEX_SIZE> johap92_decode_index
    __attribute__((visibility("hidden")));

constexpr uint32_t johap92_decoded(uint32_t two_byte_code) {
    return johap92_decode_index[two_byte_code - 0x8000];
}

// The reader of the decoding modules: as read_johap92_char, except that a
// two-byte code without a character (the user-defined row's bad second
// bytes included) is an illegal sequence of one byte, the lead byte alone.
// The byte after it is read again, so that a stray byte costs no more than
// itself: not the ASCII byte after it, nor the lead byte of the next
// character.
inline int read_johap92_decoding_char(conv_state* st, const unsigned char* inbuf, size_t inbytesleft,
                                      uint32_t* inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbuf[0] >= 0x80 && inbytesleft >= 2 && johap92_decoded(uint32_t{inbuf[0]} << 8 | inbuf[1]) == 0) {
        st->status = EILSEQ;
        return 1;
    }
    return read_johap92_char(st, inbuf, inbytesleft, inc);
}
#endif

// Converts the first UCS-4 value only; the length is always one value.
inline int ucs4_to_johap92_inc(uint32_t* inc, const uint32_t* ucs4, size_t /*ucs4_len*/) {
    const uint32_t u = *ucs4;
    if (u < 0x80) {
        *inc = u;
        return 4;
    }
    if (u > 0xFFFF) return 0;
    const uint16_t bytes = johap92_bmp_bytes[u];
    if (bytes == 0) return 0;
    *inc = johap92_two_byte_code(bytes);
    return 4;
}

// Johab code to UCS-4 by johap92_ucs_by_rules. With the encoding form's
// one-entry table only ASCII, the user-defined row and the 11172 syllable
// codes have an equivalent. Each form's has a name of its own.
#if ICV_JOHAP92_DECODING
int johap92_decoding_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc);
#else
int johap92_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc);
#endif

namespace johap92 {
// The encoding's own copies of the replacement character and the prefixes.
inline constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[] = ICV_NON_ID_CHARS;
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = ICV_NON_ID_PREFIX;
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = ICV_ILLEGAL_PREFIX;

// The descriptor of a form, which differs from the other in its reader and
// its reverse mapping only.
constexpr encoding_desc descriptor(int (*read_char)(conv_state*, const unsigned char*, size_t, uint32_t*),
                                   int (*inc_to_ucs4)(uint32_t*, size_t*, uint32_t)) {
    return {
        GENERIC_UCS4_NON_ID_CHARS,
        sizeof GENERIC_UCS4_NON_ID_CHARS,
        GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
        sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
        GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
        sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
        ascii_hex_to_int,
        nullptr,  // init_udata: no private data
        nullptr,  // save_udata
        nullptr,  // restore_udata
        read_char,
        nullptr,  // read_wchar
        output_johap92_char,
        nullptr,  // output_wchar
        nullptr,  // output_reset: no shift state
        inc_to_ucs4,
        ucs4_to_johap92_inc,
    };
}
}  // namespace johap92

#if ICV_JOHAP92_DECODING
// The decoding form's descriptor, which the decoding modules bind to. A module
// exports it as johap92_desc: the alias sits beside it in every copy the
// compiler emits, so the copy the linker keeps carries the exported name.
extern "C" __attribute__((visibility("hidden"))) inline constexpr encoding_desc johap92_decoding_desc =
    johap92::descriptor(read_johap92_decoding_char, johap92_decoding_inc_to_ucs4);
extern "C" ICV_EXPORT const encoding_desc johap92_desc __attribute__((alias("johap92_decoding_desc")));
#else
extern "C" ICV_EXPORT inline constexpr encoding_desc johap92_desc =
    johap92::descriptor(read_johap92_char, johap92_inc_to_ucs4);
#endif

#endif

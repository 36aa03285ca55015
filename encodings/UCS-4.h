// UCS-4, big-endian: four bytes a character, the inc is the UCS value.
//
// The descriptor and the per-character functions are defined here so that a
// module that binds this encoding at compile time sees through every slot;
// the private-data allocation lives in UCS-4.cpp.
#ifndef ICV_UCS_4_H
#define ICV_UCS_4_H

#include <cerrno>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/escape_constants.h"
#include "encodings/ucs4_validity.h"
#include "encodings/ucs_common.h"

// Private data: the lazy byte-order decision. Only these three fields are used.
struct unicode_udata {
    unsigned endianness_set : 4;  // the byte order has been decided
    unsigned little_endian : 4;   // always decided as 0: big-endian
    unsigned bom_written : 4;     // 1: no byte-order mark remains to be written
};

int init_unicode_udata(void** udata);

inline void assign_endianness(unicode_udata* ud) {
    ud->endianness_set = 1;
    ud->little_endian = 0;
    ud->bom_written = 1;
}

// The byte order of this encoding is fixed: a leading mark decides nothing.
inline void detect_endianness(unicode_udata*, const unsigned char*) {}

inline void set_endianness(unicode_udata* ud, const unsigned char* in) {
    assign_endianness(ud);
    detect_endianness(ud, in);
}

inline uint32_t load_be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline int read_ucs4_char(conv_state* st, const unsigned char* in, size_t in_left, uint32_t* inc) {
    ICV_ASSERT(st != NULL && in != NULL && in_left != 0);
    if (in_left < 4) {
        st->status = EINVAL;
        return 0;
    }
    auto* ud = static_cast<unicode_udata*>(st->from_enc_udata);
    if (!ud->endianness_set) set_endianness(ud, in);
    const uint32_t v = load_be32(in);
    if (v == 0xFEFF) {
        *inc = ICV_NO_CHAR;
        return 4;
    }
    if (ucs4_is_illegal(v)) {
        st->status = EILSEQ;
        return 4;
    }
    if (st->status == 0) *inc = v;
    return 4;
}

inline int output_ucs4_char(conv_state* st, uint32_t inc, unsigned char* out, size_t out_left) {
    auto* ud = static_cast<unicode_udata*>(st->to_enc_udata);
    if (!ud->endianness_set) assign_endianness(ud);
    if (out_left < 4) {
        st->status = E2BIG;
        return 0;
    }
    out[0] = static_cast<unsigned char>(inc >> 24);
    out[1] = static_cast<unsigned char>(inc >> 16);
    out[2] = static_cast<unsigned char>(inc >> 8);
    out[3] = static_cast<unsigned char>(inc);
    return 4;
}

// Copies whole blocks of 16 UCS-4BE characters below U+0080 as single bytes,
// as long as every character of a block is one (and, with `stop_at_nul`, none
// is NUL), at most `chars` characters and `room` bytes; returns how many
// characters were copied. The plain form, which the vector form is held
// against and which serves where there are no vector instructions.
inline size_t ucs4be_copy_ascii_blocks_scalar(const unsigned char* in, size_t chars, unsigned char* out,
                                              size_t room, bool stop_at_nul) {
    const size_t limit = chars < room ? chars : room;
    size_t n = 0;
    for (; n + 16 <= limit; n += 16) {
        for (size_t k = 0; k < 16; ++k) {
            const unsigned char* c = in + 4 * (n + k);
            if ((c[0] | c[1] | c[2]) != 0 || c[3] >= 0x80 || (stop_at_nul && c[3] == 0)) return n;
        }
        for (size_t k = 0; k < 16; ++k) out[n + k] = in[4 * (n + k) + 3];
    }
    return n;
}

#if defined(__SSE2__)
// The same, four characters a lane.
inline size_t ucs4be_copy_ascii_blocks_sse2(const unsigned char* in, size_t chars, unsigned char* out,
                                            size_t room, bool stop_at_nul) {
    const size_t limit = chars < room ? chars : room;
    size_t n = 0;
    // Each 32-bit lane, read little-endian, may have only its top byte set,
    // and that below 0x80.
    const __m128i mask = _mm_set1_epi32(static_cast<int>(0x80FFFFFFu));
    const __m128i zero = _mm_setzero_si128();
    while (n + 16 <= limit) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * n));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * n + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * n + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * n + 48));
        const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), mask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
        if (stop_at_nul) {
            const __m128i nul =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero)),
                             _mm_or_si128(_mm_cmpeq_epi32(c, zero), _mm_cmpeq_epi32(d, zero)));
            if (_mm_movemask_epi8(nul) != 0) break;
        }
        const __m128i ab = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
        const __m128i cd = _mm_packs_epi32(_mm_srli_epi32(c, 24), _mm_srli_epi32(d, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(ab, cd));
        n += 16;
    }
    return n;
}
#endif

inline size_t ucs4be_copy_ascii_blocks(const unsigned char* in, size_t chars, unsigned char* out, size_t room,
                                       bool stop_at_nul) {
#if defined(__SSE2__)
    return ucs4be_copy_ascii_blocks_sse2(in, chars, out, room, stop_at_nul);
#else
    return ucs4be_copy_ascii_blocks_scalar(in, chars, out, room, stop_at_nul);
#endif
}

namespace ucs4 {
// The encoding's own copies of the replacement character and the prefixes.
inline constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[] = ICV_NON_ID_CHARS;
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = ICV_NON_ID_PREFIX;
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = ICV_ILLEGAL_PREFIX;
}  // namespace ucs4

extern "C" ICV_EXPORT inline constexpr encoding_desc ucs4be_desc = {
    ucs4::GENERIC_UCS4_NON_ID_CHARS,
    sizeof ucs4::GENERIC_UCS4_NON_ID_CHARS,
    ucs4::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof ucs4::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    ucs4::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof ucs4::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    init_unicode_udata,
    nullptr,  // save_udata
    nullptr,  // restore_udata
    read_ucs4_char,
    nullptr,  // read_wchar
    output_ucs4_char,
    nullptr,  // output_wchar
    nullptr,  // output_reset
    dummy_inc_to_ucs4,
    dummy_ucs4_to_inc,
};

#endif

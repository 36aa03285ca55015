// The conversion engine's data model: the per-conversion state, the encoding
// descriptor, behaviour flags and the engine's three entry points.
//
// The engine knows no encoding; it reaches one only through the slots of an
// encoding_desc. All records are plain C structs so that modules, encodings and
// callers written in C can share them.
#ifndef ICV_GENERIC_ICONV_H
#define ICV_GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ICV_EXPORT __attribute__((visibility("default")))

// Behaviour flag bits of conv_state::flags.
enum {
    BEH_SKIP_NUL = 0x0001,
    BEH_REPLACE_INVALID = 0x0002,
    BEH_DISCARD_ILLEGAL = 0x0100,
    BEH_HEX_ILLEGAL = 0x0200,
    BEH_UNHEX_ILLEGAL = 0x0400,
    BEH_DISCARD_NON_ID = 0x0800,
    BEH_HEX_NON_ID = 0x1000,
    BEH_UNHEX_NON_ID = 0x2000,
    BEH_TRANSLIT = 0x4000,
};

// A reader's "these bytes make no character" (a byte-order mark, say).
#define ICV_NO_CHAR 0xFFFFFFFFu
// Target incs from here up may be composite codes (decompose mode).
#define ICV_COMPOSITE_BASE 0xFFFF0000u

typedef struct conv_state conv_state;

// One entry of a composition table: `seq_len` incs of `seq` stand for `composite`.
typedef struct comp_entry {
    uint32_t seq[4];
    size_t seq_len;
    uint32_t composite;
} comp_entry;

// The plug-in's transliteration: writes UCS-4 values to `out` (room for 8) and
// their byte length to `*out_len`; returns 0 when it has no answer.
typedef int (*translit_func)(uint32_t* out, size_t* out_len, const uint32_t* in, size_t in_len);

// Optional direct converter: -1 illegal, 0 no identical target, else one inc written.
typedef int (*inc_to_inc_func)(uint32_t* out, uint32_t inc);

// One encoding: six data slots, then eleven function slots. A null function
// slot means the encoding lacks the operation. Lengths of UCS-4 and inc arrays
// count bytes, 4 per value.
typedef struct encoding_desc {
    const uint32_t* non_id_chars;  // replacement character(s), UCS-4 values
    size_t non_id_chars_len;
    const uint32_t* non_id_prefix;  // "NI--" as incs of this encoding
    size_t non_id_prefix_len;
    const uint32_t* illegal_prefix;  // "IL--" as incs of this encoding
    size_t illegal_prefix_len;
    int (*hex_to_int)(uint32_t inc);
    int (*init_udata)(void** udata);
    void (*save_udata)(void* udata);
    void (*restore_udata)(void* udata);
    int (*read_char)(conv_state* st, const unsigned char* in, size_t in_left, uint32_t* inc);
    int (*read_wchar)(conv_state* st, const unsigned char* in, size_t in_left, uint32_t* inc);
    int (*output_char)(conv_state* st, uint32_t inc, unsigned char* out, size_t out_left);
    int (*output_wchar)(conv_state* st, uint32_t inc, unsigned char* out, size_t out_left);
    int (*output_reset)(conv_state* st, unsigned char* out, size_t out_left);
    int (*inc_to_ucs4)(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc);
    int (*ucs4_to_inc)(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len);
} encoding_desc;

// The per-conversion record; the module hands it out as the conversion handle.
struct conv_state {
    int status;           // 0, E2BIG, EINVAL or EILSEQ for the current call
    uint32_t flags;       // BEH_* bits, all 32 stored as given
    size_t non_id_count;  // non-identical conversions of the current call
    int from_wchar;       // read through read_wchar
    int to_wchar;         // write through output_wchar
    int ctl_info;         // answered by control request 7
    const encoding_desc* from_enc;
    const encoding_desc* to_enc;
    int raw_byte_written;        // set when restoration writes a byte
    translit_func translit_fn;   // the plug-in's function, or null
    inc_to_inc_func inc_to_inc;  // direct converter, or null
    void* from_enc_udata;
    void* to_enc_udata;
    void* translit_lib;  // dlopen handle of the plug-in, or null
    int via_iconvstr;    // string mode
    int comp_mode;       // 0 compose on input, 1 decompose on output
    const comp_entry* comp_table;
    size_t comp_table_len;
    uint32_t comp_buf[4];  // source incs of an undecided composition
    size_t comp_buf_len;
    uint32_t restore_buf[6];  // source incs of an unfinished escape sequence
    size_t restore_len;
    unsigned char raw_bytes[24];  // a reader's copy of the current character's bytes
    size_t raw_len;
};

ICV_EXPORT int _generic_iconv_open(conv_state* st);
ICV_EXPORT void _generic_iconv_close(conv_state* st);
ICV_EXPORT size_t _generic_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                                 size_t* outbytesleft);

#ifdef __cplusplus
}
#endif

#endif

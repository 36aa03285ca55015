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
    // A character without an identical target ends the call with -1 and
    // EILSEQ, the input left at it, where the default replacement would be
    // written: after discarding, escaping and a transliteration found, as
    // the C library's converters stop. Not set: the replacement, counted.
    BEH_STOP_NON_ID = 0x8000,
    // U+3400..U+3D2D are the CJK Extension A ideographs they have been since
    // Unicode 3.0, characters without a JOHAP92 code, and not the Hangul
    // syllables Unicode 1.1 put there (which the flags-0 mapping keeps). The
    // tools and bindings set it where they convert to JOHAP92.
    BEH_CJK_EXT_A = 0x10000,
};

// What ended a conversion call (control request CTL_GET_STOP_REASON): the
// errno the call left, 0 when it succeeded (E2BIG output full, EINVAL an
// incomplete character, EILSEQ illegal input), except a character without
// an identical target under BEH_STOP_NON_ID, which is STOP_NON_IDENTICAL
// although errno is EILSEQ for it too. No errno has that value.
enum {
    STOP_COMPLETED = 0,
    STOP_NON_IDENTICAL = 0x10000,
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
// count bytes, 4 per value. Only the functions that receive the state set its
// `status`, and only to the values said beside them.
typedef struct encoding_desc {
    // Replacement character(s) as target incs, copied as they stand for a
    // character without an identical target; for invalid input each value is
    // passed through this side's ucs4_to_inc. Required in a target.
    const uint32_t* non_id_chars;
    size_t non_id_chars_len;  // bytes, a multiple of 4
    // "NI--" and "IL--" as incs of this encoding, read on the source side by
    // restoration; exactly four values are used, the lengths are not read.
    const uint32_t* non_id_prefix;
    size_t non_id_prefix_len;
    const uint32_t* illegal_prefix;
    size_t illegal_prefix_len;
    // 0..15 for a hexadecimal digit inc, -1 for anything else (source side,
    // restoration).
    int (*hex_to_int)(uint32_t inc);
    // Creates the private data (with malloc) when *udata is null, else resets
    // it. Greater than 0 on success; 0 or less on failure, errno set. Called at
    // open and at every reset or flush.
    int (*init_udata)(void** udata);
    // Snapshot of the private data before a step that may be undone, and the
    // return to it.
    void (*save_udata)(void* udata);
    void (*restore_udata)(void* udata);
    // Decodes one character from at least one byte. Result: the bytes it
    // takes; fills *inc, or ICV_NO_CHAR when the bytes make no character.
    // status EINVAL: the input ends inside a character (result 0 here);
    // EILSEQ: an illegal unit of `result` bytes. It must take at least one
    // byte whenever it reports no error. read_wchar: the same for a source of
    // wide characters (from_wchar).
    int (*read_char)(conv_state* st, const unsigned char* in, size_t in_left, uint32_t* inc);
    int (*read_wchar)(conv_state* st, const unsigned char* in, size_t in_left, uint32_t* inc);
    // Writes one target inc. Result: the bytes written, greater than 0. When
    // `out_left` is too small: writes nothing, status E2BIG, result 0. 0 or
    // less without E2BIG drops the character. output_wchar: the same for a
    // target of wide characters (to_wchar).
    int (*output_char)(conv_state* st, uint32_t inc, unsigned char* out, size_t out_left);
    int (*output_wchar)(conv_state* st, uint32_t inc, unsigned char* out, size_t out_left);
    // At a flush: writes what returns the output to its initial shift state.
    // Result: bytes written, 0 or more; status E2BIG when the room is short.
    int (*output_reset)(conv_state* st, unsigned char* out, size_t out_left);
    // Source inc to UCS-4 values, their byte length in *ucs4_len. Greater than
    // 0: success; 0 or less: no valid character (illegal input). Room: 8
    // values for a character being converted, 4 for a pending value.
    int (*inc_to_ucs4)(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc);
    // UCS-4 values to target incs. The conversion step reads a result greater
    // than 0 as the bytes of incs written (a multiple of 4); transliteration
    // reads it as the bytes of UCS-4 consumed and takes one inc per call. An
    // encoding that turns one value into one inc returns 4 and means both.
    // 0 or less: no identical target. Room: 128 incs for one character, 8 in
    // all for what a flush converts.
    int (*ucs4_to_inc)(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len);
} encoding_desc;

// The per-conversion record; the module hands it out as the conversion handle.
// Its layout is fixed for every module; fields that this module leaves unused
// say whom they serve.
struct conv_state {
    int status;           // 0, E2BIG, EINVAL or EILSEQ for the current call
    uint32_t flags;       // BEH_* bits, all 32 stored as given
    size_t non_id_count;  // non-identical conversions consumed by the current call, also when it fails
    int from_wchar;       // read through read_wchar (a wide-character source; 0 here)
    int to_wchar;         // write through output_wchar (a wide-character target; 0 here)
    int ctl_info;         // answered by control request 7; for callers, nothing here writes it
    const encoding_desc* from_enc;
    const encoding_desc* to_enc;
    int raw_byte_written;        // set when restoration writes a byte; for callers, nothing here reads it
    translit_func translit_fn;   // the plug-in's function, or null
    inc_to_inc_func inc_to_inc;  // direct converter of a module that has one; null here
    void* from_enc_udata;
    void* to_enc_udata;
    void* translit_lib;            // dlopen handle of the plug-in, or null
    int via_iconvstr;              // string mode
    int comp_mode;                 // 0 compose on input, 1 decompose on output
    const comp_entry* comp_table;  // table of a module that composes; null here, both modes off
    size_t comp_table_len;
    uint32_t comp_buf[4];  // source incs of an undecided composition
    size_t comp_buf_len;
    uint32_t restore_buf[6];  // source incs of an unfinished escape sequence
    size_t restore_len;
    // A reader's copy of the current character's bytes, which escapes then
    // use: for a reader whose input bytes are not the character's (none here).
    unsigned char raw_bytes[24];
    size_t raw_len;
    // The stop report of the last call, set where a call ends, for callers
    // that need more than -1 and errno (control requests): what ended it
    // (STOP_COMPLETED, an errno or STOP_NON_IDENTICAL), and the bytes of the
    // input sequence it ended at (the illegal or non-identical character, or
    // the incomplete one's bytes left), 0 when it ended at none.
    int stop_reason;
    size_t stop_len;
};

ICV_EXPORT int _generic_iconv_open(conv_state* st);
ICV_EXPORT void _generic_iconv_close(conv_state* st);
ICV_EXPORT size_t _generic_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                                 size_t* outbytesleft);

#ifdef __cplusplus
}
#endif

#endif

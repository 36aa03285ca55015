/* The iconv framework layer: opens a conversion by the pair of encoding
 * names, loading the module file FROM%TO.so from a module directory, and
 * passes the calls through to the module's entry points.
 *
 * Plain C; usable from C and C++. Link with -licvframework
 * (pkg-config icv-framework). */
#ifndef ICV_FRAMEWORK_H
#define ICV_FRAMEWORK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ICV_FRAMEWORK_API __attribute__((visibility("default")))

/* Why icv_open (or icv_list) failed; icv_strerror gives the message. */
enum {
    ICV_OK = 0,
    ICV_E_NAME = 1, /* an encoding name is empty, starts with "." or holds other than A-Z a-z 0-9 - _ . */
    ICV_E_NOT_FOUND = 2, /* no module file for the pair in the module directory */
    ICV_E_LOAD = 3,      /* the module file exists but the dynamic loader refused it */
    ICV_E_ENTRY = 4,     /* the module lacks one of the six entry points or _lib_version */
    ICV_E_VERSION = 5,   /* the module's _lib_version is not 1 */
    ICV_E_OPEN = 6,      /* the module's open failed; errno as the module set it */
    ICV_E_NO_MEMORY = 7,
    ICV_E_DIR = 8 /* the module directory cannot be read (icv_list) */
};

/* The module interface version this framework speaks. */
#define ICV_MODULE_VERSION 1

/* Behaviour flags for icv_open and icv_iconvstr (the module's bits). */
enum {
    ICV_BEH_SKIP_NUL = 0x0001,
    ICV_BEH_REPLACE_INVALID = 0x0002,
    ICV_BEH_DISCARD_ILLEGAL = 0x0100,
    ICV_BEH_HEX_ILLEGAL = 0x0200,
    ICV_BEH_UNHEX_ILLEGAL = 0x0400,
    ICV_BEH_DISCARD_NON_ID = 0x0800,
    ICV_BEH_HEX_NON_ID = 0x1000,
    ICV_BEH_UNHEX_NON_ID = 0x2000,
    ICV_BEH_TRANSLIT = 0x4000,
    ICV_BEH_STOP_NON_ID = 0x8000, /* a character without an identical target ends the call with EILSEQ */
    ICV_BEH_CJK_EXT_A = 0x10000   /* to JOHAP92: U+3400..U+3D2D are ideographs without a code, not the
                                     Hangul syllables of Unicode 1.1 */
};

/* Control requests for icv_iconvctl (the module's codes). */
enum {
    ICV_CTL_GET_BEHAVIOR = 1,
    ICV_CTL_GET_DISCARD = 2,
    ICV_CTL_GET_TRANSLIT = 3,
    ICV_CTL_SET_BEHAVIOR = 4,
    ICV_CTL_SET_DISCARD = 5,
    ICV_CTL_SET_TRANSLIT = 6,
    ICV_CTL_GET_INFO = 7,
    /* The module's report of the last conversion call: what ended it (below),
     * the bytes of the input sequence it ended at (0 for none), and its count
     * of non-identical conversions, also when it returned -1. */
    ICV_CTL_GET_STOP_REASON = 0x101,
    ICV_CTL_GET_STOP_LENGTH = 0x102,
    ICV_CTL_GET_NON_ID_COUNT = 0x103
};

/* What ended a call (ICV_CTL_GET_STOP_REASON): the errno it left, 0 when it
 * succeeded, except a character without an identical target under
 * ICV_BEH_STOP_NON_ID, which errno gives as EILSEQ. */
enum { ICV_STOP_COMPLETED = 0, ICV_STOP_NON_IDENTICAL = 0x10000 };

typedef struct icv_conv icv_conv;

/* The directory searched when a caller passes no module directory: the
 * install location of the modules, fixed when the library was built. */
ICV_FRAMEWORK_API const char* icv_default_module_dir(void);

/* 1 when `name` may name an encoding: not empty, not starting with ".",
 * only letters, digits, "-", "_" and "."; else 0. */
ICV_FRAMEWORK_API int icv_name_valid(const char* name);

/* Opens a conversion from `from` to `to` with the behaviour `flags` (0: the
 * module's defaults). `module_dir` null means icv_default_module_dir().
 * Names are matched case-insensitively when no file has them as given.
 * Returns null on failure and stores an ICV_E_* code in *error (when error
 * is not null). */
ICV_FRAMEWORK_API icv_conv* icv_open(const char* from, const char* to, const char* module_dir, int flags,
                                     int* error);

/* The module's _icv_iconv, _icv_iconvctl and _icv_close, called unchanged.
 * A null conversion is answered with errno EBADF. */
ICV_FRAMEWORK_API size_t icv_iconv(icv_conv* cv, char** inbuf, size_t* inbytesleft, char** outbuf,
                                   size_t* outbytesleft);
ICV_FRAMEWORK_API int icv_iconvctl(icv_conv* cv, int request, int* arg);
ICV_FRAMEWORK_API void icv_close(icv_conv* cv);

/* The one-shot string conversion of the module that `cv` was opened on
 * (_icv_iconvstr, called unchanged); the state of `cv` is not involved. */
ICV_FRAMEWORK_API size_t icv_iconvstr(icv_conv* cv, char* inarray, size_t* inlen, char* outarray,
                                      size_t* outlen, int flags);

/* What icv_open_detailed reports about a failed open, beyond the code. */
typedef struct icv_open_report {
    int code;          /* the ICV_E_* code, ICV_OK after a successful open */
    int module_errno;  /* ICV_E_OPEN: errno as the module's open left it (0: it gave none) */
    char module[4096]; /* the module file tried, "" when the names did not make a path */
    char detail[512];  /* the dynamic loader's message (ICV_E_LOAD), the missing entry point
                          (ICV_E_ENTRY), the module's version (ICV_E_VERSION), else "" */
} icv_open_report;

/* icv_open that also says why it failed. `report` may be null. Encoding
 * names are matched case-insensitively against the module files when no file
 * has the names as given. */
ICV_FRAMEWORK_API icv_conv* icv_open_detailed(const char* from, const char* to, const char* module_dir,
                                              int flags, icv_open_report* report);

/* A message for an ICV_E_* code; never null. */
ICV_FRAMEWORK_API const char* icv_strerror(int error);

/* One conversion found by icv_list. */
typedef struct icv_pair {
    char* from;
    char* to;
} icv_pair;

/* The conversions in `module_dir` (null: the default): every file named
 * FROM%TO.so with two valid names that loads and has every entry point and
 * the version this framework speaks, sorted by FROM then TO. Returns ICV_OK
 * and an array to release with icv_free_list, or an ICV_E_* code. */
ICV_FRAMEWORK_API int icv_list(const char* module_dir, icv_pair** pairs, size_t* count);
ICV_FRAMEWORK_API void icv_free_list(icv_pair* pairs, size_t count);

#ifdef __cplusplus
}
#endif

#endif

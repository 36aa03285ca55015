// The module entry points that every module built on the engine shares, and
// the two things each module supplies: its _icv_open and its bound converter.
#ifndef ICV_ICONV_COMMON_IMPL_H
#define ICV_ICONV_COMMON_IMPL_H

#include "generic_iconv/generic_iconv.h"

#ifdef __cplusplus
extern "C" {
#endif

// The handle an open returns when it fails.
#define ICV_INVALID_HANDLE ((void*)-1)

// Control request codes of _icv_iconvctl.
enum {
    CTL_GET_BEHAVIOR = 1,
    CTL_GET_DISCARD = 2,
    CTL_GET_TRANSLIT = 3,
    CTL_SET_BEHAVIOR = 4,
    CTL_SET_DISCARD = 5,
    CTL_SET_TRANSLIT = 6,
    CTL_GET_INFO = 7,
};

// The module's own requests: the stop report of the last conversion call
// (conv_state::stop_reason), each answered into the int. Numbered apart from
// the framework's 1 to 7, so that the codes just above stay refused.
enum {
    CTL_GET_STOP_REASON = 0x101,   // STOP_COMPLETED, an errno, or STOP_NON_IDENTICAL
    CTL_GET_STOP_LENGTH = 0x102,   // bytes of the sequence the call ended at, 0 for none
    CTL_GET_NON_ID_COUNT = 0x103,  // non-identical conversions the call consumed, also when it returned -1
};

ICV_EXPORT extern const int _lib_version;

ICV_EXPORT void* _icv_open(void);
ICV_EXPORT void* _icv_open_attr(int flags, void* reserved);
ICV_EXPORT size_t _icv_iconv(void* cd, char** inbuf, size_t* inbytesleft, char** outbuf,
                             size_t* outbytesleft);
ICV_EXPORT void _icv_close(void* cd);
ICV_EXPORT int _icv_iconvctl(void* cd, int request, int* arg);
ICV_EXPORT size_t _icv_iconvstr(char* inarray, size_t* inlen, char* outarray, size_t* outlen, int flags);

#ifdef __cplusplus
}

// Supplied by each module: its open (_icv_open is icv_module_open(true)), and
// the conversion call with the module's own pair of encodings bound at
// compile time (same contract as _generic_iconv).
void* icv_module_open(bool with_plugin);
size_t icv_module_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft);

// A module's state: zero-filled, on a cache line of its own. Every call
// writes the state, so two states that shared a line would slow down threads
// that each use their own. The block behind it comes from calloc (one
// allocation of ICV_STATE_BLOCK_SIZE bytes); icv_free_state releases it.
inline constexpr size_t ICV_CACHE_LINE = 64;
inline constexpr size_t ICV_STATE_BLOCK_SIZE =
    (sizeof(conv_state) + ICV_CACHE_LINE - 1) / ICV_CACHE_LINE * ICV_CACHE_LINE + ICV_CACHE_LINE;
conv_state* icv_alloc_state();
void icv_free_state(conv_state* st);

// The engine's open without loading the plug-in, for a state whose flags can
// never ask for transliteration (the one-shot string conversion's own).
int generic_iconv_open_without_plugin(conv_state* st);
#endif

#endif

// A stand-in module for the framework's tests. Built in several variants:
// FAKE_OMIT names an entry point the variant lacks, FAKE_VERSION sets
// _lib_version, FAKE_OPEN_FAILS makes both opens fail (FAKE_OPEN_SILENT: without
// setting errno), FAKE_WIDEN repeats each
// input byte that many times in the output (so that output runs out of room),
// FAKE_UNIT makes a character that many bytes (so that chunks cut characters).
// It records what reached it, for the tests to read through dlsym.
#include <cerrno>
#include <cstddef>
#include <cstring>

#ifndef FAKE_VERSION
#define FAKE_VERSION 1
#endif
#ifndef FAKE_WIDEN
#define FAKE_WIDEN 1
#endif
#ifndef FAKE_UNIT
#define FAKE_UNIT 1
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int handle_storage;

void* new_handle() {
#ifdef FAKE_OPEN_FAILS
    (void)handle_storage;
#ifndef FAKE_OPEN_SILENT
    errno = ENOMEM;
#endif
    return reinterpret_cast<void*>(-1);
#else
    return &handle_storage;
#endif
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int fake_open_count = 0;
__attribute__((visibility("default"))) int fake_close_count = 0;
__attribute__((visibility("default"))) int fake_last_flags = -1;
__attribute__((visibility("default"))) int fake_last_request = 0;
__attribute__((visibility("default"))) int fake_last_str_flags = -1;
__attribute__((visibility("default"))) void* fake_last_cd = nullptr;
#ifndef FAKE_OMIT_lib_version
__attribute__((visibility("default"))) extern const int _lib_version;
const int _lib_version = FAKE_VERSION;
#endif
}

#ifndef FAKE_OMIT_icv_open
EXPORT void* _icv_open(void) {
    ++fake_open_count;
    return new_handle();
}
#endif

#ifndef FAKE_OMIT_icv_open_attr
EXPORT void* _icv_open_attr(int flags, void*) {
    fake_last_flags = flags;
    ++fake_open_count;
    return new_handle();
}
#endif

#ifndef FAKE_OMIT_icv_iconv
// Every input byte becomes FAKE_WIDEN copies of itself; a character of
// FAKE_UNIT bytes is consumed only when all its copies fit, and fewer bytes
// than that at the end are an incomplete character. A null input is a flush
// that writes "!".
EXPORT size_t _icv_iconv(void* cd, char** inbuf, size_t* inleft, char** outbuf, size_t* outleft) {
    fake_last_cd = cd;
    errno = 0;
    if (inbuf == nullptr || *inbuf == nullptr) {
        if (*outleft < 1) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        *(*outbuf)++ = '!';
        --*outleft;
        return 0;
    }
    while (*inleft > 0) {
        if (*inleft < FAKE_UNIT) {
            errno = EINVAL;
            return static_cast<size_t>(-1);
        }
        if (*outleft < FAKE_UNIT * FAKE_WIDEN) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        for (int i = 0; i < FAKE_UNIT; ++i) {
            std::memset(*outbuf, **inbuf, FAKE_WIDEN);
            *outbuf += FAKE_WIDEN;
            *outleft -= FAKE_WIDEN;
            ++*inbuf;
            --*inleft;
        }
    }
    return 1;  // one "non-identical" character per successful call
}
#endif

#ifndef FAKE_OMIT_icv_close
EXPORT void _icv_close(void*) {
    ++fake_close_count;
}
#endif

#ifndef FAKE_OMIT_icv_iconvctl
EXPORT int _icv_iconvctl(void* cd, int request, int* arg) {
    fake_last_cd = cd;
    fake_last_request = request;
    *arg = request * 3;
    return 42;
}
#endif

#ifndef FAKE_OMIT_icv_iconvstr
EXPORT size_t _icv_iconvstr(char* in, size_t* inlen, char* out, size_t* outlen, int flags) {
    fake_last_str_flags = flags;
    const size_t n = *inlen < *outlen ? *inlen : *outlen;
    std::memcpy(out, in, n);
    *inlen -= n;
    *outlen -= n;
    return 7;
}
#endif

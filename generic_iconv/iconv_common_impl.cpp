// Entry points common to every module: everything but _icv_open, which names
// the module's encodings.
#include "generic_iconv/iconv_common_impl.h"

#include <cerrno>
#include <cstdlib>

#include "encodings/encoding_common.h"

extern "C" {

const int _lib_version = 1;

void* _icv_open_attr(int flags, void*) {
    void* cd = _icv_open();
    if (cd != ICV_INVALID_HANDLE) static_cast<conv_state*>(cd)->flags = static_cast<uint32_t>(flags);
    return cd;
}

size_t _icv_iconv(void* cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    return icv_module_iconv(static_cast<conv_state*>(cd), inbuf, inbytesleft, outbuf, outbytesleft);
}

void _icv_close(void* cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    auto* st = static_cast<conv_state*>(cd);
    _generic_iconv_close(st);
    std::free(st);
}

int _icv_iconvctl(void* cd, int request, int* arg) {
    ICV_ASSERT(cd != NULL && arg != NULL);
    auto* st = static_cast<conv_state*>(cd);
    constexpr uint32_t kDiscard = BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID;
    switch (static_cast<unsigned>(request)) {
        case CTL_GET_BEHAVIOR: *arg = static_cast<int>(st->flags); return 0;
        case CTL_GET_DISCARD: *arg = (st->flags & kDiscard) != 0; return 0;
        case CTL_GET_TRANSLIT: *arg = (st->flags & BEH_TRANSLIT) != 0; return 0;
        case CTL_SET_BEHAVIOR: st->flags = static_cast<uint32_t>(*arg); return 0;
        case CTL_SET_DISCARD: st->flags = *arg != 0 ? st->flags | kDiscard : st->flags & ~kDiscard; return 0;
        case CTL_SET_TRANSLIT:
            st->flags = *arg != 0 ? st->flags | BEH_TRANSLIT : st->flags & ~uint32_t{BEH_TRANSLIT};
            return 0;
        case CTL_GET_INFO: *arg = st->ctl_info; return 0;
        default: errno = ENOTSUP; return -1;
    }
}

size_t _icv_iconvstr(char* inarray, size_t* inlen, char* outarray, size_t* outlen, int flags) {
    // Opened as _icv_open_attr opens, but without the plug-in: these flags can
    // never switch transliteration on, and loading it would be most of the
    // cost of converting a short string.
    void* cd = icv_module_open(false);
    if (cd == ICV_INVALID_HANDLE) return static_cast<size_t>(-1);
    auto* st = static_cast<conv_state*>(cd);
    st->flags = static_cast<uint32_t>(flags & (BEH_SKIP_NUL | BEH_REPLACE_INVALID));
    st->via_iconvstr = 1;

    char* in = inarray;
    char* out = outarray;
    size_t result = _icv_iconv(cd, &in, inlen, &out, outlen);
    const int status = st->status;
    if (status == 0) {
        if (_icv_iconv(cd, nullptr, inlen, &out, outlen) == static_cast<size_t>(-1))
            result = static_cast<size_t>(-1);
    } else if (status == EILSEQ || status == EINVAL) {
        _icv_iconv(cd, nullptr, inlen, &out, outlen);
        errno = status;
    }
    const int saved_errno = errno;
    _icv_close(cd);
    errno = saved_errno;
    return result;
}

}  // extern "C"

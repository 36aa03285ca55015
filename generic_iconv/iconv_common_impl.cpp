// Entry points common to every module: everything but _icv_open, which names
// the module's encodings.
#include "generic_iconv/iconv_common_impl.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encodings/encoding_common.h"

// The block's address is kept in the word just before the state; the state
// starts at the first line boundary after that word, and the block's last
// line is left unused, so that no other allocation shares the state's lines.
conv_state* icv_alloc_state() {
    auto* const block = static_cast<unsigned char*>(std::calloc(1, ICV_STATE_BLOCK_SIZE));
    if (block == nullptr) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
    auto* const st =
        reinterpret_cast<conv_state*>((first + ICV_CACHE_LINE - 1) & ~uintptr_t{ICV_CACHE_LINE - 1});
    std::memcpy(reinterpret_cast<unsigned char*>(st) - sizeof(void*), &block, sizeof(void*));
    return st;
}

void icv_free_state(conv_state* st) {
    void* block = nullptr;
    std::memcpy(&block, reinterpret_cast<unsigned char*>(st) - sizeof(void*), sizeof(void*));
    std::free(block);
}

namespace {

static_assert((BEH_STOP_NON_ID & (BEH_SKIP_NUL | BEH_REPLACE_INVALID | BEH_DISCARD_ILLEGAL | BEH_HEX_ILLEGAL |
                                  BEH_UNHEX_ILLEGAL | BEH_DISCARD_NON_ID | BEH_HEX_NON_ID | BEH_UNHEX_NON_ID |
                                  BEH_TRANSLIT)) == 0,
              "the stop bit is a bit of its own");
static_assert(STOP_NON_IDENTICAL != E2BIG && STOP_NON_IDENTICAL != EINVAL && STOP_NON_IDENTICAL != EILSEQ,
              "the non-identical stop is told apart from every errno a call reports");
static_assert(int{CTL_GET_STOP_REASON} > int{CTL_GET_INFO}, "the module's requests follow the framework's");

// A count for an int answer; one beyond INT_MAX is answered as INT_MAX.
int clamped_int(size_t n) {
    return n < static_cast<size_t>(INT_MAX) ? static_cast<int>(n) : INT_MAX;
}

}  // namespace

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
    icv_free_state(st);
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
        case CTL_GET_STOP_REASON: *arg = st->stop_reason; return 0;
        case CTL_GET_STOP_LENGTH: *arg = clamped_int(st->stop_len); return 0;
        case CTL_GET_NON_ID_COUNT: *arg = clamped_int(st->non_id_count); return 0;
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

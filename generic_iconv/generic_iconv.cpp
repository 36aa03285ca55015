// The engine's entry points: open, close, and the conversion call with its
// reset and flush.
#include "generic_iconv/generic_iconv.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "generic_iconv/conversion_loop.h"
#include "generic_iconv/iconv_common_impl.h"

#ifndef ICV_TRANSLIT_PLUGIN_PATH
#error "ICV_TRANSLIT_PLUGIN_PATH must name the transliteration plug-in"
#endif

int generic_iconv_open_without_plugin(conv_state* st) {
    ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    ICV_ASSERT(st->from_wchar ? (NULL != st->from_enc->read_wchar) : 1);
    ICV_ASSERT(st->to_wchar ? (NULL != st->to_enc->output_wchar) : 1);

    int result = 1;
    if (st->from_enc->init_udata != nullptr) result = st->from_enc->init_udata(&st->from_enc_udata) > 0;
    if (st->to_enc->init_udata != nullptr && result == 1)
        result = st->to_enc->init_udata(&st->to_enc_udata) > 0;
    return result;
}

namespace {

// The plug-in once an open has loaded it, for the life of the process.
struct ResidentPlugin {
    std::atomic<void*> lib{nullptr};
    std::atomic<translit_func> fn{nullptr};
};
ResidentPlugin resident_plugin;

}  // namespace

extern "C" int _generic_iconv_open(conv_state* st) {
    const int result = generic_iconv_open_without_plugin(st);

    // Loaded whatever happened above. The first open that finds the file
    // loads it to stay (RTLD_NODELETE): no close can unload it, so a count of
    // the loader's per state would change nothing, and every later open
    // takes that handle and function with neither a system call nor a call
    // into the loader. Until then each open looks for the file, so a plug-in
    // installed later is found; one that is not installed costs one failed
    // access() instead of a failed dlopen.
    const int saved_errno = errno;
    if (void* const resident = resident_plugin.lib.load(std::memory_order_acquire); resident != nullptr) {
        st->translit_lib = resident;
        st->translit_fn = resident_plugin.fn.load(std::memory_order_relaxed);
    } else if (access(ICV_TRANSLIT_PLUGIN_PATH, F_OK) == 0) {
        st->translit_lib = dlopen(ICV_TRANSLIT_PLUGIN_PATH, RTLD_LAZY | RTLD_NODELETE);
        if (st->translit_lib != nullptr) {
            st->translit_fn = reinterpret_cast<translit_func>(dlsym(st->translit_lib, "transliterate"));
            resident_plugin.fn.store(st->translit_fn, std::memory_order_relaxed);
            resident_plugin.lib.store(st->translit_lib, std::memory_order_release);
        }
    }
    errno = saved_errno;
    return result;
}

extern "C" void _generic_iconv_close(conv_state* st) {
    if (st->from_enc_udata != nullptr) {
        std::free(st->from_enc_udata);
        st->from_enc_udata = nullptr;
    }
    if (st->to_enc_udata != nullptr) {
        std::free(st->to_enc_udata);
        st->to_enc_udata = nullptr;
    }
    // The resident plug-in stays for the process: no close gives its handle
    // back. A handle from anywhere else is.
    if (st->translit_lib != nullptr &&
        st->translit_lib != resident_plugin.lib.load(std::memory_order_relaxed)) {
        const int saved_errno = errno;
        dlclose(st->translit_lib);
        errno = saved_errno;
    }
}

namespace {

size_t reinitialise(conv_state* st) {
    st->status = 0;
    icv::report_stop(st, STOP_COMPLETED, 0);
    if (st->from_enc->init_udata != nullptr) st->from_enc->init_udata(&st->from_enc_udata);
    if (st->to_enc->init_udata != nullptr) st->to_enc->init_udata(&st->to_enc_udata);
    return 0;
}

// A null input pointer: with an output buffer a flush (write what is pending,
// end the target's output, reset); without one a plain reset.
size_t generic_iconv_reset(conv_state* st, char** outbuf, size_t* outbytesleft) {
    st->non_id_count = 0;  // a reset or flush converts no character without an identical target
    if (outbuf == nullptr || *outbuf == nullptr) {
        // Back to the state of a fresh open: an unfinished escape sequence or
        // composition does not survive a reset.
        st->restore_len = 0;
        st->comp_buf_len = 0;
        return reinitialise(st);
    }
    const icv::RuntimeSlots slots(st);
    st->status = 0;
    slots.restore_source(st);
    if (st->restore_len != 0) {
        if (!icv::write_pending(st, slots, st->restore_buf, st->restore_len, outbuf, outbytesleft)) {
            return icv::end_no_room(st);
        }
        st->restore_len = 0;
    }
    if (st->comp_buf_len != 0) {
        ICV_ASSERT(st->from_enc != st->to_enc);
        if (!icv::write_pending(st, slots, st->comp_buf, st->comp_buf_len, outbuf, outbytesleft)) {
            return icv::end_no_room(st);
        }
        st->comp_buf_len = 0;
    }
    if (st->to_enc->output_reset != nullptr) {
        const int n = st->to_enc->output_reset(st, reinterpret_cast<unsigned char*>(*outbuf), *outbytesleft);
        if (st->status == E2BIG) {
            return icv::end_no_room(st);
        }
        if (n > 0 && static_cast<size_t>(n) <= *outbytesleft) {
            *outbuf += n;
            *outbytesleft -= static_cast<size_t>(n);
        }
    }
    return reinitialise(st);
}

}  // namespace

extern "C" size_t _generic_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                                 size_t* outbytesleft) {
    if (st == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    if (inbuf == nullptr || *inbuf == nullptr) return generic_iconv_reset(st, outbuf, outbytesleft);
    return icv::convert(st, icv::RuntimeSlots(st), inbuf, inbytesleft, outbuf, outbytesleft);
}

// The JOHAP92 to UCS-4BE module: its open, and the conversion loop bound to
// its two encodings at compile time, with a kernel for runs of characters
// that decode.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/conversion_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "modules/johap92_decoding_kernel.h"

namespace {

struct Johap92ToUcs4be {
    static constexpr bool same_encoding = false;
    static constexpr bool composing = false;
    static constexpr bool decomposing = false;
    static constexpr inc_to_inc_func direct = nullptr;
    static constexpr bool kFastRuns = true;

    static int read(conv_state* st, const unsigned char* in, size_t left, uint32_t* inc) {
        return read_johap92_decoding_char(st, in, left, inc);
    }
    static int write(conv_state* st, uint32_t inc, unsigned char* out, size_t left) {
        return output_ucs4_char(st, inc, out, left);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) {
        return johap92_inc_to_ucs4(ucs4, len, inc);
    }
    static int from_ucs4(uint32_t* inc, const uint32_t* ucs4, size_t len) {
        return dummy_ucs4_to_inc(inc, ucs4, len);
    }
    static void save_source(conv_state*) {}
    static void restore_source(conv_state*) {}
    static void save_target(conv_state*) {}
    static void restore_target(conv_state*) {}

    static bool fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft, char** outbuf,
                         size_t* outbytesleft) {
        if (!icv::decode_johap92_run<icv::Ucs4beSink>(string_mode, inbuf, inbytesleft, outbuf, outbytesleft))
            return false;
        auto* ud = static_cast<unicode_udata*>(st->to_enc_udata);
        if (!ud->endianness_set) assign_endianness(ud);
        return true;
    }
};

bool bound_to_module(const conv_state* st) {
    return st->from_enc == &johap92_desc && st->to_enc == &ucs4be_desc && !st->from_wchar && !st->to_wchar &&
           st->inc_to_inc == nullptr && st->comp_table == nullptr;
}

}  // namespace

size_t icv_module_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    if (st == nullptr || inbuf == nullptr || *inbuf == nullptr || !bound_to_module(st))
        return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return icv::convert(st, Johap92ToUcs4be{}, inbuf, inbytesleft, outbuf, outbytesleft);
}

void* icv_module_open(bool with_plugin) {
    auto* st = static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    st->from_enc = &johap92_desc;
    st->to_enc = &ucs4be_desc;
    const int opened = with_plugin ? _generic_iconv_open(st) : generic_iconv_open_without_plugin(st);
    if (opened == 0) {
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return ICV_INVALID_HANDLE;
    }
    return st;
}

extern "C" void* _icv_open(void) {
    return icv_module_open(true);
}

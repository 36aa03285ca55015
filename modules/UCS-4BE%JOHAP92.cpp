// The UCS-4BE to JOHAP92 module: its open, and the conversion loop bound to
// its two encodings at compile time.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/conversion_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "modules/ucs4be_johap92_kernel.h"

namespace {

// ucs4be_desc and johap92_desc with every slot named, so that the loop
// inlines them. Neither encoding keeps snapshots of private data.
struct Ucs4beToJohap92 {
    static constexpr bool same_encoding = false;
    static constexpr bool composing = false;
    static constexpr bool decomposing = false;
    static constexpr inc_to_inc_func direct = nullptr;
    static constexpr bool kFastRuns = true;

    static int read(conv_state* st, const unsigned char* in, size_t left, uint32_t* inc) {
        return read_ucs4_char(st, in, left, inc);
    }
    static int write(conv_state* st, uint32_t inc, unsigned char* out, size_t left) {
        return output_johap92_char(st, inc, out, left);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) {
        return dummy_inc_to_ucs4(ucs4, len, inc);
    }
    static int from_ucs4(uint32_t* inc, const uint32_t* ucs4, size_t len) {
        return ucs4_to_johap92_inc(inc, ucs4, len);
    }
    static void save_source(conv_state*) {}
    static void restore_source(conv_state*) {}
    static void save_target(conv_state*) {}
    static void restore_target(conv_state*) {}

    // Characters with a Johab code, converted by the run kernel until the
    // first one that needs the general step (a mark, an illegal value, no
    // code, a NUL that ends a string), the end of the input, or the first
    // character that does not fit the room left: the room is filled exactly.
    // Returns whether anything was converted. It reads as the reader would,
    // so the byte order gets decided as by a read.
    static bool fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft, char** outbuf,
                         size_t* outbytesleft) {
        const auto* const in = reinterpret_cast<const unsigned char*>(*inbuf);
        const johap92_run run = johap92_kernel_chosen()(
            in, *inbytesleft / 4, reinterpret_cast<unsigned char*>(*outbuf), *outbytesleft, string_mode);
        if (run.chars == 0) return false;
        auto* ud = static_cast<unicode_udata*>(st->from_enc_udata);
        if (!ud->endianness_set) set_endianness(ud, in);
        *inbuf += 4 * run.chars;
        *inbytesleft -= 4 * run.chars;
        *outbuf += run.bytes;
        *outbytesleft -= run.bytes;
        return true;
    }
};

// A state as this module's open made it; anything else (a state assembled
// by hand) takes the generic loop.
bool bound_to_module(const conv_state* st) {
    return st->from_enc == &ucs4be_desc && st->to_enc == &johap92_desc && !st->from_wchar && !st->to_wchar &&
           st->inc_to_inc == nullptr && st->comp_table == nullptr;
}

}  // namespace

size_t icv_module_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    if (st == nullptr || inbuf == nullptr || *inbuf == nullptr || !bound_to_module(st))
        return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return icv::convert(st, Ucs4beToJohap92{}, inbuf, inbytesleft, outbuf, outbytesleft);
}

void* icv_module_open(bool with_plugin) {
    conv_state* st = icv_alloc_state();
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    st->from_enc = &ucs4be_desc;
    st->to_enc = &johap92_desc;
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

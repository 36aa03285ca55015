// The UCS-4BE to JOHAP92 module: its open, and the conversion loop bound to
// its two encodings at compile time, with a kernel for runs of characters
// that have a Johab code.
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/module_binding.h"
#include "modules/ucs4be_johap92_kernel.h"

namespace {

// The kernel for runs of characters with a Johab code.
struct Ucs4beToJohap92Kernel {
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

using Binding = icv::ModuleBinding<ucs4be_desc, johap92_desc, Ucs4beToJohap92Kernel>;

}  // namespace

void* icv_module_open(bool with_plugin) {
    return Binding::open(with_plugin);
}

size_t icv_module_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    return Binding::iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

extern "C" void* _icv_open(void) {
    return icv_module_open(true);
}

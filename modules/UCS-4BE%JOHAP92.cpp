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
    // Says whether anything was converted and how the general step would go
    // on: with E2BIG for a character that does not fit, with EINVAL for the
    // bytes of a cut character outside string mode (a string's last bytes are
    // the general step's to handle). It reads as the reader would, so the
    // byte order gets decided by the first whole character looked at.
    static icv::KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
                                   char** outbuf, size_t* outbytesleft) {
        const auto* const in = reinterpret_cast<const unsigned char*>(*inbuf);
        const size_t chars = *inbytesleft / 4;
        auto* const out = reinterpret_cast<unsigned char*>(*outbuf);
        const ucs4be_johap92_run run =
            chars < kJohap92ShortRun
                ? ucs4be_johap92_kernel_short(in, chars, out, *outbytesleft, string_mode)
                : ucs4be_johap92_kernel_chosen(in, chars, out, *outbytesleft, string_mode);
        icv::RunEnd end = icv::RunEnd::step;
        if (run.for_room)
            end = icv::RunEnd::no_room;
        else if (run.chars == chars && !string_mode && *inbytesleft % 4 != 0)
            end = icv::RunEnd::incomplete;
        if (auto* ud = static_cast<unicode_udata*>(st->from_enc_udata);
            !ud->endianness_set && chars != 0 && (run.chars != 0 || run.for_room))
            set_endianness(ud, in);
        *inbuf += 4 * run.chars;
        *inbytesleft -= 4 * run.chars;
        *outbuf += run.bytes;
        *outbytesleft -= run.bytes;
        return {run.chars != 0, end};
    }
};

using Binding = icv::ModuleBinding<ucs4be_desc, johap92_desc, Ucs4beToJohap92Kernel>;

}  // namespace

ICV_DEFINE_MODULE(Binding)

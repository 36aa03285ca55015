// The UCS-4BE to JOHAP92 module: its open, and the conversion loop bound to
// its two encodings at compile time, with a kernel for runs of characters
// that have a Johab code.
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/module_binding.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/ucs4be_johap92.h"

namespace {

// The kernel for runs of characters with a Johab code.
struct Ucs4beToJohap92Kernel {
    // Characters with a Johab code, converted by the run kernel until the
    // first one that needs the general step (a mark, an illegal value, no
    // code, a NUL that ends a string), the end of the input, or the first
    // character that does not fit the room left: the room is filled exactly.
    // Says how far the run went and how the general step would go on: with E2BIG for a character that does
    // not fit, with EINVAL for the bytes of a cut character outside string mode (a string's last bytes are
    // the general step's to handle). It reads as the reader would, so the
    // byte order gets decided by the first whole character looked at.
    static icv::KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
                                   char** outbuf, size_t* outbytesleft) {
        const auto* const in = reinterpret_cast<const unsigned char*>(*inbuf);
        const size_t len = *inbytesleft;
        const size_t chars = len / 4;
        auto* const out = reinterpret_cast<unsigned char*>(*outbuf);
        icv::KernelRun run =
            chars < icv::kJohap92ShortRun
                ? icv::ucs4be_johap92_short(in, len, out, *outbytesleft, string_mode)
                : chosen_kernel<icv::ucs4be_johap92_kernels>(in, len, out, *outbytesleft, string_mode);
        if (run.end == icv::RunEnd::step && run.in_bytes == 4 * chars && !string_mode && len % 4 != 0)
            run.end = icv::RunEnd::incomplete;
        if (auto* ud = static_cast<unicode_udata*>(st->from_enc_udata);
            !ud->endianness_set && chars != 0 && (run.in_bytes != 0 || run.end == icv::RunEnd::no_room))
            set_endianness(ud, in);
        icv::advance_past(run, inbuf, inbytesleft, outbuf, outbytesleft);
        return run;
    }
};

using Binding = icv::ModuleBinding<ucs4be_desc, johap92_desc, Ucs4beToJohap92Kernel>;

}  // namespace

ICV_DEFINE_MODULE(Binding)

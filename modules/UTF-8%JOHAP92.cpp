// The UTF-8 to JOHAP92 module: its open, and the conversion loop bound to its
// two encodings at compile time, with a kernel for runs of characters that
// have a Johab code.
#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/module_binding.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/utf8_johap92.h"

namespace {

struct Utf8ToJohap92Kernel {
    // Characters with a Johab code, converted by the run kernel until the
    // first one that needs the general step (a mark at the start, an illegal
    // or cut sequence, no code, a NUL that ends a string), the end of the
    // input, or the first character that does not fit the room left.
    static icv::KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
                                   char** outbuf, size_t* outbytesleft) {
        auto* ud = static_cast<utf8_udata*>(st->from_enc_udata);
        const auto* const in = reinterpret_cast<const unsigned char*>(*inbuf);
        if (ud->at_start && in[0] == UTF8_BOM[0]) return {};
        const icv::KernelRun run = chosen_kernel<icv::utf8_johap92_kernels>(
            in, *inbytesleft, reinterpret_cast<unsigned char*>(*outbuf), *outbytesleft, string_mode);
        if (run.in_bytes == 0) return run;
        ud->at_start = 0;
        icv::advance_past(run, inbuf, inbytesleft, outbuf, outbytesleft);
        return run;
    }
};

using Binding = icv::ModuleBinding<utf8_desc, johap92_decoding_desc, Utf8ToJohap92Kernel>;

}  // namespace

ICV_DEFINE_MODULE(Binding)

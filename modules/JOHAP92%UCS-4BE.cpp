// The JOHAP92 to UCS-4BE module: its open, and the conversion loop bound to
// its two encodings at compile time, with a kernel for runs of characters
// that decode and of the invalid bytes among them that the flags drop or
// replace.
#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/module_binding.h"
#include "modules/johap92_decoding_run.h"

namespace {

struct Johap92ToUcs4beKernel {
    // Writes as the writer would, so the byte order gets decided as by a write.
    static icv::KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
                                   char** outbuf, size_t* outbytesleft) {
        const icv::KernelRun run = icv::decode_johap92_run<icv::Ucs4beSink, ucs4be_desc>(
            st->flags, string_mode, inbuf, inbytesleft, outbuf, outbytesleft);
        if (run.out_bytes == 0) return run;  // dropped bytes write nothing, and decide nothing
        auto* ud = static_cast<unicode_udata*>(st->to_enc_udata);
        if (!ud->endianness_set) assign_endianness(ud);
        return run;
    }
};

using Binding = icv::ModuleBinding<johap92_decoding_desc, ucs4be_desc, Johap92ToUcs4beKernel>;

}  // namespace

ICV_DEFINE_MODULE(Binding)

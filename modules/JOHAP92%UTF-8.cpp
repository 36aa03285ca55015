// The JOHAP92 to UTF-8 module: its open, and the conversion loop bound to
// its two encodings at compile time, with a kernel for runs of characters
// that decode and of the invalid bytes among them that the flags drop or
// replace.
#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/module_binding.h"
#include "modules/johap92_decoding_run.h"

namespace {

struct Johap92ToUtf8Kernel {
    static icv::KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
                                   char** outbuf, size_t* outbytesleft) {
        return icv::decode_johap92_run<icv::Utf8Sink, utf8_desc>(st->flags, string_mode, inbuf, inbytesleft,
                                                                 outbuf, outbytesleft);
    }
};

using Binding = icv::ModuleBinding<johap92_decoding_desc, utf8_desc, Johap92ToUtf8Kernel>;

}  // namespace

ICV_DEFINE_MODULE(Binding)

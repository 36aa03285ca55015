// The reference kernel of the modules that decode JOHAP92: one character at
// a time, for each target's sink.
#include "modules/kernels/johap92_decoding.h"

namespace icv {

// The plain loop, one character at a time.
template <class Sink>
KernelRun johap92_decode_reference(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                   bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    while (i < len && johap92_decode_step<Sink>(in, len, out, room, stop_at_nul, i, o)) {
    }
    return {i, o};
}

template KernelRun johap92_decode_reference<Ucs4beSink>(const unsigned char*, size_t, unsigned char*, size_t,
                                                        bool);
template KernelRun johap92_decode_reference<Utf8Sink>(const unsigned char*, size_t, unsigned char*, size_t,
                                                      bool);

}  // namespace icv

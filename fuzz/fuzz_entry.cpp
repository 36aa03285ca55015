// libFuzzer's entry point for one harness, chosen when the target is built.
#include "fuzz/harnesses.h"

#ifndef ICV_FUZZ_HARNESS
#error "ICV_FUZZ_HARNESS must name the harness of this target"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ICV_FUZZ_HARNESS(data, size);
}

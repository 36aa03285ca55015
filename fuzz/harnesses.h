// The fuzz harnesses: each takes one input and checks every property it
// covers, ending the process when one fails. Returns 0 (libFuzzer's "keep").
#ifndef ICV_FUZZ_HARNESSES_H
#define ICV_FUZZ_HARNESSES_H

#include <cstddef>
#include <cstdint>

namespace icvfuzz {

// A state from _icv_open_attr driven by a fuzzed sequence of calls, and the
// same text converted in fuzzed pieces against one call.
int convert_one(const uint8_t* data, size_t size);

// _icv_iconvstr against the same conversion through an opened state.
int iconvstr_one(const uint8_t* data, size_t size);

// Every module file on raw source bytes: bound loop against generic loop,
// pieces against one call.
int modules_one(const uint8_t* data, size_t size);

// The framework's open by names, and the tool's option parsing.
int names_one(const uint8_t* data, size_t size);

// Every run kernel of this processor against the reference loop.
int kernel_one(const uint8_t* data, size_t size);

// Every run kernel of the modules that read JOHAP92 or UTF-8 against its
// reference loop (built apart: it needs the decoding form of JOHAP92).
int byte_kernel_one(const uint8_t* data, size_t size);

}  // namespace icvfuzz

#endif

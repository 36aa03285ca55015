// The UCS-4BE to UTF-8 module: its open, and the conversion loop bound to its
// two encodings at compile time; every character takes the general step.
#include "encodings/UCS-4.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/module_binding.h"

namespace {
using Binding = icv::ModuleBinding<ucs4be_desc, utf8_desc>;
}  // namespace

ICV_DEFINE_MODULE(Binding)

// The UTF-8 to UCS-4BE module: its open, and the conversion loop bound to its
// two encodings at compile time; every character takes the general step.
#include "encodings/UCS-4.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/module_binding.h"

namespace {
using Binding = icv::ModuleBinding<utf8_desc, ucs4be_desc>;
}  // namespace

ICV_DEFINE_MODULE(Binding)

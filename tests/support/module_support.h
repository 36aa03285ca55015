// The test module loaded once for a whole test executable, and one open
// conversion of it that closes itself.
#ifndef ICV_MODULE_SUPPORT_H
#define ICV_MODULE_SUPPORT_H

#include <string>

#include "generic_iconv/iconv_common_impl.h"
#include "test_support.h"

namespace icvtest {

inline Module& module() {
    static Module m;
    return m;
}

struct Conversion {
    void* cd;
    explicit Conversion(int flags) : cd(module().open_attr(flags, nullptr)) {}
    ~Conversion() {
        if (cd != ICV_INVALID_HANDLE) module().close(cd);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    conv_state* state() const { return static_cast<conv_state*>(cd); }
    CallResult run(const std::string& input, size_t room) const {
        return call_iconv(module().iconv, cd, input, room);
    }
};

}  // namespace icvtest

#endif

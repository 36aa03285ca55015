// Helpers for tests that drive the engine directly: a state assembled the way
// a module's open assembles it, and one conversion call of the engine.
#ifndef ICV_ENGINE_SUPPORT_H
#define ICV_ENGINE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "test_support.h"

namespace icvtest {

// A zero-filled state bound to two descriptors and opened by the engine;
// closed and freed when it goes out of scope.
struct EngineState {
    conv_state* st = nullptr;
    int open_result = 0;
    int open_errno = 0;

    EngineState(const encoding_desc* from, const encoding_desc* to) {
        st = static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)));
        st->from_enc = from;
        st->to_enc = to;
        errno = 0;
        open_result = _generic_iconv_open(st);
        open_errno = errno;
    }
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
    ~EngineState() {
        _generic_iconv_close(st);
        std::free(st);
    }
};

inline CallResult engine_call(conv_state* st, const std::string& input, size_t room) {
    return call_iconv(_generic_iconv, st, input, room);
}

}  // namespace icvtest

#endif

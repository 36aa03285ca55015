// Helpers for tests that drive the engine directly: a state assembled the way
// a module's open assembles it, and one conversion call with its pointers
// checked against its counts.
#ifndef ICV_ENGINE_SUPPORT_H
#define ICV_ENGINE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "test_support.h"  // kFailed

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

// What one conversion call reported and did.
struct CallResult {
    size_t result;
    int error;            // errno after the call
    int status;           // the state's status after the call
    std::string output;   // bytes written, as the counts report them
    size_t consumed;      // input bytes consumed
    bool room_untouched;  // no byte written between the output position and the end of the room
    std::string after;    // the room's bytes past the output position, as the call left them
};

// One call of `fn` (_generic_iconv or a module's _icv_iconv) over `input` with
// `room` bytes of output. Also checks that each pointer moved by exactly what
// its count says and that nothing was written beyond the room.
template <class Fn>
CallResult call_iconv(Fn fn, conv_state* st, const std::string& input, size_t room) {
    constexpr char kGuard = static_cast<char>(0xA5);
    constexpr size_t kTail = 16;
    std::vector<char> out(room + kTail, kGuard);
    std::string in_copy = input;
    char* in = in_copy.data();
    size_t in_left = in_copy.size();
    char* op = out.data();
    size_t out_left = room;
    errno = EDOM;  // a stale value that a conversion call must clear
    const size_t r = fn(st, &in, &in_left, &op, &out_left);
    const int e = errno;
    const size_t consumed = in_copy.size() - in_left;
    const size_t written = room - out_left;
    EXPECT_LE(in_left, input.size());
    EXPECT_LE(out_left, room);
    EXPECT_EQ(in, in_copy.data() + consumed) << "input pointer and count disagree";
    EXPECT_EQ(op, out.data() + written) << "output pointer and count disagree";
    EXPECT_EQ(in_copy, input) << "the input was modified";
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(room), out.end(), [](char c) {
        return c == kGuard;
    })) << "written beyond the output room";
    const bool untouched =
        std::all_of(out.begin() + static_cast<long>(written), out.begin() + static_cast<long>(room),
                    [](char c) { return c == kGuard; });
    return {r,
            e,
            st != nullptr ? st->status : 0,
            std::string(out.data(), written),
            consumed,
            untouched,
            std::string(out.data() + written, out.data() + room)};
}

inline CallResult engine_call(conv_state* st, const std::string& input, size_t room) {
    return call_iconv(_generic_iconv, st, input, room);
}

}  // namespace icvtest

#endif

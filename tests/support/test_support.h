// Small helpers shared by the tests: UCS-4BE text builders, the module as the
// framework loads it, and running a body with a chosen plug-in installed.
#ifndef ICV_TEST_SUPPORT_H
#define ICV_TEST_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/module_entry_points.h"

namespace icvtest {

// Characters as UCS-4BE bytes.
inline std::string ucs4be(std::initializer_list<uint32_t> chars) {
    std::string out;
    for (uint32_t c : chars) {
        out.push_back(static_cast<char>(c >> 24));
        out.push_back(static_cast<char>(c >> 16));
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c));
    }
    return out;
}

inline std::string ucs4be(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) out += ucs4be({static_cast<uint32_t>(c)});
    return out;
}

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Each number after a space, as " 3 17 40": where a split test cut its input.
// Appended piece by piece: g++ 12 takes `" " + std::to_string(n)` at -O3 for
// a memcpy that may overlap (-Wrestrict).
inline std::string spaced_numbers(const std::vector<size_t>& numbers) {
    std::string out;
    for (size_t n : numbers) {
        out.push_back(' ');
        out += std::to_string(n);
    }
    return out;
}

// The module's entry points, resolved by name from a dlopen-ed file.
// The tests check each pointer they use, so none is required here.
struct Module : icv_module_entry_points {
    void* handle = nullptr;

    explicit Module(const char* path = ICV_TEST_MODULE_PATH) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        icv_resolve_entry_points(handle, *this, 0);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
        if (handle != nullptr) dlclose(handle);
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

// What a conversion call returns when it stops short.
inline constexpr size_t kFailed = static_cast<size_t>(-1);

namespace detail {

inline constexpr char kGuard = static_cast<char>(0xA5);
inline constexpr size_t kGuardBytes = 16;

// Runs `call(&op, &out_left)` on `room` bytes of output followed by guard
// bytes, and checks that the output pointer moved by exactly what its count
// says and that nothing was written beyond the room.
template <class Call>
CallResult with_output(const void* cd, size_t room, Call&& call) {
    std::vector<char> out(room + kGuardBytes, kGuard);
    char* op = out.data();
    size_t out_left = room;
    const size_t r = call(&op, &out_left);
    const int e = errno;
    const size_t written = room - out_left;
    EXPECT_LE(out_left, room);
    EXPECT_EQ(op, out.data() + written) << "output pointer and count disagree";
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(room), out.end(), [](char c) {
        return c == kGuard;
    })) << "written beyond the output room";
    const bool untouched =
        std::all_of(out.begin() + static_cast<long>(written), out.begin() + static_cast<long>(room),
                    [](char c) { return c == kGuard; });
    const bool valid = cd != nullptr && cd != reinterpret_cast<const void*>(-1);
    return {r,
            e,
            valid ? static_cast<const conv_state*>(cd)->status : 0,
            std::string(out.data(), written),
            0,
            untouched,
            std::string(out.data() + written, out.data() + room)};
}

}  // namespace detail

// One conversion call of `fn` (_generic_iconv or a module's _icv_iconv) over
// `input` with `room` bytes of output. Also checks that each pointer moved by
// exactly what its count says, that the input was left as it was and that
// nothing was written beyond the room. errno is stale before the call: a
// conversion call must clear it.
template <class Fn, class Handle>
CallResult call_iconv(Fn fn, Handle cd, const std::string& input, size_t room) {
    std::string in_copy = input;
    char* in = in_copy.data();
    size_t in_left = in_copy.size();
    CallResult r = detail::with_output(cd, room, [&](char** op, size_t* out_left) {
        errno = EDOM;
        return fn(cd, &in, &in_left, op, out_left);
    });
    r.consumed = in_copy.size() - in_left;
    EXPECT_LE(in_left, input.size());
    EXPECT_EQ(in, in_copy.data() + r.consumed) << "input pointer and count disagree";
    EXPECT_EQ(in_copy, input) << "the input was modified";
    return r;
}

// One flush: no input, `room` bytes of output, checked as call_iconv checks.
template <class Fn, class Handle>
CallResult flush_call(Fn fn, Handle cd, size_t room) {
    return detail::with_output(cd, room, [&](char** op, size_t* out_left) {
        errno = 0;  // a flush that succeeds leaves errno alone
        return fn(cd, nullptr, nullptr, op, out_left);
    });
}

// One bare reset: no input, no output.
template <class Fn, class Handle>
CallResult reset_call(Fn fn, Handle cd) {
    errno = 0;
    const size_t r = fn(cd, nullptr, nullptr, nullptr, nullptr);
    const int e = errno;
    return {r, e, 0, "", 0, true, ""};
}

// A call that was to succeed with `success_result` (`error` 0) or to fail
// with `error`.
inline void expect_call_result(const CallResult& r, int error, size_t success_result) {
    if (error == 0) {
        EXPECT_EQ(r.result, success_result);
        EXPECT_EQ(r.error, 0);
    } else {
        EXPECT_EQ(r.result, kFailed);
        EXPECT_EQ(r.error, error);
    }
}

// Runs `body` in a child process in which the test plug-in path holds
// `plugin` (a built shared library), or nothing when `plugin` is null. The
// engine keeps a loaded plug-in mapped for the life of the process, so each
// choice of plug-in needs a process of its own.
inline void with_plugin(const char* plugin, const std::function<void()>& body) {
    const std::string path = ICV_TEST_PLUGIN_PATH;
    const std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0755);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unlink(path.c_str());
        if (plugin != nullptr && symlink(plugin, path.c_str()) != 0) _exit(3);
        body();
        const bool failed = ::testing::Test::HasFailure();
        unlink(path.c_str());
        std::fflush(nullptr);
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child process died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the child process (see above)";
}

}  // namespace icvtest

#endif

// Small helpers shared by the tests: UCS-4BE text builders, the module as the
// framework loads it, and running a body with a chosen plug-in installed.
#ifndef ICV_TEST_SUPPORT_H
#define ICV_TEST_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

// The module's entry points, resolved by name from a dlopen-ed file.
struct Module {
    void* handle = nullptr;
    void* (*open)(void) = nullptr;
    void* (*open_attr)(int, void*) = nullptr;
    size_t (*iconv)(void*, char**, size_t*, char**, size_t*) = nullptr;
    void (*close)(void*) = nullptr;
    int (*iconvctl)(void*, int, int*) = nullptr;
    size_t (*iconvstr)(char*, size_t*, char*, size_t*, int) = nullptr;
    const int* lib_version = nullptr;

    explicit Module(const char* path = ICV_TEST_MODULE_PATH) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        open = reinterpret_cast<decltype(open)>(dlsym(handle, "_icv_open"));
        open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(handle, "_icv_open_attr"));
        iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle, "_icv_iconv"));
        close = reinterpret_cast<decltype(close)>(dlsym(handle, "_icv_close"));
        iconvctl = reinterpret_cast<decltype(iconvctl)>(dlsym(handle, "_icv_iconvctl"));
        iconvstr = reinterpret_cast<decltype(iconvstr)>(dlsym(handle, "_icv_iconvstr"));
        lib_version = static_cast<const int*>(dlsym(handle, "_lib_version"));
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
        if (handle != nullptr) dlclose(handle);
    }
};

// Result of one conversion call on a whole buffer.
struct Converted {
    size_t result;
    int error;           // errno after the call
    std::string output;  // bytes written
    size_t in_consumed;  // bytes of input consumed
};

// What a conversion call returns when it stops short.
inline constexpr size_t kFailed = static_cast<size_t>(-1);

// One call of an iconv-style function over `input` with `room` bytes of output.
template <class Fn, class Handle>
Converted convert_once(Fn&& call, Handle cd, const std::string& input, size_t room) {
    std::vector<char> out(room + 1);
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = room;
    errno = 0;
    const size_t r = call(cd, &in, &in_left, &op, &out_left);
    const int e = errno;
    return {r, e, std::string(out.data(), room - out_left), input.size() - in_left};
}

// One flush: no input, `room` bytes of output.
template <class Fn, class Handle>
Converted flush_once(Fn&& call, Handle cd, size_t room) {
    std::vector<char> out(room + 1);
    char* op = out.data();
    size_t out_left = room;
    errno = 0;
    const size_t r = call(cd, nullptr, nullptr, &op, &out_left);
    const int e = errno;
    return {r, e, std::string(out.data(), room - out_left), 0};
}

// One bare reset: no input, no output.
template <class Fn, class Handle>
Converted reset_once(Fn&& call, Handle cd) {
    errno = 0;
    const size_t r = call(cd, nullptr, nullptr, nullptr, nullptr);
    const int e = errno;
    return {r, e, "", 0};
}

// A call that was to succeed with `success_result` (`error` 0) or to fail
// with `error`.
inline void expect_call_result(const Converted& r, int error, size_t success_result) {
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

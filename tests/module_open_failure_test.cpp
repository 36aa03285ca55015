// The module's open when an allocation fails. This executable defines its own
// malloc, calloc and free (forwarding to the C library's) and its own dlopen
// and dlclose (forwarding to the next definition); the loaded module binds to
// them. While armed they fail the Nth allocation, remember what is still
// allocated, and count the plug-in's loads and unloads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

#include "generic_iconv/iconv_common_impl.h"
#include "support/test_support.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void* p);

namespace {

struct AllocProbe {
    bool armed = false;
    long fail_at = 0;  // 1-based number of the allocation to fail; 0: none
    long calls = 0;
    void* live[64] = {};
    size_t live_count = 0;
    int loader_depth = 0;  // inside dlopen/dlclose: the loader's own memory is not ours to count
    long loads = 0, unloads = 0;
};

AllocProbe g_probe;

bool counting() { return g_probe.armed && g_probe.loader_depth == 0; }

// Counts one allocation; false when it is the one to fail.
bool allocation_allowed() {
    ++g_probe.calls;
    return g_probe.calls != g_probe.fail_at;
}

void* remember(void* p) {
    if (p != nullptr && g_probe.live_count < std::size(g_probe.live)) g_probe.live[g_probe.live_count++] = p;
    return p;
}

void forget(void* p) {
    for (size_t i = 0; i < g_probe.live_count; ++i) {
        if (g_probe.live[i] == p) {
            g_probe.live[i] = g_probe.live[--g_probe.live_count];
            return;
        }
    }
}

void arm(long fail_at) {
    g_probe.calls = 0;
    g_probe.live_count = 0;
    g_probe.loads = g_probe.unloads = 0;
    g_probe.fail_at = fail_at;
    g_probe.armed = true;
}

void disarm() { g_probe.armed = false; }

}  // namespace

extern "C" void* malloc(size_t size) noexcept {
    if (!counting()) return __libc_malloc(size);
    if (!allocation_allowed()) {
        errno = ENOMEM;
        return nullptr;
    }
    return remember(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
    if (!counting()) return __libc_calloc(count, size);
    if (!allocation_allowed()) {
        errno = ENOMEM;
        return nullptr;
    }
    return remember(__libc_calloc(count, size));
}

extern "C" void free(void* p) noexcept {
    if (g_probe.armed && p != nullptr) forget(p);
    __libc_free(p);
}

extern "C" void* dlopen(const char* file, int mode) noexcept {
    ++g_probe.loader_depth;
    static auto* next = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    void* handle = next(file, mode);
    --g_probe.loader_depth;
    if (g_probe.armed && handle != nullptr) ++g_probe.loads;
    return handle;
}

extern "C" int dlclose(void* handle) noexcept {
    ++g_probe.loader_depth;
    static auto* next = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
    const int r = next(handle);
    --g_probe.loader_depth;
    if (g_probe.armed) ++g_probe.unloads;
    return r;
}

namespace {

// One open with the Nth allocation failing; what it left behind.
struct OpenOutcome {
    void* cd;
    int error;
    long allocations;
    size_t live;
    long loads, unloads;
};

OpenOutcome open_failing_at(const icvtest::Module& m, bool with_attr, long fail_at) {
    arm(fail_at);
    errno = 0;
    void* cd = with_attr ? m.open_attr(BEH_DISCARD_NON_ID, nullptr) : m.open();
    const int error = errno;
    disarm();
    return {cd, error, g_probe.calls, g_probe.live_count, g_probe.loads, g_probe.unloads};
}

// Fails the first, second, ... allocation of an open until one succeeds.
void check_open_failures(bool with_attr) {
    icvtest::Module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();

    // The probe must reach the module, or every check below would pass unseen.
    const OpenOutcome good = open_failing_at(m, with_attr, 0);
    ASSERT_NE(good.cd, ICV_INVALID_HANDLE);
    EXPECT_GE(good.allocations, 2) << "the state and the source's private data";
    EXPECT_EQ(good.loads, 1) << "the plug-in loaded once";
    EXPECT_EQ(good.live, static_cast<size_t>(good.allocations));
    arm(0);
    m.close(good.cd);
    disarm();
    EXPECT_EQ(g_probe.unloads, 1);

    long failures = 0;
    for (long n = 1; n <= good.allocations; ++n) {
        const OpenOutcome o = open_failing_at(m, with_attr, n);
        ASSERT_EQ(o.cd, ICV_INVALID_HANDLE) << "allocation " << n << " failed";
        ++failures;
        EXPECT_EQ(o.error, ENOMEM) << "allocation " << n;
        EXPECT_EQ(o.live, 0u) << "allocation " << n << ": something stays allocated";
        EXPECT_EQ(o.loads, o.unloads) << "allocation " << n << ": the plug-in stays loaded";
        if (n == 1) {
            EXPECT_EQ(o.loads, 0) << "no state, so no engine open";
        }
        if (n == 2) {
            EXPECT_EQ(o.loads, 1) << "the engine open loads the plug-in before it reports";
        }
    }
    EXPECT_GE(failures, 2);
}

TEST(ModuleOpenFailure, Open) {
    icvtest::with_plugin(ICVTEST_TRANSLIT_STUB, [] { check_open_failures(false); });
}

TEST(ModuleOpenFailure, OpenAttr) {
    icvtest::with_plugin(ICVTEST_TRANSLIT_STUB, [] { check_open_failures(true); });
}

}  // namespace

// An allocator that fails the Nth allocation on request, for tests of what an
// open leaves behind when memory runs out.
//
// This header defines malloc, calloc and free (forwarding to the C library's)
// and dlopen and dlclose (forwarding to the next definition). Include it in
// exactly one source file of a test executable: its definitions are not
// inline, so a second one fails to link rather than interposing twice. The
// executable exports the five symbols (-Wl,--export-dynamic-symbol=...) so
// that a module it loads binds to them too.
//
// While armed, the probe counts allocations, fails the one numbered fail_at,
// keeps the set of blocks still live and counts loads and unloads. The
// loader's own memory (inside dlopen and dlclose) is not counted: it belongs
// to the C library.
#ifndef ICV_FAILING_ALLOC_H
#define ICV_FAILING_ALLOC_H

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void* p);

namespace icvtest {

struct AllocProbe {
    bool armed = false;
    long fail_at = 0;  // 1-based number of the allocation to fail; 0: none
    long calls = 0;
    size_t failed_size = 0;
    const char* failed_kind = "";
    void* live[256] = {};
    size_t live_count = 0;
    bool live_overflow = false;
    int loader_depth = 0;  // inside dlopen/dlclose
    long loads = 0, unloads = 0;
};

AllocProbe g_probe;

bool alloc_counting() {
    return g_probe.armed && g_probe.loader_depth == 0;
}

// Counts one allocation; false when it is the one to fail.
bool allocation_allowed(const char* kind, size_t size) {
    if (++g_probe.calls != g_probe.fail_at) return true;
    g_probe.failed_kind = kind;
    g_probe.failed_size = size;
    return false;
}

void* remember_block(void* p) {
    if (p == nullptr) return p;
    if (g_probe.live_count == std::size(g_probe.live)) {
        g_probe.live_overflow = true;
        return p;
    }
    g_probe.live[g_probe.live_count++] = p;
    return p;
}

void forget_block(void* p) {
    for (size_t i = 0; i < g_probe.live_count; ++i) {
        if (g_probe.live[i] == p) {
            g_probe.live[i] = g_probe.live[--g_probe.live_count];
            return;
        }
    }
}

// Starts counting afresh; allocation `fail_at` fails (0: none).
void arm(long fail_at) {
    const int depth = g_probe.loader_depth;
    g_probe = AllocProbe{};
    g_probe.loader_depth = depth;
    g_probe.fail_at = fail_at;
    g_probe.armed = true;
}

// Keeps counting frees (a close after an open) without counting anew.
void rearm_for_release() {
    g_probe.fail_at = 0;
    g_probe.armed = true;
}

void disarm() {
    g_probe.armed = false;
}

}  // namespace icvtest

extern "C" void* malloc(size_t size) noexcept {
    if (!icvtest::alloc_counting()) return __libc_malloc(size);
    if (!icvtest::allocation_allowed("malloc", size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return icvtest::remember_block(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
    if (!icvtest::alloc_counting()) return __libc_calloc(count, size);
    if (!icvtest::allocation_allowed("calloc", count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return icvtest::remember_block(__libc_calloc(count, size));
}

extern "C" void free(void* p) noexcept {
    if (icvtest::g_probe.armed && p != nullptr) icvtest::forget_block(p);
    __libc_free(p);
}

extern "C" void* dlopen(const char* file, int mode) noexcept {
    ++icvtest::g_probe.loader_depth;
    static auto* next = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    void* handle = next(file, mode);
    --icvtest::g_probe.loader_depth;
    if (icvtest::g_probe.armed && handle != nullptr) ++icvtest::g_probe.loads;
    return handle;
}

extern "C" int dlclose(void* handle) noexcept {
    ++icvtest::g_probe.loader_depth;
    static auto* next = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
    const int r = next(handle);
    --icvtest::g_probe.loader_depth;
    if (icvtest::g_probe.armed) ++icvtest::g_probe.unloads;
    return r;
}

#endif

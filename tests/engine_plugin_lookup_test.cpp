// Once an open has loaded the plug-in, later opens find it without asking the
// file system: no access(), and only lookups of what is already loaded
// (RTLD_NOLOAD). This executable's access and dlopen count the engine's calls
// and forward them to the C library's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "encodings/UCS-4.h"
#include "support/engine_support.h"
#include "support/test_support.h"

namespace {

bool g_counting = false;
int g_access_calls = 0;
int g_loading_dlopens = 0;  // dlopen without RTLD_NOLOAD

template <class Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int access(const char* path, int mode) noexcept {
    if (g_counting) ++g_access_calls;
    static const auto real = next_symbol<int (*)(const char*, int)>("access");
    return real(path, mode);
}

extern "C" void* dlopen(const char* file, int mode) noexcept {
    if (g_counting && !(mode & RTLD_NOLOAD)) ++g_loading_dlopens;
    static const auto real = next_symbol<void* (*)(const char*, int)>("dlopen");
    return real(file, mode);
}

namespace {

TEST(EnginePluginLookup, LaterOpensFindTheLoadedPluginWithoutTheFileSystem) {
    icvtest::with_plugin(ICVTEST_TRANSLIT_STUB, [] {
        g_counting = true;
        {
            icvtest::EngineState first(&ucs4be_desc, &ucs4be_desc);
            ASSERT_NE(first.st->translit_fn, nullptr);
        }
        EXPECT_EQ(g_access_calls, 1) << "the first open looks for the file";
        EXPECT_EQ(g_loading_dlopens, 1) << "and loads it";
        g_access_calls = g_loading_dlopens = 0;
        for (int i = 0; i < 3; ++i) {
            icvtest::EngineState later(&ucs4be_desc, &ucs4be_desc);
            EXPECT_NE(later.st->translit_fn, nullptr) << "open " << i;
        }
        g_counting = false;
        EXPECT_EQ(g_access_calls, 0);
        EXPECT_EQ(g_loading_dlopens, 0);
    });
}

// Without the plug-in every open looks again: one that is installed later is found.
TEST(EnginePluginLookup, WithoutThePluginEachOpenLooksOnce) {
    icvtest::with_plugin(nullptr, [] {
        g_counting = true;
        for (int i = 0; i < 3; ++i) {
            icvtest::EngineState s(&ucs4be_desc, &ucs4be_desc);
            EXPECT_EQ(s.st->translit_lib, nullptr);
        }
        g_counting = false;
        EXPECT_EQ(g_access_calls, 3);
        EXPECT_EQ(g_loading_dlopens, 0);
    });
}

}  // namespace

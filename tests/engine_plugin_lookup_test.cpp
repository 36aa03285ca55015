// Once an open has loaded the plug-in, later opens and closes take it without
// asking the file system or the loader: no access(), no dlopen, no dlclose.
// This executable's access, dlopen and dlclose count the engine's calls and
// forward them to the C library's.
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
int g_loader_calls = 0;     // every dlopen and dlclose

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
    if (g_counting) ++g_loader_calls;
    static const auto real = next_symbol<void* (*)(const char*, int)>("dlopen");
    return real(file, mode);
}

extern "C" int dlclose(void* handle) noexcept {
    if (g_counting) ++g_loader_calls;
    static const auto real = next_symbol<int (*)(void*)>("dlclose");
    return real(handle);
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
        EXPECT_EQ(g_loader_calls, 1) << "to stay: its close gives nothing back";
        void* const first_lib = dlopen(ICV_TEST_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(first_lib, nullptr);
        dlclose(first_lib);
        g_access_calls = g_loading_dlopens = g_loader_calls = 0;
        for (int i = 0; i < 3; ++i) {
            icvtest::EngineState later(&ucs4be_desc, &ucs4be_desc);
            EXPECT_EQ(later.st->translit_lib, first_lib) << "open " << i;
            EXPECT_EQ(reinterpret_cast<void*>(later.st->translit_fn), dlsym(first_lib, "transliterate"));
        }
        g_counting = false;
        EXPECT_EQ(g_access_calls, 0);
        EXPECT_EQ(g_loader_calls, 0);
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

// A plug-in installed while the process runs is found by the very next open.
TEST(EnginePluginLookup, APluginInstalledLaterIsFoundByTheNextOpen) {
    icvtest::with_plugin(nullptr, [] {
        {
            icvtest::EngineState before(&ucs4be_desc, &ucs4be_desc);
            EXPECT_EQ(before.st->translit_lib, nullptr);
        }
        ASSERT_EQ(symlink(ICVTEST_TRANSLIT_STUB, ICV_TEST_PLUGIN_PATH), 0);
        icvtest::EngineState after(&ucs4be_desc, &ucs4be_desc);
        EXPECT_NE(after.st->translit_lib, nullptr);
        EXPECT_NE(after.st->translit_fn, nullptr);
    });
}

}  // namespace

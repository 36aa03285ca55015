// The engine's open loading the transliteration plug-in from the test path.
// Each variant runs in a child of its own: a process keeps the first plug-in
// it loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "encodings/UCS-4.h"
#include "support/engine_support.h"
#include "support/test_support.h"

namespace {

using icvtest::EngineState;
using icvtest::with_plugin;

TEST(EnginePlugin, FoundAtTestPath) {
    with_plugin(ICVTEST_TRANSLIT_STUB, [] {
        EngineState s(&ucs4be_desc, &ucs4be_desc);
        EXPECT_EQ(s.open_result, 1);
        ASSERT_NE(s.st->translit_lib, nullptr);
        ASSERT_NE(s.st->translit_fn, nullptr);
        EXPECT_EQ(reinterpret_cast<void*>(s.st->translit_fn), dlsym(s.st->translit_lib, "transliterate"));
        // The stub's own answer: this is the library installed at the path.
        uint32_t out[8] = {};
        size_t out_len = 0;
        const uint32_t in = 0xA0;
        EXPECT_EQ(s.st->translit_fn(out, &out_len, &in, 4), 1);
        EXPECT_EQ(out[0], 0x2Au);
        EXPECT_EQ(out_len, 4u);
    });
}

TEST(EnginePlugin, LibraryWithoutSymbol) {
    with_plugin(ICVTEST_NO_TRANSLIT, [] {
        EngineState s(&ucs4be_desc, &ucs4be_desc);
        EXPECT_EQ(s.open_result, 1);
        EXPECT_NE(s.st->translit_lib, nullptr);
        EXPECT_EQ(s.st->translit_fn, nullptr);
    });
}

TEST(EnginePlugin, NoLibrary) {
    with_plugin(nullptr, [] {
        errno = 0;
        EngineState s(&ucs4be_desc, &ucs4be_desc);
        EXPECT_EQ(s.open_result, 1);
        EXPECT_EQ(s.open_errno, 0) << "a missing plug-in is no error";
        EXPECT_EQ(s.st->translit_lib, nullptr);
        EXPECT_EQ(s.st->translit_fn, nullptr);
    });
}

int init_calls = 0;
int failing_init(void**) {
    ++init_calls;
    errno = ENOMEM;
    return -1;
}
int counted_init(void** udata) {
    ++init_calls;
    return init_unicode_udata(udata);
}

// A failed open has loaded the plug-in all the same; close unloads it.
TEST(EnginePlugin, LoadedDespiteFailingInit) {
    with_plugin(ICVTEST_TRANSLIT_STUB, [] {
        encoding_desc source = ucs4be_desc;
        source.init_udata = failing_init;
        encoding_desc target = ucs4be_desc;
        target.init_udata = counted_init;
        init_calls = 0;
        EngineState s(&source, &target);
        EXPECT_EQ(s.open_result, 0);
        EXPECT_EQ(s.open_errno, ENOMEM);
        EXPECT_EQ(init_calls, 1) << "the target's init_udata was called";
        EXPECT_NE(s.st->translit_lib, nullptr);
        EXPECT_NE(s.st->translit_fn, nullptr);
    });
}

}  // namespace

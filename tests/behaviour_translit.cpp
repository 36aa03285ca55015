// Characters without an identical target, with a transliteration plug-in of a
// chosen kind installed (or none): every case runs in a child process of its
// own, because a process keeps the first plug-in it loaded.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/test_support.h"

namespace {

using icvtest::ucs4be;

enum class Plugin { fake, no_symbol, missing };

const char* plugin_path(Plugin p) {
    switch (p) {
        case Plugin::fake: return FAKE_TRANSLIT_PATH;
        case Plugin::no_symbol: return FAKE_TRANSLIT_NO_SYMBOL_PATH;
        case Plugin::missing: return nullptr;
    }
    return nullptr;
}

// Runs `body` with the plug-in installed and answering as `answer` says.
void with_fake(Plugin plugin, const char* answer, const std::function<void()>& body) {
    icvtest::with_plugin(plugin_path(plugin), [&] {
        setenv("FAKE_TRANSLIT_ANSWER", answer, 1);
        body();
    });
}

struct NonIdCase {
    const char* name;
    int flags;
    Plugin plugin;
    const char* answer;  // the fake's answer for U+00E9
    std::string output;
};

constexpr int kAllNonId = BEH_DISCARD_NON_ID | BEH_HEX_NON_ID | BEH_TRANSLIT;

// "A", U+00E9, "B": U+00E9 has no JOHAP92 character.
const std::vector<NonIdCase> kNonIdCases = {
    {"no flags", 0, Plugin::fake, "e", "A?B"},
    {"discard", BEH_DISCARD_NON_ID, Plugin::fake, "e", "AB"},
    {"hex", BEH_HEX_NON_ID, Plugin::fake, "e", "ANI--00NI--00NI--00NI--E9B"},
    {"translit e", BEH_TRANSLIT, Plugin::fake, "e", "AeB"},
    {"translit e U+0301", BEH_TRANSLIT, Plugin::fake, "e_acute", "A?B"},
    {"translit two values", BEH_TRANSLIT, Plugin::fake, "ef", "AefB"},
    {"translit eight values", BEH_TRANSLIT, Plugin::fake, "eight", "AeeeeeeefB"},
    {"translit empty result", BEH_TRANSLIT, Plugin::fake, "empty", "AB"},
    {"translit answers 0", BEH_TRANSLIT, Plugin::fake, "none", "A?B"},
    {"translit plug-in missing", BEH_TRANSLIT, Plugin::missing, "", "A?B"},
    {"translit symbol missing", BEH_TRANSLIT, Plugin::no_symbol, "", "A?B"},
    {"translit length 36", BEH_TRANSLIT, Plugin::fake, "len36", "A?B"},
    {"translit length 6", BEH_TRANSLIT, Plugin::fake, "len6", "A?B"},
    {"translit no length stored", BEH_TRANSLIT, Plugin::fake, "no_length", "A?B"},
    {"all three", kAllNonId, Plugin::fake, "e", "AB"},
    {"discard over hex", BEH_DISCARD_NON_ID | BEH_HEX_NON_ID, Plugin::fake, "e", "AB"},
    {"discard over translit", BEH_DISCARD_NON_ID | BEH_TRANSLIT, Plugin::fake, "e", "AB"},
    {"hex over translit", BEH_HEX_NON_ID | BEH_TRANSLIT, Plugin::fake, "e", "ANI--00NI--00NI--00NI--E9B"},
    {"illegal-input flags leave it alone", BEH_DISCARD_ILLEGAL | BEH_HEX_ILLEGAL | BEH_REPLACE_INVALID,
     Plugin::fake, "e", "A?B"},
};

TEST(BehaviourTranslit, NonIdenticalTable) {
    for (const NonIdCase& c : kNonIdCases) {
        SCOPED_TRACE(c.name);
        with_fake(c.plugin, c.answer, [&] {
            icvtest::Module m;
            ASSERT_NE(m.handle, nullptr) << dlerror();
            void* cd = m.open_attr(c.flags, nullptr);
            ASSERT_NE(cd, ICV_INVALID_HANDLE);
            const auto r = icvtest::call_iconv(m.iconv, cd, ucs4be({0x41, 0xE9, 0x42}), 64);
            EXPECT_EQ(r.result, 1u);
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
            EXPECT_EQ(r.consumed, 12u);
            m.close(cd);
        });
    }
}

// The flag is stored whether or not the plug-in loaded; without the plug-in it
// converts as no flag would.
TEST(BehaviourTranslit, TranslitStoredAndHonouredWithoutPlugin) {
    with_fake(Plugin::missing, "", [] {
        icvtest::Module m;
        ASSERT_NE(m.handle, nullptr) << dlerror();
        void* cd = m.open_attr(0, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        int value = 2;
        ASSERT_EQ(m.iconvctl(cd, CTL_SET_TRANSLIT, &value), 0);
        value = -7;
        ASSERT_EQ(m.iconvctl(cd, CTL_GET_TRANSLIT, &value), 0);
        EXPECT_EQ(value, 1);
        ASSERT_EQ(m.iconvctl(cd, CTL_GET_BEHAVIOR, &value), 0);
        EXPECT_EQ(value, BEH_TRANSLIT);
        const auto r = icvtest::call_iconv(m.iconv, cd, ucs4be({0x41, 0xE9, 0x42}), 16);
        EXPECT_EQ(r.result, 1u);
        EXPECT_EQ(r.output, "A?B");
        m.close(cd);
    });
}

// A control request changes the behaviour from the next call on.
TEST(BehaviourTranslit, SetTranslitTakesEffectOnNextCall) {
    with_fake(Plugin::fake, "e", [] {
        icvtest::Module m;
        ASSERT_NE(m.handle, nullptr) << dlerror();
        void* cd = m.open_attr(0, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        const std::string input = ucs4be({0x41, 0xE9, 0x42});
        EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, input, 16).output, "A?B");
        int on = 1;
        ASSERT_EQ(m.iconvctl(cd, CTL_SET_TRANSLIT, &on), 0);
        EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, input, 16).output, "AeB");
        int off = 0;
        ASSERT_EQ(m.iconvctl(cd, CTL_SET_TRANSLIT, &off), 0);
        EXPECT_EQ(icvtest::call_iconv(m.iconv, cd, input, 16).output, "A?B");
        m.close(cd);
    });
}

// A transliteration that does not fit is rolled back whole and counted once,
// in the call that writes it.
TEST(BehaviourTranslit, TransliterationMeetsFullOutput) {
    with_fake(Plugin::fake, "ef", [] {
        icvtest::Module m;
        ASSERT_NE(m.handle, nullptr) << dlerror();
        void* cd = m.open_attr(BEH_TRANSLIT, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        const std::string input = ucs4be({0xE9, 0x42});
        auto r = icvtest::call_iconv(m.iconv, cd, input, 1);
        EXPECT_EQ(r.result, static_cast<size_t>(-1));
        EXPECT_EQ(r.error, E2BIG);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.consumed, 0u);
        r = icvtest::call_iconv(m.iconv, cd, input, 3);
        EXPECT_EQ(r.result, 1u);
        EXPECT_EQ(r.output, "efB");
        m.close(cd);
    });
}

// The string conversion passes only its two low flag bits: transliteration
// stays off there even with a plug-in that would answer.
TEST(BehaviourTranslit, StringConversionIgnoresTranslit) {
    with_fake(Plugin::fake, "e", [] {
        icvtest::Module m;
        ASSERT_NE(m.handle, nullptr) << dlerror();
        std::string input = ucs4be({0x41, 0xE9, 0x42});
        size_t in_len = input.size();
        char out[16];
        size_t out_len = sizeof out;
        errno = 0;
        const size_t r = m.iconvstr(input.data(), &in_len, out, &out_len, BEH_TRANSLIT);
        EXPECT_EQ(r, 1u);
        EXPECT_EQ(std::string(out, sizeof out - out_len), "A?B");
        EXPECT_EQ(in_len, 0u);
    });
}

}  // namespace

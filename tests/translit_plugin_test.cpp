// The transliteration plug-in as the engine sees it: loaded by path, asked
// one character at a time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "encodings/JOHAP92.h"
#include "generic_iconv/generic_iconv.h"

namespace {

class TranslitPlugin : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(ICV_PLUGIN_BUILD_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) fn_ = reinterpret_cast<translit_func>(dlsym(handle_, "transliterate"));
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
        fn_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(handle_, nullptr) << dlerror();
        ASSERT_NE(fn_, nullptr) << "no symbol transliterate in " << ICV_PLUGIN_BUILD_PATH;
    }

    // The plug-in's result for one character and the text it wrote.
    struct Answer {
        int result;
        std::u32string text;
    };
    static Answer ask(uint32_t ch) {
        uint32_t out[8] = {};
        size_t out_len = 12345;
        const int r = fn_(out, &out_len, &ch, sizeof ch);
        if (r == 0) return {0, {}};
        std::u32string text;
        for (size_t i = 0; i < out_len / 4 && i < 8; ++i) text.push_back(static_cast<char32_t>(out[i]));
        return {r, text};
    }

    static inline void* handle_ = nullptr;
    static inline translit_func fn_ = nullptr;
};

bool has_johab_code(uint32_t ch) {
    uint32_t code = 0;
    return ucs4_to_johap92_inc(&code, &ch, sizeof ch) > 0;
}

TEST_F(TranslitPlugin, AnswersWithTheNearestTextJohap92Has) {
    struct Case {
        uint32_t ch;
        std::u32string expected;
    };
    const Case cases[] = {
        {0x00E9, U"e"},               // é
        {0x00C5, U"A"},               // Å
        {0x0150, U"O"},               // Ő, double acute
        {0x1EA0, U"A"},               // Ạ, dot below
        {0xFB01, U"fi"},              // ﬁ ligature
        {0xFB03, U"ffi"},             // ﬃ ligature
        {0x201E, U"\""},              // „ low double quotation mark
        {0x201A, U"'"},               // ‚ low single quotation mark
        {0xFE19, U"..."},             // vertical ellipsis
        {0x00A0, U" "},               // no-break space
        {0x2009, U" "},               // thin space
        {0x2011, U"-"},               // non-breaking hyphen
        {0x2010, U"-"},               // hyphen
        {0x20AC, U"EUR"},             // euro sign
        {0x246F, U"16"},              // circled 16: KS X 1001 stops at 15
        {0x1100, U"\u3131"},          // conjoining initial kiyeok
        {0x11A8, U"\u3131"},          // conjoining final kiyeok
        {0x1161, U"\u314F"},          // conjoining vowel a
        {0x11B6, U"\u3140"},          // conjoining final rieul-hieuh
        {0xFFA1, U"\u3131"},          // half-width kiyeok
        {0xFFDC, U"\u3163"},          // half-width i
        {0x321D, U"(\uC624\uC804)"},  // parenthesised ojeon: syllables stay whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.ch);
        const Answer a = ask(c.ch);
        EXPECT_NE(a.result, 0);
        EXPECT_EQ(a.text, c.expected);
    }
}

TEST_F(TranslitPlugin, AnswersZeroWhenItCannotHelp) {
    const uint32_t hopeless[] = {
        0x0301,   // a combining mark alone has no text left
        0x0627,   // Arabic alef
        0x05D0,   // Hebrew alef
        0x00AF,   // macron: a spacing accent, not a space
        0xFFFD,   // replacement character
        0x10000,  // beyond the BMP
        0x1D400,  // mathematical bold A: the table covers the BMP only
        0x1F600, 0x7FFFFFFF,
    };
    for (uint32_t ch : hopeless) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << ch);
        EXPECT_EQ(ask(ch).result, 0);
    }
    // Characters JOHAP92 has are never the plug-in's business.
    for (uint32_t ch : {0x41u, 0xAC00u, 0x3131u, 0x201Cu, 0x2026u, 0x4E00u, 0xF700u}) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << ch);
        EXPECT_EQ(ask(ch).result, 0);
    }
}

TEST_F(TranslitPlugin, LooksUpOnlyASingleCharacter) {
    uint32_t out[8] = {};
    size_t out_len = 0;
    const uint32_t two[] = {0x00E9, 0x00E9};
    EXPECT_EQ(fn_(out, &out_len, two, sizeof two), 0);
    EXPECT_EQ(fn_(out, &out_len, two, 0), 0);
    EXPECT_EQ(fn_(out, &out_len, two, 2), 0);  // not even a whole value
    // The same first value alone does have an answer.
    EXPECT_NE(fn_(out, &out_len, two, 4), 0);
}

// Over every value the engine could ask about: whatever the plug-in answers
// is JOHAP92 text, fits the engine's buffer, and is never asked for a
// character that JOHAP92 has.
TEST_F(TranslitPlugin, EveryAnswerIsJohap92TextForACharacterItLacks) {
    size_t answered = 0;
    std::vector<std::string> faults;
    for (uint32_t ch = 0; ch <= 0x10FFFF; ++ch) {
        uint32_t out[9];
        for (uint32_t& v : out) v = 0xDEADBEEF;
        size_t out_len = 0;
        if (fn_(out, &out_len, &ch, sizeof ch) == 0) continue;
        ++answered;
        char where[32];
        std::snprintf(where, sizeof where, "U+%04X", ch);
        if (has_johab_code(ch)) faults.push_back(std::string(where) + " has a JOHAP92 code itself");
        if (out_len == 0 || out_len > 32 || out_len % 4 != 0) {
            faults.push_back(std::string(where) + " answer length " + std::to_string(out_len));
            continue;
        }
        if (out[8] != 0xDEADBEEF) faults.push_back(std::string(where) + " wrote past 8 values");
        for (size_t i = 0; i < out_len / 4; ++i)
            if (!has_johab_code(out[i])) {
                char value[32];
                std::snprintf(value, sizeof value, " answers U+%04X", out[i]);
                faults.push_back(std::string(where) + value + ", which JOHAP92 lacks");
            }
        if (faults.size() > 20) break;
    }
    EXPECT_TRUE(faults.empty()) << [&] {
        std::string all;
        for (const std::string& f : faults) all += f + "\n";
        return all;
    }();
    // An empty table would pass the loop above vacuously.
    EXPECT_GT(answered, 1000u);
}

TEST(TranslitPluginExports, OnlyTransliterateIsExported) {
    const std::string nm = ICV_NM_PROGRAM;
    if (nm.empty() || access(nm.c_str(), X_OK) != 0) GTEST_SKIP() << "nm is not available";
    const std::string command = "'" + nm + "' -D --defined-only '" + ICV_PLUGIN_BUILD_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const size_t space = text.rfind(' ');
        symbols.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(symbols, std::set<std::string>{"transliterate"});
}

}  // namespace

// Invalid input, characters without an identical target and their escapes,
// through the module as the framework loads it; and escapes of a reader's raw
// byte copy, through the engine with a source made for the purpose.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "encodings/JOHAP92.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module_support.h"

namespace {

using icvtest::Conversion;
using icvtest::kFailed;
using icvtest::module;
using icvtest::ucs4be;

struct Case {
    const char* name;
    int flags;
    std::string input;
    size_t room;
    size_t result;
    int error;
    std::string output;
    size_t consumed;
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    Conversion conv(c.flags);
    ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
    const auto r = conv.run(c.input, c.room);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
    EXPECT_EQ(r.consumed, c.consumed);
}

class BehaviourModule : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_NE(module().handle, nullptr) << dlerror(); }
};

constexpr int kAllIllegal = BEH_DISCARD_ILLEGAL | BEH_REPLACE_INVALID | BEH_HEX_ILLEGAL;

// "A", the surrogate U+D800, "B".
TEST_F(BehaviourModule, IllegalInputTable) {
    const std::string in = ucs4be({0x41, 0xD800, 0x42});
    const std::vector<Case> cases = {
        {"no flags", 0, in, 64, kFailed, EILSEQ, "A", 4},
        {"discard", BEH_DISCARD_ILLEGAL, in, 64, 0, 0, "AB", 12},
        {"replace", BEH_REPLACE_INVALID, in, 64, 0, 0, "A?B", 12},
        {"hex", BEH_HEX_ILLEGAL, in, 64, 0, 0, "AIL--00IL--00IL--D8IL--00B", 12},
        {"all three", kAllIllegal, in, 64, 0, 0, "AB", 12},
        {"discard over replace", BEH_DISCARD_ILLEGAL | BEH_REPLACE_INVALID, in, 64, 0, 0, "AB", 12},
        {"discard over hex", BEH_DISCARD_ILLEGAL | BEH_HEX_ILLEGAL, in, 64, 0, 0, "AB", 12},
        {"replace over hex", BEH_REPLACE_INVALID | BEH_HEX_ILLEGAL, in, 64, 0, 0, "A?B", 12},
        // The flags for characters without an identical target handle no illegal input.
        {"non-identical flags", BEH_DISCARD_NON_ID | BEH_HEX_NON_ID | BEH_TRANSLIT, in, 64, kFailed, EILSEQ,
         "A", 4},
        {"skip NUL", BEH_SKIP_NUL, in, 64, kFailed, EILSEQ, "A", 4},
        {"at the very start", 0, ucs4be({0xD800, 0x41}), 64, kFailed, EILSEQ, "", 0},
        {"two in a row, hex", BEH_HEX_ILLEGAL, ucs4be({0xD800, 0xDFFF}), 64, 0, 0,
         "IL--00IL--00IL--D8IL--00IL--00IL--00IL--DFIL--FF", 8},
        {"two in a row, replace", BEH_REPLACE_INVALID, ucs4be({0xD800, 0xDFFF, 0x41}), 64, 0, 0, "??A", 12},
    };
    for (const Case& c : cases) check(c);
}

// "A", U+00E9, "B" for the rows that need no plug-in (those that do are with
// the transliteration tests).
TEST_F(BehaviourModule, NonIdenticalTable) {
    const std::string in = ucs4be({0x41, 0xE9, 0x42});
    const std::vector<Case> cases = {
        {"no flags", 0, in, 64, 1, 0, "A?B", 12},
        {"discard", BEH_DISCARD_NON_ID, in, 64, 1, 0, "AB", 12},
        {"hex", BEH_HEX_NON_ID, in, 64, 1, 0, "ANI--00NI--00NI--00NI--E9B", 12},
        {"discard over hex", BEH_DISCARD_NON_ID | BEH_HEX_NON_ID, in, 64, 1, 0, "AB", 12},
        {"illegal-input flags", kAllIllegal, in, 64, 1, 0, "A?B", 12},
        {"above the BMP", 0, ucs4be({0x41, 0x10000, 0x42}), 64, 1, 0, "A?B", 12},
        {"three discarded", BEH_DISCARD_NON_ID, ucs4be({0xE9, 0x10000, 0x1F600}), 64, 3, 0, "", 12},
        {"three replaced", 0, ucs4be({0xE9, 0x41, 0x10000, 0x1F600}), 64, 3, 0, "?A??", 16},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(BehaviourModule, EscapesAreUpperCaseAndOnePrefixPerByte) {
    const std::vector<Case> cases = {
        {"U+10000", BEH_HEX_NON_ID, ucs4be({0x10000}), 64, 1, 0, "NI--00NI--01NI--00NI--00", 4},
        {"U+00E9", BEH_HEX_NON_ID, ucs4be({0xE9}), 64, 1, 0, "NI--00NI--00NI--00NI--E9", 4},
        {"U+FFFE", BEH_HEX_ILLEGAL, ucs4be({0xFFFE}), 64, 0, 0, "IL--00IL--00IL--FFIL--FE", 4},
        {"0x80000000", BEH_HEX_ILLEGAL, ucs4be({0x80000000}), 64, 0, 0, "IL--80IL--00IL--00IL--00", 4},
        {"0xFFFFFFFF", BEH_HEX_ILLEGAL, ucs4be({0xFFFFFFFF}), 64, 0, 0, "IL--FFIL--FFIL--FFIL--FF", 4},
    };
    for (const Case& c : cases) check(c);
}

// An escape is one unit: 23 bytes of room take none of its 24, 24 take it whole.
TEST_F(BehaviourModule, EscapeNeedsItsWholeRoom) {
    const std::vector<Case> cases = {
        {"NI, 23", BEH_HEX_NON_ID, ucs4be({0xE9}), 23, kFailed, E2BIG, "", 0},
        {"NI, 24", BEH_HEX_NON_ID, ucs4be({0xE9}), 24, 1, 0, "NI--00NI--00NI--00NI--E9", 4},
        {"IL, 23", BEH_HEX_ILLEGAL, ucs4be({0xD800}), 23, kFailed, E2BIG, "", 0},
        {"IL, 24", BEH_HEX_ILLEGAL, ucs4be({0xD800}), 24, 0, 0, "IL--00IL--00IL--D8IL--00", 4},
        {"after A, 23", BEH_HEX_NON_ID, ucs4be({0x41, 0xE9}), 24, kFailed, E2BIG, "A", 4},
        {"room ends before a replacement", BEH_REPLACE_INVALID, ucs4be({0x41, 0xD800}), 1, kFailed, E2BIG,
         "A", 4},
    };
    for (const Case& c : cases) check(c);
}

// A character counted in a call that fails with E2BIG is counted again only in
// the call that writes it.
TEST_F(BehaviourModule, NonIdenticalCountedOncePerCharacterAcrossE2big) {
    Conversion conv(BEH_HEX_NON_ID);
    ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
    const std::string input = ucs4be({0xE9, 0x10000});
    auto r = conv.run(input, 30);
    EXPECT_EQ(r.result, kFailed);
    EXPECT_EQ(r.error, E2BIG);
    EXPECT_EQ(r.output, "NI--00NI--00NI--00NI--E9");
    ASSERT_EQ(r.consumed, 4u);
    EXPECT_EQ(static_cast<conv_state*>(conv.cd)->status, E2BIG);

    r = conv.run(input.substr(4), 24);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.output, "NI--00NI--01NI--00NI--00");
    EXPECT_EQ(r.consumed, 4u);
}

// Outside string mode an input that ends inside a character waits for more,
// whatever the flags.
TEST_F(BehaviourModule, IncompleteCharacterWaitsOutsideStringMode) {
    const std::string input = ucs4be({0x41}) + std::string(2, '\0');
    for (int flags : {0, int{BEH_REPLACE_INVALID}, int{BEH_DISCARD_ILLEGAL}, int{BEH_HEX_ILLEGAL},
                      kAllIllegal | BEH_SKIP_NUL}) {
        SCOPED_TRACE(flags);
        Conversion conv(flags);
        ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
        auto r = conv.run(input, 16);
        EXPECT_EQ(r.result, kFailed);
        EXPECT_EQ(r.error, EINVAL);
        EXPECT_EQ(r.output, "A");
        ASSERT_EQ(r.consumed, 4u);
        // The same two bytes with the rest of the character appended.
        r = conv.run(std::string(2, '\0') + std::string("\0\x42", 2), 16);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.output, "B");
        EXPECT_EQ(r.consumed, 4u);
    }
}

TEST_F(BehaviourModule, NulIsWrittenOutsideStringMode) {
    const std::string in = ucs4be({0x41, 0, 0x42});
    const std::string nul_between("A\0B", 3);
    const std::vector<Case> cases = {
        {"no flags", 0, in, 16, 0, 0, nul_between, 12},
        {"skip NUL", BEH_SKIP_NUL, in, 16, 0, 0, nul_between, 12},
        {"skip NUL and replace", BEH_SKIP_NUL | BEH_REPLACE_INVALID, in, 16, 0, 0, nul_between, 12},
        {"discarding", BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID, in, 16, 0, 0, nul_between, 12},
        {"every bit", -1, in, 16, 0, 0, nul_between, 12},
        {"only NULs", BEH_SKIP_NUL, ucs4be({0, 0}), 16, 0, 0, std::string(2, '\0'), 8},
    };
    for (const Case& c : cases) check(c);
}

// ---- Escapes of a reader's raw byte copy -----------------------------------

// A source whose byte 0xFF stands for a character whose raw bytes the reader
// copies into the state (kRawPattern, raw_len as the test sets it); every
// other byte is U+00E9 with no raw copy.
size_t g_raw_len = 0;
bool g_raw_illegal = false;

unsigned char raw_pattern(size_t i) {
    return static_cast<unsigned char>(0xA0 + i);
}

int read_raw_source(conv_state* st, const unsigned char* in, size_t, uint32_t* inc) {
    if (in[0] == 0xFF) {
        for (size_t i = 0; i < sizeof st->raw_bytes; ++i) st->raw_bytes[i] = raw_pattern(i);
        st->raw_len = g_raw_len;
        if (g_raw_illegal) {
            st->status = EILSEQ;
            return 1;
        }
    }
    *inc = 0xE9;
    return 1;
}

constexpr uint32_t kQuestionMark[] = {0x3F};
constexpr uint32_t kNiPrefix[] = {0x4E, 0x49, 0x2D, 0x2D};
constexpr uint32_t kIlPrefix[] = {0x49, 0x4C, 0x2D, 0x2D};

const encoding_desc raw_source_desc = {
    kQuestionMark,     sizeof kQuestionMark, kNiPrefix,        sizeof kNiPrefix,
    kIlPrefix,         sizeof kIlPrefix,     ascii_hex_to_int,
    nullptr,  // init_udata
    nullptr,  // save_udata
    nullptr,  // restore_udata
    read_raw_source,
    nullptr,  // read_wchar
    nullptr,  // output_char: never a target
    nullptr,  // output_wchar
    nullptr,  // output_reset
    dummy_inc_to_ucs4, dummy_ucs4_to_inc,
};

std::string escape_of_pattern(const char* prefix, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += prefix;
        out.push_back(digits[raw_pattern(i) >> 4]);
        out.push_back(digits[raw_pattern(i) & 15]);
    }
    return out;
}

size_t engine_iconv(void* cd, char** in, size_t* in_left, char** out, size_t* out_left) {
    return _generic_iconv(static_cast<conv_state*>(cd), in, in_left, out, out_left);
}

struct RawState {
    conv_state* st = static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)));
    explicit RawState(int flags) {
        st->from_enc = &raw_source_desc;
        st->to_enc = &johap92_desc;
        EXPECT_EQ(_generic_iconv_open(st), 1);
        st->flags = static_cast<uint32_t>(flags);
    }
    ~RawState() {
        _generic_iconv_close(st);
        std::free(st);
    }
    RawState(const RawState&) = delete;
    RawState& operator=(const RawState&) = delete;
};

struct RawCase {
    const char* name;
    size_t raw_len;
    bool illegal;
    size_t escaped;  // bytes the escape covers
};

// The 0xFF character is escaped from its raw copy, whole, even at 22 and 24
// bytes; the next character (byte 0x01) is escaped from its own input byte,
// which shows that the raw copy was emptied after the first.
TEST(BehaviourRawBytes, EscapeOfRawCopyIsWhole) {
    const std::vector<RawCase> cases = {
        {"NI, 4 bytes", 4, false, 4},    {"NI, 22 bytes", 22, false, 22},
        {"NI, 24 bytes", 24, false, 24}, {"NI, 30 taken as 24", 30, false, 24},
        {"IL, 22 bytes", 22, true, 22},  {"IL, 24 bytes", 24, true, 24},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_raw_len = c.raw_len;
        g_raw_illegal = c.illegal;
        RawState raw(BEH_HEX_ILLEGAL | BEH_HEX_NON_ID);
        const std::string input("\xFF\x01", 2);
        const auto r = icvtest::call_iconv(engine_iconv, raw.st, input, 1024);
        const std::string expected = escape_of_pattern(c.illegal ? "IL--" : "NI--", c.escaped) + "NI--01";
        EXPECT_EQ(r.result, c.illegal ? 1u : 2u);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.output.size(), 6 * c.escaped + 6);
        EXPECT_EQ(r.output, expected);
        EXPECT_EQ(r.consumed, 2u);
        EXPECT_EQ(raw.st->raw_len, 0u);
    }
}

TEST(BehaviourRawBytes, EscapeOfRawCopyNeedsItsWholeRoom) {
    g_raw_len = 24;
    g_raw_illegal = false;
    RawState raw(BEH_HEX_NON_ID);
    const std::string input("\xFF", 1);
    auto r = icvtest::call_iconv(engine_iconv, raw.st, input, 143);
    EXPECT_EQ(r.result, kFailed);
    EXPECT_EQ(r.error, E2BIG);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.consumed, 0u);
    r = icvtest::call_iconv(engine_iconv, raw.st, input, 144);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.output, escape_of_pattern("NI--", 24));
    EXPECT_EQ(raw.st->raw_len, 0u);
}

}  // namespace

// iconv(3) with the build's gconv folder: JOHAP92 opened by name, converting
// exactly as the module does, with the C library's positions and errors.
#include <dlfcn.h>
#include <gconv.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/gconv_support.h"

namespace {

using gconvtest::call_iconv;
using gconvtest::kFailed;
using gconvtest::module_convert;
using gconvtest::sample_text;
using gconvtest::utf8;

// Before any iconv_open of the process: the library reads its converter
// configuration once.
const bool gconv_path_set = setenv("GCONV_PATH", ICV_GCONV_DIR, 1) == 0;

struct Descriptor {
    iconv_t cd;
    Descriptor(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

struct GconvApi : ::testing::Test {
    icvtest::Module module{ICV_BUILD_MODULE_PATH};
    void SetUp() override {
        ASSERT_TRUE(gconv_path_set);
        ASSERT_NE(module.open_attr, nullptr) << ICV_BUILD_MODULE_PATH;
    }
};

// //TRANSLIT: the module's transliteration, then its "?"; the result counts
// what had no identical target.
TEST_F(GconvApi, ConvertsAsTheModuleFromUtf8AndUcs4be) {
    const std::u32string text = gconvtest::repeated(sample_text(), 300);
    const icvtest::CallResult expected = module_convert(module, text, BEH_TRANSLIT);
    ASSERT_NE(expected.result, kFailed);
    ASSERT_GT(expected.result, 0u) << "the text has characters without an identical target";
    const std::string sources[][2] = {{"UTF-8", utf8(text)}, {"UCS-4BE", icvtest::ucs4be(text)}};
    for (const auto& [from, input] : sources) {
        SCOPED_TRACE(from);
        Descriptor d("JOHAP92//TRANSLIT", from.c_str());
        ASSERT_TRUE(d.ok()) << "iconv_open: " << errno;
        errno = ENOENT;  // a successful call leaves the caller's errno alone
        const gconvtest::Call c = call_iconv(d.cd, input, 0, expected.output.size() + 64);
        EXPECT_EQ(c.output, expected.output);
        EXPECT_EQ(c.consumed, input.size());
        // The result counts what has no identical target, as the module does.
        EXPECT_EQ(c.result, expected.result);
    }
}

// The adapter swaps the host's UCS-4 in blocks of eight (or four) characters and the
// rest one by one: every short length, each tail size (the sample has characters
// without a JOHAP92 code, hence //TRANSLIT).
TEST_F(GconvApi, EveryShortLengthConvertsAsTheModule) {
    const std::u32string text = sample_text();
    ASSERT_GE(text.size(), 11u);
    for (size_t n = 0; n <= 11; ++n) {
        const std::u32string piece = text.substr(text.size() - n);
        const icvtest::CallResult expected = module_convert(module, piece, BEH_TRANSLIT);
        Descriptor d("JOHAP92//TRANSLIT", "UTF-8");
        ASSERT_TRUE(d.ok());
        const std::string input = utf8(piece);
        const gconvtest::Call c = call_iconv(d.cd, input, 0, expected.output.size() + 64);
        EXPECT_EQ(c.output, expected.output) << n << " characters";
        EXPECT_EQ(c.consumed, input.size()) << n << " characters";
    }
}

TEST_F(GconvApi, ErrnoOfTheCallerSurvivesASuccessfulCall) {
    Descriptor d("JOHAP92", "UTF-8");
    ASSERT_TRUE(d.ok());
    char in_bytes[] = "ok";
    char out_bytes[8];
    char* in = in_bytes;
    size_t in_left = 2;
    char* out = out_bytes;
    size_t out_left = sizeof out_bytes;
    errno = ENOENT;
    ASSERT_EQ(iconv(d.cd, &in, &in_left, &out, &out_left), 0u);
    EXPECT_EQ(errno, ENOENT);
}

// Output buffers too small for the text: every call stops with E2BIG after
// the last character that fits whole, with input and output positions
// exactly there, and the next call goes on from that point.
TEST_F(GconvApi, SmallOutputBuffersResumeAtExactPositions) {
    const std::u32string text = sample_text();
    const std::vector<std::string> per_char = gconvtest::module_per_char(module, text, BEH_TRANSLIT);
    std::vector<size_t> utf8_len;
    for (char32_t ch : text) utf8_len.push_back(utf8(std::u32string(1, ch)).size());
    const std::string input = utf8(text);

    for (size_t room : {2u, 3u, 5u, 8u}) {
        SCOPED_TRACE("room " + std::to_string(room));
        Descriptor d("JOHAP92//TRANSLIT", "UTF-8");
        ASSERT_TRUE(d.ok());
        size_t offset = 0;
        size_t next_char = 0;
        std::string all;
        for (int calls = 0; next_char < text.size(); ++calls) {
            ASSERT_LT(calls, 1000);
            // Characters that fit whole into `room` bytes from here. Once
            // the room is used up the module stops, even before a
            // character that would write nothing (the byte-order mark).
            size_t expect_written = 0;
            size_t expect_consumed = 0;
            size_t k = next_char;
            while (k < text.size() && expect_written < room && expect_written + per_char[k].size() <= room) {
                expect_written += per_char[k].size();
                expect_consumed += utf8_len[k];
                ++k;
            }
            const gconvtest::Call c = call_iconv(d.cd, input, offset, room);
            if (k < text.size()) {
                EXPECT_EQ(c.result, kFailed);
                EXPECT_EQ(c.error, E2BIG);
            } else {
                EXPECT_NE(c.result, kFailed) << c.error;
            }
            ASSERT_EQ(c.consumed, expect_consumed) << "at character " << next_char;
            ASSERT_EQ(c.output.size(), expect_written) << "at character " << next_char;
            all += c.output;
            offset += c.consumed;
            next_char = k;
        }
        EXPECT_EQ(all, module_convert(module, text, BEH_TRANSLIT).output);
    }
}

// An input that ends inside a character: EINVAL with the input left at that
// character's first byte; presented again with the rest, it converts.
TEST_F(GconvApi, IncompleteCharacterIsCompletedByTheNextCall) {
    const std::u32string text = U"A\uD55C\u6F22B";
    const std::string expected = module_convert(module, text).output;
    const std::string sources[][2] = {{"UTF-8", utf8(text)}, {"UCS-4BE", icvtest::ucs4be(text)}};
    for (const auto& [from, input] : sources) {
        const size_t unit = from == "UTF-8" ? 1 : 4;
        // Cut inside the second and inside the third character.
        const size_t first_char_end = unit;
        const size_t second_char_end = from == "UTF-8" ? 4 : 8;
        const size_t third_char_end = from == "UTF-8" ? 7 : 12;
        for (size_t cut : {first_char_end + 1, second_char_end - 1, second_char_end + 2}) {
            SCOPED_TRACE(from + " cut at " + std::to_string(cut));
            const size_t char_start = cut < second_char_end ? first_char_end : second_char_end;
            ASSERT_LT(cut, third_char_end);
            Descriptor d("JOHAP92", from.c_str());
            ASSERT_TRUE(d.ok());
            const std::string head = input.substr(0, cut);
            const gconvtest::Call first = call_iconv(d.cd, head, 0, 64);
            EXPECT_EQ(first.result, kFailed);
            EXPECT_EQ(first.error, EINVAL);
            ASSERT_EQ(first.consumed, char_start);
            const gconvtest::Call rest = call_iconv(d.cd, input, first.consumed, 64);
            EXPECT_EQ(rest.result, 0u) << rest.error;
            EXPECT_EQ(rest.consumed, input.size() - char_start);
            EXPECT_EQ(first.output + rest.output, expected);
        }
    }
}

// iconv(cd, NULL, NULL, NULL, NULL) and the flush with an output buffer
// succeed and write what the module writes at the end (nothing for JOHAP92);
// the descriptor then converts like a new one.
TEST_F(GconvApi, ResetAndFlush) {
    Descriptor d("JOHAP92", "UTF-8");
    ASSERT_TRUE(d.ok());
    const std::string hangul = utf8(U"\uD55C\uAE00");
    const gconvtest::Call cut = call_iconv(d.cd, hangul.substr(0, 4), 0, 16);
    ASSERT_EQ(cut.error, EINVAL);

    errno = 0;
    EXPECT_EQ(iconv(d.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(errno, 0);

    const std::u32string text = U"\u2605 x";
    EXPECT_EQ(call_iconv(d.cd, utf8(text), 0, 64).output, module_convert(module, text).output);

    // The module's own flush output, for comparison.
    void* mcd = module.open_attr(0, nullptr);
    char module_out[16];
    char* mo = module_out;
    size_t module_left = sizeof module_out;
    ASSERT_EQ(module.iconv(mcd, nullptr, nullptr, &mo, &module_left), 0u);
    module.close(mcd);

    char out[16];
    char* op = out;
    size_t out_left = sizeof out;
    EXPECT_EQ(iconv(d.cd, nullptr, nullptr, &op, &out_left), 0u);
    EXPECT_EQ(sizeof out - out_left, sizeof module_out - module_left);
    EXPECT_EQ(call_iconv(d.cd, utf8(text), 0, 64).output, module_convert(module, text).output);
}

// The C library's own converters are the reference for results and
// positions: EUC-KR lacks the same characters (e with acute and U+FFFF).
struct PeerCase {
    const char* what;
    std::u32string text;
    size_t room;
};

void expect_like_peer(const icvtest::Module& module, const char* to, const char* peer_to, const PeerCase& c,
                      int module_flags) {
    SCOPED_TRACE(std::string(to) + ": " + c.what);
    const std::string input = utf8(c.text);
    Descriptor d(to, "UTF-8");
    Descriptor peer(peer_to, "UTF-8");
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(peer.ok());
    const gconvtest::Call got = call_iconv(d.cd, input, 0, c.room);
    const gconvtest::Call want = call_iconv(peer.cd, input, 0, c.room);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.consumed, want.consumed);
    EXPECT_EQ(got.output, want.output);
    // The characters written are the module's.
    std::u32string done;
    for (size_t i = 0, bytes = 0; i < c.text.size() && bytes < got.consumed; ++i) {
        done.push_back(c.text[i]);
        bytes += utf8(c.text.substr(i, 1)).size();
    }
    const icvtest::CallResult m = module_convert(module, done, module_flags);
    EXPECT_EQ(got.output, m.output);
}

// //IGNORE: dropped characters make an otherwise complete call return -1
// with EILSEQ, with the whole input consumed; E2BIG wins when the room ends.
TEST_F(GconvApi, IgnoreFollowsTheLibrarysConvention) {
    const PeerCase cases[] = {
        {"nothing to drop", U"plain text", 64},
        {"no identical target", U"A\u00E9B\u00E9C", 64},
        {"illegal for the module", U"A\uFFFFB", 64},
        {"both", U"\uFFFFx\u00E9y", 64},
        {"dropped, then out of room", U"A\u00E9BCDEFG", 3},
        {"room ends at the dropped character", U"AB\u00E9", 2},
    };
    for (const PeerCase& c : cases)
        expect_like_peer(module, "JOHAP92//IGNORE", "EUC-KR//IGNORE", c,
                         BEH_DISCARD_NON_ID | BEH_DISCARD_ILLEGAL);
}

// Without //IGNORE a character illegal for the module stops the call at it.
TEST_F(GconvApi, IllegalCharacterStopsTheCall) {
    const PeerCase cases[] = {
        {"U+FFFF after text", U"AB\uFFFFC", 64},
        {"U+FFFE first", U"\uFFFEC", 64},
    };
    for (const PeerCase& c : cases) expect_like_peer(module, "JOHAP92", "JOHAB", c, 0);
}

// Without //TRANSLIT or //IGNORE a character without a JOHAP92 code is an
// error at its position, as in the system's own converters; the characters
// before it are written. The system's JOHAB writes the same bytes for these
// texts and lacks the same characters.
TEST_F(GconvApi, StrictWithoutTranslitOrIgnore) {
    std::u32string long_prefix;
    for (int i = 0; i < 1500; ++i) long_prefix += U"\uD55C\uAE00 ";  // beyond the converter's chunk
    const PeerCase cases[] = {
        {"after text", U"AB\u00E9CD", 64},
        {"first", U"\u00E9x", 64},
        {"above U+FFFF", U"\uD55C\U0001F600", 64},
        {"far into the input", long_prefix + U"\u00E9tail", 20000},
        {"room ends before it", U"ABCDEF\u00E9", 3},
        {"room ends at it", U"ABC\u00E9", 3},
        {"illegal before it", U"A\uFFFF\u00E9", 64},
        {"nothing to refuse", U"\uD55C\uAE00 text", 64},
    };
    for (const PeerCase& c : cases) expect_like_peer(module, "JOHAP92", "JOHAB", c, 0);
}

// A call whose room runs out after a character without an identical target
// must still find that character: with a few bytes of room per call the
// strict conversion stops at it with EILSEQ, writing and consuming exactly
// what one call with ample room does, never a "?" for it.
TEST_F(GconvApi, StrictWithSmallRoomPerCallStopsWhereAmpleRoomDoes) {
    const std::u32string texts[] = {
        U"\uAC00\u00E9\uAC00", U"AB\u00E9CD", U"\uAC00\uAC00\u00E9", U"\u00E9\uAC00", U"A\uAC00\U0001F600B",
    };
    for (const std::u32string& text : texts) {
        const std::string input = utf8(text);
        Descriptor ample("JOHAP92", "UTF-8");
        ASSERT_TRUE(ample.ok());
        const gconvtest::Call want = call_iconv(ample.cd, input, 0, 64);
        ASSERT_EQ(want.result, kFailed);
        ASSERT_EQ(want.error, EILSEQ);
        for (size_t room : {2u, 3u, 4u}) {
            SCOPED_TRACE(icvtest::hex(input) + " room " + std::to_string(room));
            Descriptor d("JOHAP92", "UTF-8");
            ASSERT_TRUE(d.ok());
            std::string written;
            size_t offset = 0;
            gconvtest::Call c{};
            for (int calls = 0;; ++calls) {
                ASSERT_LT(calls, 100);
                c = call_iconv(d.cd, input, offset, room);
                written += c.output;
                offset += c.consumed;
                if (c.result != kFailed || c.error != E2BIG) break;
            }
            EXPECT_EQ(c.result, kFailed);
            EXPECT_EQ(c.error, EILSEQ);
            EXPECT_EQ(offset, want.consumed);
            EXPECT_EQ(icvtest::hex(written), icvtest::hex(want.output));
        }
    }
}

// gconv_init accepts the three directions it serves, with the sizes the
// library sizes its buffers by, and refuses any other with errno set (a
// stale errno would be what iconv(1) reports).
TEST(GconvInit, ServesItsDirectionsAndRefusesOthersWithErrno) {
    void* lib = dlopen(ICV_GCONV_DIR "/JOHAP92-ICV.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto init = reinterpret_cast<int (*)(__gconv_step*)>(dlsym(lib, "gconv_init"));
    ASSERT_NE(init, nullptr);
    struct Case {
        const char* from;
        const char* to;
        int result;
        int max_needed_to;
    };
    const Case cases[] = {
        {"INTERNAL", "JOHAP92//", __GCONV_OK, 16},       {"JOHAP92//", "INTERNAL", __GCONV_OK, 4},
        {"JOHAP92//", "ISO-10646/UTF8/", __GCONV_OK, 3}, {"ISO-10646/UTF8/", "JOHAP92//", __GCONV_NOCONV, 0},
        {"JOHAP92//", "UCS-2//", __GCONV_NOCONV, 0},     {"INTERNAL", "INTERNAL", __GCONV_NOCONV, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        __gconv_step step{};
        std::string from = c.from, to = c.to;
        step.__from_name = from.data();
        step.__to_name = to.data();
        errno = 0;
        EXPECT_EQ(init(&step), c.result);
        if (c.result == __GCONV_OK) {
            EXPECT_EQ(step.__max_needed_to, c.max_needed_to);
            EXPECT_NE(step.__data, nullptr);
        } else {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    dlclose(lib);
}

// //TRANSLIT selects the module's transliteration; with //IGNORE as well,
// the module's discarding takes precedence, as its own flags define.
TEST_F(GconvApi, TranslitAndIgnoreSelectTheModulesBehaviours) {
    const std::u32string text = U"x\u00E9y\U0001F600z";
    struct Case {
        const char* to;
        int flags;
    };
    const Case cases[] = {{"JOHAP92//TRANSLIT", BEH_TRANSLIT},
                          {"JOHAP92//TRANSLIT//IGNORE", BEH_TRANSLIT | BEH_DISCARD_NON_ID}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        Descriptor d(c.to, "UTF-8");
        ASSERT_TRUE(d.ok());
        const gconvtest::Call got = call_iconv(d.cd, utf8(text), 0, 64);
        EXPECT_EQ(got.output, module_convert(module, text, c.flags).output);
        EXPECT_EQ(got.consumed, utf8(text).size());
    }
}

// CJK Extension A (U+3400..U+3D2D) has no JOHAP92 code, as the library's
// own JOHAB has none: strict stops in front of it, //IGNORE drops it,
// //TRANSLIT writes "?"; the Hangul syllables that the Unicode 1.1 mapping
// gave these code points are not written.
TEST_F(GconvApi, CjkExtensionAHasNoCode) {
    const std::string input = utf8(U"a\u3400b\u3D2Dc");
    struct Case {
        const char* to;
        size_t result;
        int error;
        std::string output;
        size_t consumed;
    };
    const Case cases[] = {
        {"JOHAP92", kFailed, EILSEQ, "a", 1},
        {"JOHAP92//IGNORE", kFailed, EILSEQ, "abc", input.size()},
        {"JOHAP92//TRANSLIT", 2, 0, "a?b?c", input.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        Descriptor d(c.to, "UTF-8");
        ASSERT_TRUE(d.ok());
        const gconvtest::Call got = call_iconv(d.cd, input, 0, 64);
        EXPECT_EQ(got.result, c.result);
        if (c.result == kFailed) {
            EXPECT_EQ(got.error, c.error);
        }
        EXPECT_EQ(got.output, c.output);
        EXPECT_EQ(got.consumed, c.consumed);
    }
}

}  // namespace

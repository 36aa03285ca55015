// The system's own iconv program converting to JOHAP92 through the build's
// gconv folder: its output must be the module's, its errors the ones it
// reports for the system's own converters.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gconv_support.h"

namespace {

using gconvtest::module_convert;
using gconvtest::sample_text;
using gconvtest::utf8;

struct ToolRun {
    int exit_code;
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs iconv on `input` with GCONV_PATH set to `gconv_dir`, messages in the
// C locale.
ToolRun run_iconv(const std::vector<std::string>& args, const std::string& input,
                  const std::string& gconv_dir = ICV_GCONV_DIR) {
    char dir_template[] = "/tmp/icv-gconv-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return {-1, "", "mkdtemp failed"};
    const std::string in_path = std::string(dir) + "/in";
    const std::string out_path = std::string(dir) + "/out";
    const std::string err_path = std::string(dir) + "/err";
    std::ofstream(in_path, std::ios::binary) << input;

    std::vector<std::string> argv_s = {ICV_ICONV_PROGRAM};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    argv_s.push_back(in_path);
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // With ICV_GCONV_SYSTEM set, the system's own set-up (tests/gconv_system_test.sh).
    std::string gconv_env =
        std::getenv("ICV_GCONV_SYSTEM") != nullptr ? "ICV_GCONV_SYSTEM=1" : "GCONV_PATH=" + gconv_dir;
    std::string locale_env = "LC_ALL=C";
    char* envp[] = {gconv_env.data(), locale_env.data(), nullptr};

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0) _exit(126);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    rmdir(dir);
    return run;
}

ToolRun to_johap92(const std::string& from, const std::string& input, const std::string& to = "JOHAP92",
                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-f", from, "-t", to};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_iconv(args, input);
}

struct GconvTool : ::testing::Test {
    icvtest::Module module{ICV_BUILD_MODULE_PATH};
    void SetUp() override { ASSERT_NE(module.open_attr, nullptr) << ICV_BUILD_MODULE_PATH; }
};

// Long enough to cross the buffers of the library's steps and the adapter's.
const std::u32string& long_text() {
    static const std::u32string text = gconvtest::repeated(sample_text(), 700);
    return text;
}

TEST_F(GconvTool, Utf8TextIsWrittenAsTheModuleWritesIt) {
    const icvtest::CallResult expected = module_convert(module, long_text(), BEH_TRANSLIT);
    ASSERT_EQ(expected.consumed, long_text().size() * 4);
    const ToolRun run = to_johap92("UTF-8", utf8(long_text()), "JOHAP92//TRANSLIT");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected.output);
    // "JOHAP92//" is the same converter under its full name.
    EXPECT_EQ(to_johap92("UTF-8", utf8(gconvtest::identical_text()), "JOHAP92//").out,
              module_convert(module, gconvtest::identical_text()).output);
}

TEST_F(GconvTool, Ucs4beInputGoesThroughTheLibrarysChain) {
    const ToolRun run = to_johap92("UCS-4BE", icvtest::ucs4be(long_text()), "JOHAP92//TRANSLIT");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, module_convert(module, long_text(), BEH_TRANSLIT).output);
}

// An illegal sequence stops the tool with its usual message at the byte
// position of the sequence: the same report as for the system's own
// EUC-KR converter, which fails on the same characters.
TEST_F(GconvTool, IllegalSequenceIsReportedAtItsPosition) {
    const std::u32string prefix = U"\uD55C\uAE00 text \u6F22 ";
    struct Case {
        const char* what;
        const char* from;
        std::string bad;
        std::string prefix_bytes;
    };
    const Case cases[] = {
        {"bad UTF-8 byte", "UTF-8", "\xFF", utf8(prefix)},
        {"truncated UTF-8 sequence in the text", "UTF-8", "\xED\x95", utf8(prefix)},
        {"U+FFFF, illegal for the module", "UTF-8", utf8(U"\uFFFF"), utf8(prefix)},
        {"surrogate in UCS-4BE", "UCS-4BE", icvtest::ucs4be({0xD800}), icvtest::ucs4be(prefix)},
        {"U+FFFE in UCS-4BE", "UCS-4BE", icvtest::ucs4be({0xFFFE}), icvtest::ucs4be(prefix)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input =
            c.prefix_bytes + c.bad + (c.from == std::string("UTF-8") ? "tail" : icvtest::ucs4be(U"tail"));
        const ToolRun run = to_johap92(c.from, input);
        const ToolRun peer = run_iconv({"-f", c.from, "-t", "EUC-KR"}, input);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.exit_code, peer.exit_code);
        EXPECT_EQ(run.err, peer.err);
        EXPECT_NE(run.err.find("position " + std::to_string(c.prefix_bytes.size())), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, module_convert(module, prefix).output);
    }
}

TEST_F(GconvTool, IncompleteCharacterAtTheEndIsReported) {
    const std::string input = utf8(U"\uD55C\uAE00") + "\xED\x95";
    const ToolRun run = to_johap92("UTF-8", input);
    const ToolRun peer = run_iconv({"-f", "UTF-8", "-t", "EUC-KR"}, input);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, peer.err);
    EXPECT_EQ(run.out, module_convert(module, U"\uD55C\uAE00").output);
}

// Without flags a character that JOHAP92 lacks stops the tool with "cannot
// convert" at its position, exactly as the system's own EUC-KR converter
// does (e with acute is in neither); -c and //IGNORE drop it, and the tool
// then ends as it does when that converter drops a character.
TEST_F(GconvTool, CharacterWithoutIdenticalTarget) {
    const std::u32string text = U"A\u00E9B \uD55C\U0001F600C";
    const std::string input = utf8(text);

    for (const std::u32string& t : {text, std::u32string(U"\uD55C \U0001F600C")}) {
        const ToolRun plain = to_johap92("UTF-8", utf8(t));
        const ToolRun peer = run_iconv({"-f", "UTF-8", "-t", "EUC-KR"}, utf8(t));
        EXPECT_EQ(plain.exit_code, 1);
        EXPECT_EQ(plain.exit_code, peer.exit_code);
        EXPECT_EQ(plain.err, peer.err);
        EXPECT_EQ(plain.out,
                  module_convert(module, t.substr(0, t.find_first_of(U"\u00E9\U0001F600"))).output);
    }
    const ToolRun translit = to_johap92("UTF-8", input, "JOHAP92//TRANSLIT");
    EXPECT_EQ(translit.exit_code, 0);
    EXPECT_EQ(translit.out, module_convert(module, text, BEH_TRANSLIT).output);

    const std::u32string ascii_text = U"A\u00E9B\u00E9C";
    const std::string ascii_input = utf8(ascii_text);
    const std::string dropped =
        module_convert(module, ascii_text, BEH_DISCARD_NON_ID | BEH_DISCARD_ILLEGAL).output;
    ASSERT_EQ(dropped, "ABC");
    struct Mode {
        const char* what;
        std::string to;
        std::vector<std::string> extra;
    };
    const Mode modes[] = {{"-c", "", {"-c"}}, {"//IGNORE", "//IGNORE", {}}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        const ToolRun run = to_johap92("UTF-8", ascii_input, "JOHAP92" + mode.to, mode.extra);
        std::vector<std::string> peer_args = {"-f", "UTF-8", "-t", "EUC-KR" + mode.to};
        peer_args.insert(peer_args.end(), mode.extra.begin(), mode.extra.end());
        const ToolRun peer = run_iconv(peer_args, ascii_input);
        EXPECT_EQ(run.out, dropped);
        EXPECT_EQ(run.out, peer.out);
        EXPECT_EQ(run.exit_code, peer.exit_code);
        EXPECT_EQ(run.err, peer.err);
    }
}

bool file_exists(const char* path) {
    return access(path, F_OK) == 0;
}

// //TRANSLIT through the module built for the configured plug-in path.
TEST_F(GconvTool, TranslitWithTheConfiguredPlugin) {
    const std::u32string text = U"x\u00E9y\U0001F600z\u2605";
    const ToolRun run = to_johap92("UTF-8", utf8(text), "JOHAP92//TRANSLIT");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, module_convert(module, text, BEH_TRANSLIT).output);
    if (!file_exists(ICV_TRANSLIT_PLUGIN)) {
        // Without the plug-in the module's transliteration is its "?".
        EXPECT_EQ(run.out, module_convert(module, text).output);
        GTEST_SKIP() << "no plug-in installed at " ICV_TRANSLIT_PLUGIN
                        ": transliteration through it not shown here (see TranslitWithATestPlugin)";
    }
}

// //TRANSLIT with a plug-in of known answers, through a gconv folder whose
// module looks for the plug-in in the build tree.
TEST_F(GconvTool, TranslitWithATestPlugin) {
    const std::u32string text = U"x\u00E9y\U0001F600z\u00F1";
    const std::string input = utf8(text);
    icvtest::with_plugin(ICV_GCONV_TEST_PLUGIN, [&] {
        const ToolRun run = run_iconv({"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT"}, input, ICV_GCONV_TEST_DIR);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "xey:)z?");
        const icvtest::Module test_module(ICV_GCONV_TEST_MODULE);
        EXPECT_EQ(run.out, module_convert(test_module, text, BEH_TRANSLIT).output);
        // Without //TRANSLIT the plug-in is not asked: the first character
        // without a JOHAP92 code stops the conversion.
        const ToolRun plain = run_iconv({"-f", "UTF-8", "-t", "JOHAP92"}, input, ICV_GCONV_TEST_DIR);
        EXPECT_EQ(plain.out, "x");
        EXPECT_EQ(plain.exit_code, 1);
    });
    icvtest::with_plugin(nullptr, [&] {
        const ToolRun run = run_iconv({"-f", "UTF-8", "-t", "JOHAP92//TRANSLIT"}, input, ICV_GCONV_TEST_DIR);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "x?y?z?");
    });
}

}  // namespace

namespace {

// iconv's message with each byte position given as the piece of the text
// there, so that messages about JOHAP92 and UTF-8 input compare.
std::string with_piece_positions(const std::string& message, const std::vector<size_t>& bounds) {
    const std::string key = "position ";
    std::string out;
    size_t from = 0;
    for (size_t at = message.find(key); at != std::string::npos; at = message.find(key, from)) {
        const size_t digits = at + key.size();
        size_t end = digits;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
        out += message.substr(from, digits - from);
        out += "piece " +
               std::to_string(gconvtest::piece_at(bounds, std::stoul(message.substr(digits, end - digits))));
        from = end;
    }
    return out + message.substr(from);
}

// iconv(1) from JOHAP92 against iconv(1) from UTF-8 on the same characters,
// invalid and cut bytes: the same output, exit status and message (its
// position as a piece of the text), with and without -c.
TEST_F(GconvTool, FromJohap92AsTheLibraryFromUtf8) {
    const std::vector<gconvtest::Twin> texts = gconvtest::twins(module);
    for (const char* target :
         {"UTF-8", "UTF-16", "UCS-2", "WCHAR_T", "EUC-KR", "JOHAB", "ISO-2022-KR", "UTF-7", "IBM930"}) {
        for (const char* suffix : {"", "//IGNORE", "//TRANSLIT"}) {
            for (const bool omit : {false, true}) {
                for (const gconvtest::Twin& t : texts) {
                    const std::string to = std::string(target) + suffix;
                    SCOPED_TRACE(to + (omit ? " -c, " : ", ") + t.name);
                    std::vector<std::string> args = {"-t", to};
                    if (omit) args.push_back("-c");
                    std::vector<std::string> ours_args = {"-f", "JOHAP92"}, theirs_args = {"-f", "UTF-8"};
                    ours_args.insert(ours_args.end(), args.begin(), args.end());
                    theirs_args.insert(theirs_args.end(), args.begin(), args.end());
                    const ToolRun ours = run_iconv(ours_args, t.text.johap92);
                    const ToolRun theirs = run_iconv(theirs_args, t.text.utf8);
                    EXPECT_EQ(ours.exit_code, theirs.exit_code);
                    EXPECT_EQ(ours.out, theirs.out);
                    EXPECT_EQ(with_piece_positions(ours.err, t.text.johap92_bounds),
                              with_piece_positions(theirs.err, t.text.utf8_bounds));
                }
            }
        }
    }
}

// The converter built with a wrong idea of the descriptor's layout: a
// conversion with later steps is refused at its first call (a bad
// descriptor, the tool's "internal error"), never run; the direct steps,
// which call nothing, still convert.
TEST_F(GconvTool, WrongLayoutIsRefusedNotFollowed) {
    const std::string johap92 = module_convert(module, gconvtest::twin_characters()).output;
    const ToolRun refused = run_iconv({"-f", "JOHAP92", "-t", "EUC-KR"}, johap92, ICV_GCONV_WRONG_LAYOUT_DIR);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("illegal descriptor"), std::string::npos) << refused.err;
    const ToolRun direct = run_iconv({"-f", "JOHAP92", "-t", "UTF-8"}, johap92, ICV_GCONV_WRONG_LAYOUT_DIR);
    EXPECT_EQ(direct.exit_code, 0) << direct.err;
    EXPECT_EQ(direct.out, utf8(gconvtest::twin_characters()));
    const ToolRun to = run_iconv({"-f", "UTF-8", "-t", "JOHAP92"}, direct.out, ICV_GCONV_WRONG_LAYOUT_DIR);
    EXPECT_EQ(to.out, johap92);
}

}  // namespace

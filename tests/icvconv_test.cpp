// The icvconv tool run as a process: its output against the module's own,
// errors with their file, offset and status, input arriving in pieces,
// input larger than its buffer, options, listing and usage errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module_list_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/icvconv_test_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made != nullptr) path = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // The input file numbered `n`: "in" and the number. (Appended, since g++ 12
    // at -O3 warns of an overlapping memcpy in `"in" + std::to_string(n)`.)
    std::string numbered_file(size_t n, const std::string& content) const {
        std::string name = "in";
        name += std::to_string(n);
        return file(name, content);
    }
};

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with `pieces` written one after another to its standard
// input by a child process, with `pause_us` between them; through
// `launcher` (a command that runs the one after it, such as setpriv) when
// it is not empty; with `environment` changed ("NAME=VALUE" sets NAME, a
// bare "NAME" removes it).
ToolRun run_tool_pieces(const std::vector<std::string>& args, const std::vector<std::string>& pieces,
                        unsigned pause_us, const std::vector<std::string>& launcher = {},
                        const std::vector<std::string>& environment = {}) {
    ToolRun run;
    TempDir io;
    const std::string out_path = io.path + "/stdout";
    const std::string err_path = io.path + "/stderr";
    int feed[2];
    if (pipe(feed) != 0) return run;
    std::fflush(nullptr);

    const pid_t tool = fork();
    if (tool == 0) {
        dup2(feed[0], STDIN_FILENO);
        close(feed[0]);
        close(feed[1]);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        for (const std::string& e : environment) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos) {
                unsetenv(e.c_str());
            } else {
                setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
            }
        }
        std::vector<char*> argv;
        for (const std::string& a : launcher) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(const_cast<char*>(ICVCONV_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(feed[0]);
    const pid_t writer = fork();
    if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        for (const std::string& piece : pieces) {
            if (write(feed[1], piece.data(), piece.size()) < 0) break;
            if (pause_us != 0) usleep(pause_us);
        }
        _exit(0);
    }
    close(feed[1]);
    int status = 0;
    waitpid(writer, &status, 0);
    waitpid(tool, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

// `args` after a source of UCS-4BE, which a -f in them overrides: the tests'
// texts are UCS-4BE unless they say otherwise. (The tool's own default, the
// locale's character set, is tested by IcvconvLocale.)
std::vector<std::string> reading_ucs4(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-f", "UCS-4BE"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Runs the tool with `input` on its standard input, as UCS-4BE unless `args`
// name a source; with `byte_pause_us` it arrives one byte at a time with
// that pause between bytes.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "",
                 unsigned byte_pause_us = 0) {
    if (byte_pause_us == 0) return run_tool_pieces(reading_ucs4(args), {input}, 0);
    std::vector<std::string> bytes;
    for (char c : input) bytes.emplace_back(1, c);
    return run_tool_pieces(reading_ucs4(args), bytes, byte_pause_us);
}

// The same bytes through the module the tool loads, called directly.
struct Direct {
    std::string out;
    int error = 0;     // errno of a failed conversion call, else 0
    size_t count = 0;  // the call's count of non-identical characters
    size_t consumed = 0;
};

Direct convert_direct(const std::string& input, int flags) {
    icvtest::Module module(ICV_BUILD_MODULE_PATH);
    Direct d;
    EXPECT_NE(module.handle, nullptr);
    if (module.handle == nullptr) return d;
    void* cd = module.open_attr(flags, nullptr);
    std::vector<char> out(input.size() * 32 + 64);
    char* ip = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = out.size();
    const size_t r = module.iconv(cd, &ip, &in_left, &op, &out_left);
    if (r == static_cast<size_t>(-1)) {
        d.error = errno;
    } else {
        d.count = r;
    }
    d.consumed = input.size() - in_left;
    module.iconv(cd, nullptr, nullptr, &op, &out_left);
    module.close(cd);
    d.out.assign(out.data(), out.size() - out_left);
    return d;
}

// Text that meets every behaviour: Hangul, Hanja, symbols, ASCII, é and
// U+10000 (no JOHAP92 character), escape texts for the unhex options, and an
// illegal value (a surrogate) before the last word.
const std::string kMixed = icvtest::ucs4be(
                               U"Hi \uD55C\uAD6D\uC5B4 \u6F22\u5B57 \u2605\u00B7 "
                               U"caf\u00E9 \U00010000 NI--41 IL--42\n") +
                           icvtest::ucs4be({0xD800}) + icvtest::ucs4be(U"end\n");

struct OptionCase {
    std::vector<std::string> options;
    int flags;
};

// What the tool says first when asked to transliterate: that the plug-in is
// not at the path the modules' engine loads, when it is not.
std::string translit_note() {
    if (access(ICV_TEST_TRANSLIT_PLUGIN, F_OK) == 0) return "";
    return std::string("icvconv: transliteration plug-in not found at ") + ICV_TEST_TRANSLIT_PLUGIN +
           ": characters without an identical target are written as \"?\"\n";
}

TEST(IcvconvOutput, EqualsTheModulesForEachBehaviourOption) {
    const std::vector<OptionCase> cases = {
        {{}, 0},
        {{"-c"}, BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID},
        {{"--discard-illegal"}, BEH_DISCARD_ILLEGAL},
        {{"--replace-invalid"}, BEH_REPLACE_INVALID},
        {{"--hex-illegal"}, BEH_HEX_ILLEGAL},
        {{"--hex-non-identical"}, BEH_HEX_NON_ID},
        {{"--unhex-illegal"}, BEH_UNHEX_ILLEGAL},
        {{"--unhex-non-identical"}, BEH_UNHEX_NON_ID},
        {{"--discard-non-identical"}, BEH_DISCARD_NON_ID},
        {{"--translit"}, BEH_TRANSLIT},
        {{"--hex-illegal", "--hex-non-identical"}, BEH_HEX_ILLEGAL | BEH_HEX_NON_ID},
        {{"-f", "UCS-4BE", "-t", "JOHAP92", "--replace-invalid"}, BEH_REPLACE_INVALID},
    };
    TempDir dir;
    const std::string input = dir.file("mixed.ucs4", kMixed);
    const Direct plain = convert_direct(kMixed, 0);
    for (const OptionCase& c : cases) {
        std::string shown;
        for (const std::string& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown);
        const Direct want = convert_direct(kMixed, c.flags);
        // The input must tell each option apart from none (transliteration
        // only when the plug-in is installed at its configured path).
        if (c.flags != 0 && c.flags != BEH_TRANSLIT) {
            EXPECT_NE(want.out, plain.out);
        }

        std::vector<std::string> args = c.options;
        args.push_back(input);
        const ToolRun run = run_tool(args);
        EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(want.out));
        EXPECT_EQ(run.status, want.error == 0 ? 0 : 1) << run.err;
        const std::string note = (c.flags & BEH_TRANSLIT) != 0 ? translit_note() : "";
        if (want.error == EILSEQ) {
            EXPECT_EQ(run.err, note + "icvconv: " + input + ": illegal input sequence at byte " +
                                   std::to_string(want.consumed) + "\n");
        }
        if (want.error == 0) {
            EXPECT_EQ(run.err, note);
        }
    }
}

TEST(IcvconvOutput, StandardInputAndFilesInOrder) {
    TempDir dir;
    const std::string a = icvtest::ucs4be(U"\uAC00a\n");
    const std::string b = icvtest::ucs4be(U"\u6F22b\n");
    const std::string c = icvtest::ucs4be(U"\u2605c\n");
    const ToolRun run = run_tool({dir.file("a", a), "-", dir.file("c", c)}, b);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(convert_direct(a + b + c, 0).out));
}

// A slow writer makes every read return one byte, so characters arrive cut
// into pieces, escapes to restore included.
TEST(IcvconvInput, ArrivingOneByteAtATime) {
    const std::string text = icvtest::ucs4be(U"A\uD55C\u6F22 \u00E9NI--41\u2605z\n");
    for (const OptionCase& c : std::vector<OptionCase>{{{}, 0},
                                                       {{"--unhex-non-identical"}, BEH_UNHEX_NON_ID},
                                                       {{"--hex-non-identical"}, BEH_HEX_NON_ID}}) {
        SCOPED_TRACE(c.flags);
        const ToolRun run = run_tool(c.options, text, 1000);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(convert_direct(text, c.flags).out));
    }
}

// Deterministic text of `chars` characters drawn from every kind the module meets.
std::string large_text(size_t chars) {
    const char32_t pool[] = {U'a',   U' ',   U'\n',  0xAC00, 0xD7A3, 0xD55C,
                             0x6F22, 0x4E00, 0x2605, 0x00B7, 0x00E9, 0x20AC};
    std::u32string text;
    uint32_t seed = 12345;
    for (size_t i = 0; i < chars; ++i) {
        seed = seed * 1103515245u + 12345u;
        text.push_back(pool[(seed >> 16) % (sizeof pool / sizeof pool[0])]);
    }
    return icvtest::ucs4be(text);
}

TEST(IcvconvInput, FileMuchLargerThanTheBufferWithCount) {
    TempDir dir;
    const std::string text = large_text(300000);  // 1.2 MB of input
    const std::string in = dir.file("large.ucs4", text);
    const std::string out = dir.path + "/large.johab";
    const Direct want = convert_direct(text, 0);
    ASSERT_EQ(want.error, 0);
    ASSERT_GT(want.count, 10000u);

    const ToolRun run = run_tool({"--verbose", "-o", out, in});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(read_file(out) == want.out) << "output differs from the module's";
    EXPECT_EQ(run.err, "icvconv: " + std::to_string(want.count) + " characters had no identical target\n");

    const ToolRun piped = run_tool({}, text);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == want.out);
}

TEST(IcvconvInput, VerboseCountsAcrossFiles) {
    TempDir dir;
    const std::string a = dir.file("a", icvtest::ucs4be(U"\u00E9\uAC00\U00010000"));
    const std::string b = dir.file("b", icvtest::ucs4be(U"x\u20AC"));
    const ToolRun run = run_tool({"--verbose", a, b});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "icvconv: 3 characters had no identical target\n");
    const ToolRun quiet = run_tool({a, b});
    EXPECT_EQ(quiet.err, "");
}

// Output that runs out of room many times over: each byte becomes 64, and
// the tool's output buffer holds 24 times its 128 KiB input chunk.
TEST(IcvconvInput, OutputLargerThanTheBuffer) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 200000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    std::string want;
    for (char ch : text) want.append(64, ch);
    want += "!";  // the stand-in module's flush
    const ToolRun run =
        run_tool({"--module-dir", ICV_FAKE_MODULE_DIR, "-f", "FAKE", "-t", "WIDE", dir.file("t", text)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), want.size());
    EXPECT_TRUE(run.out == want);
}

// Characters of three bytes: boundaries of the 128 KiB chunks cut them, and
// the cut-off part is carried into the next chunk.
TEST(IcvconvInput, CharactersCutAtChunkBoundaries) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 600000; ++i) text.push_back(static_cast<char>('A' + i % 23));
    const std::vector<std::string> triple = {"--module-dir", ICV_FAKE_MODULE_DIR, "-f", "FAKE", "-t",
                                             "TRIPLE"};

    std::vector<std::string> args = triple;
    args.push_back(dir.file("whole", text));
    const ToolRun whole = run_tool(args);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out.size(), text.size() + 1);
    EXPECT_TRUE(whole.out == text + "!");

    args.back() = dir.file("cut", text + "xy");
    const ToolRun cut = run_tool(args);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "icvconv: " + args.back() + ": incomplete character at end of input\n");
    EXPECT_TRUE(cut.out == text + "!") << "everything before the cut-off character, and the flush";
}

struct ErrorCase {
    std::string name;
    std::vector<std::string> files;  // converted in this order; the last one fails
    std::string message_tail;
    size_t good_bytes;  // input bytes of the last file converted before the fault
};

TEST(IcvconvErrors, MessageOffsetStatusAndOutputWrittenBefore) {
    TempDir dir;
    const std::string good = icvtest::ucs4be(U"\uD55C\uAE00 ok\n");
    const std::string early = icvtest::ucs4be(U"A\uAC00\u6F22") + icvtest::ucs4be({0xD800}) + "tail";
    const std::string late = large_text(50000) + icvtest::ucs4be({0xDFFF}) + icvtest::ucs4be(U"after");
    const std::string cut = icvtest::ucs4be(U"AB") + std::string("\0\0", 2);

    const std::vector<ErrorCase> cases = {
        {"early", {early}, "illegal input sequence at byte 12", 12},
        {"beyond the first chunks", {late}, "illegal input sequence at byte 200000", 200000},
        {"in the second file", {good, early}, "illegal input sequence at byte 12", 12},
        {"incomplete", {good, cut}, "incomplete character at end of input", 8},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-o", dir.path + "/out"};
        std::string converted;
        for (size_t i = 0; i < c.files.size(); ++i) {
            args.push_back(dir.numbered_file(i, c.files[i]));
            converted += i + 1 < c.files.size() ? c.files[i] : c.files[i].substr(0, c.good_bytes);
        }
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "icvconv: " + args.back() + ": " + c.message_tail + "\n");
        const Direct want = convert_direct(converted, 0);
        ASSERT_EQ(want.error, 0);
        const std::string written = read_file(dir.path + "/out");
        EXPECT_EQ(written.size(), want.out.size());
        EXPECT_TRUE(written == want.out) << "the output converted before the fault";
    }
}

TEST(IcvconvErrors, StandardInputIsNamedAndItsOutputKept) {
    const ToolRun run = run_tool({}, icvtest::ucs4be(U"\uAC00x") + std::string("\0\0\0", 3));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "icvconv: (standard input): incomplete character at end of input\n");
    EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(convert_direct(icvtest::ucs4be(U"\uAC00x"), 0).out));
}

// As iconv(1): a file that cannot be opened or read (missing, a directory)
// is reported, the others are converted, and the run ends with status 1.
TEST(IcvconvErrors, UnreadableInputDoesNotStopTheOthers) {
    struct Case {
        std::string name;
        std::function<std::string(const TempDir&)> make;  // returns the input's path
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing", [](const TempDir& d) { return d.path + "/missing.ucs4"; }, "No such file or directory"},
        {"a directory",
         [](const TempDir& d) {
             fs::create_directory(d.path + "/sub");
             return d.path + "/sub";
         },
         "Is a directory"},
    };
    const std::string a = icvtest::ucs4be(U"\uAC00a");
    const std::string b = icvtest::ucs4be(U"\u6F22b");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bad = c.make(dir);
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--verbose"}}) {
            std::vector<std::string> args = options;
            args.insert(args.end(), {dir.file("a", a), bad, dir.file("b", b)});
            const ToolRun run = run_tool(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
                      "icvconv: " + bad + ": cannot open: " + c.reason + "\n");
            EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(convert_direct(a + b, 0).out));
        }
    }
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(IcvconvUsage, ErrorsExitWithTwoAndSayWhy) {
    const std::string fake = ICV_FAKE_MODULE_DIR;
    const std::vector<UsageCase> cases = {
        {{"--bogus"}, "icvconv: unrecognized option '--bogus'\n"},
        {{"--bogus=1"}, "icvconv: unrecognized option '--bogus=1'\n"},
        {{"-x"}, "icvconv: invalid option -- 'x'\n"},
        {{"-f"}, "icvconv: option requires an argument -- 'f'\n"},
        {{"--module-dir"}, "icvconv: option '--module-dir' requires an argument\n"},
        {{"--from"}, "icvconv: option '--from-code' requires an argument\n"},
        {{"--help=x"}, "icvconv: option '--help' doesn't allow an argument\n"},
        {{"--verb=1"}, "icvconv: option '--verbose' doesn't allow an argument\n"},
        {{"--hex"}, "icvconv: ambiguous option '--hex'\n"},
        {{"-t", "JOHAP92//BOGUS"}, "unknown suffix in encoding name: BOGUS"},
        {{"--strict", "-c"}, "--strict stops at characters without an identical target"},
        {{"--strict", "-t", "JOHAP92//TRANSLIT"}, "--strict stops at characters without an identical target"},
        {{"--strict", "--hex-non-identical"}, "--strict stops at characters without an identical target"},
        {{"-f", "NOPE"}, "conversion from NOPE to JOHAP92 is not available"},
        {{"--module-dir", "/nonexistent"}, "not available (no module UCS-4BE%JOHAP92.so in /nonexistent)"},
        {{"-f", "../x"}, "invalid encoding name '../x'"},
        {{"-t", "a b"}, "invalid encoding name 'a b'"},
        {{"-f", ""}, "invalid encoding name ''"},
        {{"-t", ".hidden"}, "invalid encoding name '.hidden'"},
        {{"--module-dir", fake, "-f", "BROKEN", "-t", "NO_icv_iconvctl"},
         "BROKEN%NO_icv_iconvctl.so: module lacks an entry point: _icv_iconvctl\n"},
        {{"--module-dir", fake, "-f", "BROKEN", "-t", "NO_lib_version"},
         "module lacks an entry point: _lib_version\n"},
        {{"--module-dir", fake, "-f", "BROKEN", "-t", "VERSION2"},
         "unsupported interface version: version 2\n"},
        {{"--module-dir", fake, "-f", "FAILS", "-t", "OPEN"},
         "module failed to open the conversion: Cannot allocate memory\n"},
        {{"--module-dir", fake, "-f", "FAILS", "-t", "SILENTLY"},
         "module failed to open the conversion: the module gave no reason\n"},
        {{"--module-dir", fake, "-f", "JUNK", "-t", "FILE"}, "JUNK%FILE.so: module cannot be loaded: "},
    };
    TempDir dir;
    for (const UsageCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const std::string out = dir.path + "/never";
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-o", out});
        const ToolRun run = run_tool(args, icvtest::ucs4be(U"A"));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out)) << "no output file is made before the conversion is known";
    }
}

TEST(IcvconvUsage, HelpAndVersion) {
    const ToolRun help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--hex-non-identical"), std::string::npos);
    EXPECT_NE(help.out.find(std::string(ICV_BINARY_DIR) + "/iconv"), std::string::npos)
        << "the build-tree binary names the build tree's module folder";
    const ToolRun version = run_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("icvconv ", 0), 0u) << version.out;
}

TEST(IcvconvList, ConversionsOfTheModuleDirectory) {
    const ToolRun build_tree = run_tool({"-l"});
    EXPECT_EQ(build_tree.status, 0);
    std::string every_module;
    for (const std::string& pair : icvtest::listed_pairs(" -> ")) every_module += pair + "\n";
    // Then the aliases of the names those use.
    EXPECT_EQ(build_tree.out, every_module +
                                  "\nAliases:\n"
                                  "  UCS-4, UCS4, ISO-10646/UCS4 = UCS-4BE\n"
                                  "  UTF8 = UTF-8\n");

    // Junk, modules without an entry point and of another version are not
    // conversions; those whose open fails are (the failure is the conversion's).
    const ToolRun fake = run_tool({"--module-dir", ICV_FAKE_MODULE_DIR, "-l"});
    EXPECT_EQ(fake.status, 0);
    EXPECT_EQ(fake.out, "FAILS -> OPEN\nFAILS -> SILENTLY\nFAKE -> GOOD\nFAKE -> TRIPLE\nFAKE -> WIDE\n");

    const ToolRun missing = run_tool({"--module-dir", "/nonexistent", "-l"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent"), std::string::npos);
}

// An output file that is one of the inputs, by whatever path, ends up with
// the conversion of that input; the other inputs are converted around it.
TEST(IcvconvOutput, OutputThatIsAlsoAnInputIsNotLost) {
    const std::string text = icvtest::ucs4be(U"\uD55C\uAE00 \u6F22\u5B57 caf\u00E9\n");
    const std::string other = icvtest::ucs4be(U"\u2605\n");
    const std::string want = convert_direct(text, 0).out;
    struct Case {
        std::string name;
        std::function<std::string(const std::string& dir, const std::string& input)> output_path;
    };
    const std::vector<Case> cases = {
        {"same path", [](const std::string&, const std::string& in) { return in; }},
        {"another spelling", [](const std::string& dir, const std::string&) { return dir + "/./in.ucs4"; }},
        {"symbolic link",
         [](const std::string& dir, const std::string& in) {
             fs::create_symlink(in, dir + "/link");
             return dir + "/link";
         }},
        {"hard link",
         [](const std::string& dir, const std::string& in) {
             fs::create_hard_link(in, dir + "/hard");
             return dir + "/hard";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string in = dir.file("in.ucs4", text);
        fs::permissions(in, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const std::string out = c.output_path(dir.path, in);
        const ToolRun run = run_tool({"-o", out, in});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(icvtest::hex(read_file(out)), icvtest::hex(want));
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const auto files = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
        EXPECT_EQ(files, c.name == "symbolic link" || c.name == "hard link" ? 2 : 1) << "no temporary left";
    }

    // Several inputs, the output among them.
    TempDir dir;
    const std::string in = dir.file("in.ucs4", text);
    const std::string before = dir.file("before.ucs4", other);
    const ToolRun run = run_tool({"-o", in, before, in});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(icvtest::hex(read_file(in)), icvtest::hex(convert_direct(other + text, 0).out));

    const std::string piped = dir.file("piped.ucs4", text);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(piped.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        execl(ICVCONV_PATH, ICVCONV_PATH, "-f", "UCS-4BE", "-o", piped.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(icvtest::hex(read_file(piped)), icvtest::hex(want))
        << "standard input redirected from the output";
}

size_t files_in(const std::string& path) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
}

// A run that would replace one of its inputs and fails, whatever the fault
// and wherever the output file stands among the inputs, leaves that file as
// it was and says so.
TEST(IcvconvOutput, FailedRunLeavesTheInputItWouldReplace) {
    const std::string text = icvtest::ucs4be(U"\uD55C\uAE00 ok\n");
    const std::string illegal = text + icvtest::ucs4be({0xD800}) + text;
    struct Case {
        std::string name;
        std::string content;             // of the output file F
        std::vector<std::string> order;  // the inputs, F among them
        std::string cause;               // the first message
    };
    const std::string at = "illegal input sequence at byte " + std::to_string(text.size());
    const std::vector<Case> cases = {
        {"illegal input in the file itself", illegal, {"F"}, "F: " + at},
        {"illegal input after it", text, {"F", "bad"}, "bad: " + at},
        {"illegal input before it", text, {"bad", "F"}, "bad: " + at},
        {"cut at its end", text + std::string(2, '\0'), {"F"}, "F: incomplete character at end of input"},
        {"a directory among the inputs", text, {"F", "sub"}, "sub: cannot open: Is a directory"},
        {"a missing input", text, {"missing", "F"}, "missing: cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string f = dir.file("F", c.content);
        dir.file("bad", illegal);
        fs::create_directory(dir.path + "/sub");
        std::vector<std::string> args = {"-o", f};
        for (const std::string& name : c.order) args.push_back(dir.path + "/" + name);
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "icvconv: " + dir.path + "/" + c.cause + "\nicvconv: " + f +
                               ": left as it was, since the run failed\n");
        EXPECT_EQ(icvtest::hex(read_file(f)), icvtest::hex(c.content));
        EXPECT_EQ(files_in(dir.path), 3u) << "no temporary left";
    }
}

// Where the output's folder takes no new file (another user's folder), an
// output that is also an input is converted through $TMPDIR and written into
// the file itself, which keeps its owner and mode; a run that fails, or that
// finds no place for the temporary either, leaves the file as it was. Root
// ignores permissions: the tool then runs as nobody.
TEST(IcvconvOutput, InputReplacedWhereItsFolderTakesNoNewFile) {
    std::vector<std::string> launcher;
    const bool as_root = geteuid() == 0;
    if (as_root) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "root ignores permissions, and there is no setpriv to run the tool as nobody";
        launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    struct Case {
        std::string name;
        std::vector<std::string> codes;
        std::string content;
        std::string want;  // the file's content after the run
        int status;
        bool tmpdir_usable;
    };
    const std::string johab = "\x88\x61\x88\x61z", utf8 = "\xEA\xB0\x80\xEA\xB0\x80z";
    const std::vector<Case> cases = {
        {"longer output", {"-f", "JOHAP92", "-t", "UTF-8"}, johab, utf8, 0, true},
        {"shorter output", {"-f", "UTF-8", "-t", "JOHAP92"}, utf8, johab, 0, true},
        {"illegal input", {"-f", "UTF-8", "-t", "JOHAP92"}, utf8 + "\xFF", utf8 + "\xFF", 1, true},
        {"no temporary in $TMPDIR either", {"-f", "JOHAP92", "-t", "UTF-8"}, johab, johab, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string shut = dir.path + "/shut", tmp = dir.path + "/tmp";
        fs::create_directory(shut);
        fs::create_directory(tmp);
        const std::string f = shut + "/F";
        std::ofstream(f, std::ios::binary) << c.content;
        const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(f, mode);
        fs::permissions(tmp, fs::perms::all);
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        if (as_root) {
            ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
        } else {
            fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec);
        }
        struct stat before;
        ASSERT_EQ(stat(f.c_str(), &before), 0);

        std::vector<std::string> run_by = launcher;
        run_by.insert(run_by.end(), {"env", "TMPDIR=" + (c.tmpdir_usable ? tmp : shut)});
        std::vector<std::string> args = c.codes;
        args.insert(args.end(), {"-o", f, f});
        const ToolRun run = run_tool_pieces(args, {}, 0, run_by);
        if (!as_root) fs::permissions(shut, fs::perms::owner_all);  // for the clean-up

        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(icvtest::hex(read_file(f)), icvtest::hex(c.want));
        struct stat after;
        ASSERT_EQ(stat(f.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself is written";
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(files_in(shut), 1u);
        EXPECT_EQ(files_in(tmp), 0u) << "no temporary left";
        if (!c.tmpdir_usable) {
            EXPECT_NE(run.err.find(f + ": its folder takes no new file, nor does " + shut), std::string::npos)
                << run.err;
        }
    }
}

// A signal that ends a run which would replace one of its inputs leaves
// that file as it was and no temporary file beside it.
TEST(IcvconvOutput, SignalLeavesTheInputAndNoTemporary) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string text = icvtest::ucs4be(U"\uD55C\uAE00\n");
        const std::string f = dir.file("F", text);
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(feed[0], STDIN_FILENO);
            close(feed[0]);
            close(feed[1]);
            execl(ICVCONV_PATH, ICVCONV_PATH, "-f", "UCS-4BE", "-o", f.c_str(), f.c_str(), "-",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        // The tool waits on standard input once its temporary file is made.
        for (int i = 0; i < 500 && files_in(dir.path) < 2; ++i) usleep(10000);
        EXPECT_EQ(files_in(dir.path), 2u) << "the temporary file beside F";
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(feed[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(files_in(dir.path), 1u) << "no temporary left";
        EXPECT_EQ(icvtest::hex(read_file(f)), icvtest::hex(text));
    }
}

// The count covers every character converted, also those of a call that
// ended in a cut character, an illegal one or a full output buffer.
TEST(IcvconvInput, VerboseCountIsExactWhereverTheCallsEnd) {
    const std::string euros = icvtest::ucs4be(U"\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC");
    // Five whole euro signs and half of the sixth, a pause, its rest.
    const ToolRun cut =
        run_tool_pieces(reading_ucs4({"--verbose"}), {euros.substr(0, 22), euros.substr(22)}, 200000);
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, "??????");
    EXPECT_EQ(cut.err, "icvconv: 6 characters had no identical target\n");

    TempDir dir;
    const std::string illegal =
        dir.file("illegal", icvtest::ucs4be(U"\u00E9a\u00E9") + icvtest::ucs4be({0xD800}));
    const ToolRun stopped = run_tool({"--verbose", illegal});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "?a?");
    EXPECT_NE(stopped.err.find("icvconv: 2 characters had no identical target\n"), std::string::npos)
        << stopped.err;

    // Cut at the end of the input: the characters before it still count.
    const ToolRun at_end = run_tool({"--verbose"}, euros.substr(0, 10));
    EXPECT_EQ(at_end.status, 1);
    EXPECT_NE(at_end.err.find("icvconv: 2 characters had no identical target\n"), std::string::npos)
        << at_end.err;
}

// Names in any case, and the suffixes of iconv(1), mean what the options do.
TEST(IcvconvNames, CaseAndSuffixes) {
    TempDir dir;
    const std::string input = dir.file("in", kMixed.substr(0, kMixed.size() - 32));
    struct Case {
        std::vector<std::string> args;
        int flags;
    };
    const std::vector<Case> cases = {
        {{"-t", "johap92"}, 0},
        {{"-f", "ucs-4be", "-t", "Johap92"}, 0},
        {{"-f", "UCS-4BE//", "-t", "JOHAP92//"}, 0},
        {{"-t", "JOHAP92//TRANSLIT"}, BEH_TRANSLIT},
        {{"-t", "johap92//translit"}, BEH_TRANSLIT},
        {{"-t", "JOHAP92//IGNORE"}, BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID},
        {{"--to-code=JOHAP92//TRANSLIT//IGNORE"}, BEH_TRANSLIT | BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID},
        {{"-t", "JOHAP92//TRANSLIT,IGNORE"}, BEH_TRANSLIT | BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.push_back(input);
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(convert_direct(read_file(input), c.flags).out));
    }
    const ToolRun unknown = run_tool({"-t", "nosuch"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("conversion from UCS-4BE to nosuch is not available"), std::string::npos);
}

// --strict: the first character without an identical target ends the run
// with its offset in the input file; what precedes it is written.
TEST(IcvconvStrict, StopsAtTheFirstCharacterWithoutAnIdenticalTarget) {
    TempDir dir;
    const std::string clean = icvtest::ucs4be(U"\uD55C\uAE00 \u6F22\u5B57\n");
    std::string long_clean;
    for (int i = 0; i < 3000; ++i) long_clean += clean;  // beyond the first reads
    struct Case {
        std::string name;
        std::vector<std::string> files;  // the last one holds the character
        std::string before;              // its part before the character
        bool piecewise;
    };
    const std::string bad = icvtest::ucs4be(U"\u00E9") + icvtest::ucs4be(U"after \u00E9\n");
    const std::vector<Case> cases = {
        {"first character", {bad}, "", false},
        {"after text", {clean + bad}, clean, false},
        {"far into the file", {long_clean + bad}, long_clean, false},
        {"in the second file", {clean, clean + bad}, clean, false},
        {"arriving in pieces", {clean + bad}, clean, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--strict"};
        std::string converted;
        for (size_t i = 0; i < c.files.size(); ++i) {
            args.push_back(dir.numbered_file(i, c.files[i]));
            converted += i + 1 < c.files.size() ? c.files[i] : c.before;
        }
        const ToolRun run = c.piecewise ? run_tool({"--strict"}, c.files[0], 300) : run_tool(args);
        EXPECT_EQ(run.status, 1);
        const std::string name = c.piecewise ? "(standard input)" : args.back();
        EXPECT_EQ(run.err, "icvconv: " + name + ": cannot convert the character at byte " +
                               std::to_string(c.before.size()) +
                               ": JOHAP92 has no identical character for it\n");
        EXPECT_TRUE(run.out == convert_direct(converted, 0).out) << "the output before the character";
    }

    const ToolRun fine = run_tool({"--strict", "--verbose", dir.file("clean", long_clean)});
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_TRUE(fine.out == convert_direct(long_clean, 0).out);
    EXPECT_EQ(fine.err, "icvconv: 0 characters had no identical target\n");
}

// Under --strict and --verbose the counts and the stop come from the
// module's report of each call. Where an invalid sequence is found only at
// the next character and a read cuts that one, the result must not depend
// on where the reads end: every split into two reads, and the three reads of
// a case, give what one read gives. (A U+FEFF counts at any place but the
// start of the input, where it is taken as a byte-order mark.)
TEST(IcvconvStrict, InputSplitAcrossReadsAsInOneRead) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        int status;  // of one read
        std::string err;
        std::vector<size_t> cuts;  // of the three reads
    };
    const std::string stop_at = "icvconv: (standard input): cannot convert the character at byte ";
    const std::string tail = ": JOHAP92 has no identical character for it\n";
    const std::vector<Case> cases = {
        {{"--strict", "--discard-illegal"}, "\xE0\xA0\xEF\xBB\xBF", 1, stop_at + "2" + tail, {3, 4}},
        {{"--strict", "--discard-illegal"},
         "ab\xE0\xA0\xEF\xBB\xBF"
         "cd",
         1,
         stop_at + "4" + tail,
         {5, 6}},
        {{"--strict", "--discard-illegal"},
         "\xEA\xB0\x80\xE0\xA0\xEA\xB0\x80\xEF\xBB\xBF",
         1,
         stop_at + "8" + tail,
         {4, 6}},
        {{"--strict", "--replace-invalid"}, "\xE0\xA0\xEF\xBB\xBFz", 1, stop_at + "2" + tail, {3, 5}},
        {{"--verbose", "--discard-illegal"},
         "\xE0\xA0\xEF\xBB\xBF\xC3\xA9",
         0,
         "icvconv: 2 characters had no identical target\n",
         {3, 6}},
        {{"--verbose", "--discard-illegal"},
         "\xE0\xA0\xEF\xBB\xBFz\xC3\xA9",
         0,
         "icvconv: 2 characters had no identical target\n",
         {3, 7}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f", "UTF-8"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[0] + " " + icvtest::hex(c.input));
        const ToolRun whole = run_tool(args, c.input);
        EXPECT_EQ(whole.status, c.status);
        EXPECT_EQ(whole.err, c.err);
        for (size_t cut = 1; cut < c.input.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const ToolRun split =
                run_tool_pieces(args, {c.input.substr(0, cut), c.input.substr(cut)}, 100000);
            EXPECT_EQ(split.status, whole.status);
            EXPECT_EQ(split.err, whole.err);
            EXPECT_EQ(icvtest::hex(split.out), icvtest::hex(whole.out));
        }
        SCOPED_TRACE("three reads");
        const std::vector<std::string> pieces = {c.input.substr(0, c.cuts[0]),
                                                 c.input.substr(c.cuts[0], c.cuts[1] - c.cuts[0]),
                                                 c.input.substr(c.cuts[1])};
        const ToolRun split = run_tool_pieces(args, pieces, 100000);
        EXPECT_EQ(split.status, whole.status);
        EXPECT_EQ(split.err, whole.err);
        EXPECT_EQ(icvtest::hex(split.out), icvtest::hex(whole.out));
    }
}

// Multi-byte sources: characters cut by the chunks of the reads, and the
// offset of an illegal sequence past the first chunk.
TEST(IcvconvInput, MultiByteSourcesAcrossChunks) {
    TempDir dir;
    std::string johab = "a", utf8 = "a";  // the same text
    for (int i = 0; i < 70000; ++i) {
        johab += "\x88\x61";  // U+AC00: byte 131071 is a lead byte, 131072 its second
        utf8 += "\xEA\xB0\x80";
    }
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message_tail;  // empty: success
        std::string output;
    };
    const Case cases[] = {
        {{"-f", "JOHAP92", "-t", "UTF-8"}, johab, "", utf8},
        {{"-f", "UTF-8", "-t", "JOHAP92"}, utf8, "", johab},
        {{"-f", "JOHAP92", "-t", "UTF-8"}, johab + "\x88\nz", "illegal input sequence at byte 140001", utf8},
        {{"-f", "UTF-8", "-t", "JOHAP92"}, utf8 + "\xC0z", "illegal input sequence at byte 210001", johab},
        {{"-f", "JOHAP92", "-t", "UCS-4BE"},
         "ab\x88",
         "incomplete character at end of input",
         icvtest::ucs4be(U"ab")},
        {{"-f", "UTF-8", "-t", "JOHAP92"}, utf8 + "\xEA\xB0", "incomplete character at end of input", johab},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(dir.numbered_file(n++, c.input));
        const ToolRun run = run_tool(args);
        SCOPED_TRACE(c.args[1] + " to " + c.args[3] + ": " + c.message_tail);
        EXPECT_EQ(run.status, c.message_tail.empty() ? 0 : 1);
        EXPECT_EQ(run.err,
                  c.message_tail.empty() ? "" : "icvconv: " + args.back() + ": " + c.message_tail + "\n");
        EXPECT_EQ(run.out.size(), c.output.size());
        EXPECT_TRUE(run.out == c.output);
    }
}

// Runs the tool as a user's shell would in the locale `lang`: LANG set,
// LC_ALL and LC_CTYPE unset, then the changes of `more`; the source not
// named unless `args` name it.
ToolRun run_in_locale(const std::string& lang, const std::vector<std::string>& args, const std::string& input,
                      const std::vector<std::string>& more = {}) {
    std::vector<std::string> environment = {"LC_ALL", "LC_CTYPE", "LANG=" + lang};
    environment.insert(environment.end(), more.begin(), more.end());
    return run_tool_pieces(args, {input}, 0, {}, environment);
}

// Without -f the source is the locale's character set, UTF-8 where the
// locale says ASCII; -f still names any other.
TEST(IcvconvLocale, DefaultSourceIsTheLocalesCharacterSet) {
    const std::string utf8 = "Hello \xED\x95\x9C\xEA\xB8\x80\n";  // "Hello " and two syllables
    const std::string johab = "Hello \xD0\x65\x8B\x69\n";
    struct Case {
        std::string name;
        std::string lang;
        std::vector<std::string> more;  // changes after LANG's
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"a UTF-8 locale", "C.UTF-8", {}, {}, utf8},
        {"the C locale (ASCII)", "C", {}, {}, utf8},
        {"the POSIX locale (ASCII)", "POSIX", {}, {}, utf8},
        {"no locale variable at all", "", {"LANG"}, {}, utf8},
        {"a locale that is not installed", "xx_YY.UTF-8", {}, {}, utf8},
        {"-f over the locale", "C.UTF-8", {}, {"-f", "UCS-4BE"}, icvtest::ucs4be(U"Hello \uD55C\uAE00\n")},
        {"target named, source not", "C", {}, {"-t", "JOHAP92"}, utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = run_in_locale(c.lang, c.args, c.input, c.more);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(johab));
        EXPECT_EQ(run.err, "");
    }
}

// A locale whose character set the tool has no conversion for: a message
// that names that set and -f, usage status, no output. The locale is made
// for the test (localedef into a folder of its own, found through LOCPATH).
TEST(IcvconvLocale, CharacterSetWithoutAConversionIsNamed) {
    TempDir dir;
    const std::string made = dir.path + "/C.ISO-8859-1";
    const std::string command = "localedef -i C -f ISO-8859-1 " + made + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot make a Latin-1 locale here";
    const std::string locpath = "LOCPATH=" + dir.path;
    const std::string message =
        std::string(
            "icvconv: the locale's character set ISO-8859-1 (the default source) has no "
            "conversion to JOHAP92 in ") +
        ICV_BINARY_DIR + "/iconv; name the source with -f, e.g. -f UTF-8\n";
    // The character set is LC_CTYPE's, which LC_ALL overrides and LANG
    // stands in for.
    const std::vector<std::pair<std::string, std::vector<std::string>>> settings = {
        {"C.ISO-8859-1", {locpath}},
        {"C.UTF-8", {locpath, "LC_CTYPE=C.ISO-8859-1"}},
        {"C.UTF-8", {locpath, "LC_ALL=C.ISO-8859-1"}},
    };
    for (const auto& [lang, more] : settings) {
        SCOPED_TRACE(more.back());
        const ToolRun run = run_in_locale(lang, {}, "caf\xE9\n", more);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, message);
    }
    // -f makes the same locale work.
    const ToolRun named = run_in_locale("C.ISO-8859-1", {"-f", "UTF-8"}, "caf\xC3\xA9\n", {locpath});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "caf?\n");
}

// The names iconv(1) users type for the Unicode forms convert as the module
// files' own names do, in any case and with the target's suffixes.
TEST(IcvconvNames, AliasesAsTheNamesTheyStandFor) {
    const std::string text = "\xED\x95\x9C A \xC3\xA9\n";
    const std::string ucs4 = icvtest::ucs4be(U"\uD55C A \u00E9\n");
    struct Case {
        std::vector<std::string> aliased;
        std::vector<std::string> canonical;
        std::string input;
    };
    const std::vector<Case> cases = {
        {{"-f", "UTF8"}, {"-f", "UTF-8"}, text},
        {{"-f", "utf8"}, {"-f", "UTF-8"}, text},
        {{"-f", "UCS-4"}, {"-f", "UCS-4BE"}, ucs4},
        {{"-f", "ucs4"}, {"-f", "UCS-4BE"}, ucs4},
        {{"-f", "ISO-10646/UCS4"}, {"-f", "UCS-4BE"}, ucs4},
        {{"-f", "iso-10646/ucs4//"}, {"-f", "UCS-4BE"}, ucs4},
        {{"-f", "UTF8", "-t", "UCS4"}, {"-f", "UTF-8", "-t", "UCS-4BE"}, text},
        {{"-f", "UCS-4", "-t", "UTF8//IGNORE"}, {"-f", "UCS-4BE", "-t", "UTF-8", "-c"}, ucs4},
        {{"-f", "UTF8", "-t", "johap92//TRANSLIT"}, {"-f", "UTF-8", "-t", "JOHAP92", "--translit"}, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aliased[1]);
        const ToolRun aliased = run_tool(c.aliased, c.input);
        const ToolRun canonical = run_tool(c.canonical, c.input);
        EXPECT_EQ(canonical.status, 0) << canonical.err;
        EXPECT_EQ(aliased.status, 0) << aliased.err;
        EXPECT_FALSE(canonical.out.empty());
        EXPECT_EQ(icvtest::hex(aliased.out), icvtest::hex(canonical.out));
    }
    // An alias is a whole name, and a pair without a module is named by the
    // files' names.
    const ToolRun longer = run_tool({"-f", "UTF8X"}, text);
    EXPECT_EQ(longer.status, 2);
    EXPECT_NE(longer.err.find("conversion from UTF8X to JOHAP92 is not available"), std::string::npos)
        << longer.err;
    const ToolRun same = run_tool({"-f", "UCS4", "-t", "UCS-4"}, ucs4);
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("conversion from UCS-4BE to UCS-4BE is not available"), std::string::npos)
        << same.err;
}

// -s keeps quiet about input that cannot be converted, with the same status
// and output; what is not the input's doing is still reported.
TEST(IcvconvSilent, NoMessageAboutTheInputSameStatus) {
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"illegal input", {}, icvtest::ucs4be(U"\uAC00") + icvtest::ucs4be({0xD800})},
        {"incomplete character", {}, icvtest::ucs4be(U"\uAC00") + std::string("\0\0", 2)},
        {"--strict", {"--strict"}, icvtest::ucs4be(U"a\u00E9b")},
        {"JOHAP92 input", {"-f", "JOHAP92", "-t", "UTF-8"}, "a\x88\x61\xFF"},
        {"a file that is not there", {dir.path + "/none"}, ""},
        {"replacement only", {}, icvtest::ucs4be(U"a\u00E9b")},
    };
    for (const Case& c : cases) {
        for (const char* option : {"-s", "--silent"}) {
            SCOPED_TRACE(c.name + " " + option);
            const ToolRun loud = run_tool(c.args, c.input);
            std::vector<std::string> args = {option};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ToolRun quiet = run_tool(args, c.input);
            EXPECT_EQ(quiet.status, loud.status);
            EXPECT_EQ(icvtest::hex(quiet.out), icvtest::hex(loud.out));
            const bool input_at_fault = loud.status == 1 && c.name != "a file that is not there";
            if (input_at_fault) {
                EXPECT_NE(loud.err, "");
                EXPECT_EQ(quiet.err, "");
            } else {
                EXPECT_EQ(quiet.err, loud.err);
            }
        }
    }
    // --verbose is asked for, -s or not.
    const ToolRun counted = run_tool({"-s", "--verbose"}, icvtest::ucs4be(U"\u00E9"));
    EXPECT_EQ(counted.err, "icvconv: 1 character had no identical target\n");
}

// Asked to transliterate without the plug-in at its path, the tool says so
// once (before any file, whatever their number) and writes "?" as ever.
TEST(IcvconvTranslit, MissingPluginIsNamedOnce) {
    if (access(ICV_TEST_TRANSLIT_PLUGIN, F_OK) == 0)
        GTEST_SKIP() << "the plug-in is installed at " << ICV_TEST_TRANSLIT_PLUGIN;
    TempDir dir;
    const std::string a = dir.file("a", icvtest::ucs4be(U"caf\u00E9\n"));
    const std::string b = dir.file("b", icvtest::ucs4be(U"\u00E9t\u00E9\n"));
    const std::string note = std::string("icvconv: transliteration plug-in not found at ") +
                             ICV_TEST_TRANSLIT_PLUGIN +
                             ": characters without an identical target are written as \"?\"\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string out = "caf?\n?t?\n";
    };
    const std::vector<Case> cases = {
        {{"--translit", a, b}, note},
        {{"-t", "JOHAP92//TRANSLIT", a, b}, note},
        {{"-t", "johap92//translit//IGNORE", a, b}, note, "caf\nt\n"},
        {{"-s", "--translit", a, b}, note},
        {{"--translit", "--verbose", a, b}, note + "icvconv: 3 characters had no identical target\n"},
        {{a, b}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
    }
}

// U+3400..U+3D2D (CJK Extension A since Unicode 3.0, Hangul in Unicode 1.1)
// to JOHAP92 as the module gives them with the bit for ideographs, unless
// --unicode11-hangul asks for the flags-0 mapping.
TEST(IcvconvExtensionA, ToolAsksForTheIdeographsUnlessTold) {
    const std::u32string text = U"\u33FF\u3400\u3A00\u3D2D\u3D2E\n";
    const std::string ucs4 = icvtest::ucs4be(text);
    const std::string utf8 = "\xE3\x8F\xBF\xE3\x90\x80\xE3\xA8\x80\xE3\xB4\xAD\xE3\xB4\xAE\n";
    const Direct ideographs = convert_direct(ucs4, BEH_CJK_EXT_A);
    const Direct hangul = convert_direct(ucs4, 0);
    // U+33FF has no code ("?"); U+3400 is then the first Hangul syllable.
    EXPECT_EQ(icvtest::hex(hangul.out.substr(0, 3)), "3F 88 61");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        const Direct& want;
    };
    const std::vector<Case> cases = {
        {{}, ucs4, ideographs},
        {{"-t", "johap92"}, ucs4, ideographs},
        {{"-f", "UTF-8"}, utf8, ideographs},
        {{"--unicode11-hangul"}, ucs4, hangul},
        {{"-f", "UTF-8", "--unicode11-hangul"}, utf8, hangul},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
        const ToolRun run = run_tool(c.args, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(icvtest::hex(run.out), icvtest::hex(c.want.out));
    }
    // Not to JOHAP92, the option changes nothing.
    const ToolRun unicode = run_tool({"-t", "UTF-8", "--unicode11-hangul"}, ucs4);
    EXPECT_EQ(unicode.out, utf8);
}

// The ideographs are characters without a JOHAP92 code: "?" by default,
// the stop under --strict.
TEST(IcvconvExtensionA, IdeographsHaveNoCode) {
    // The first and the last of the range.
    const std::string ucs4 = icvtest::ucs4be(U"a\u3400\u3D2Db");
    const std::string utf8 = "a\xE3\x90\x80\xE3\xB4\xAD" + std::string("b");
    for (const auto& [source, input] :
         {std::pair<std::string, std::string>{"UCS-4BE", ucs4}, {"UTF-8", utf8}}) {
        SCOPED_TRACE(source);
        const ToolRun replaced = run_tool({"-f", source, "--verbose"}, input);
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_EQ(replaced.out, "a??b");
        EXPECT_EQ(replaced.err, "icvconv: 2 characters had no identical target\n");
        const ToolRun strict = run_tool({"-f", source, "--strict"}, input);
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.out, "a");
        EXPECT_EQ(strict.err, "icvconv: (standard input): cannot convert the character at byte " +
                                  std::string(source == "UTF-8" ? "1" : "4") +
                                  ": JOHAP92 has no identical character for it\n");
    }
}

}  // namespace

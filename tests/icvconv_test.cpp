// The icvconv tool run as a process: its output against the module's own,
// errors with their file, offset and status, input arriving in pieces,
// input larger than its buffer, options, listing and usage errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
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

// Runs the tool with `input` on its standard input; with `byte_pause_us` a
// child process feeds it one byte at a time with that pause between bytes.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "",
                 unsigned byte_pause_us = 0) {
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
        std::vector<char*> argv{const_cast<char*>(ICVCONV_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ICVCONV_PATH, argv.data());
        _exit(127);
    }
    close(feed[0]);
    const pid_t writer = fork();
    if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        const size_t step = byte_pause_us != 0 ? 1 : input.size();
        for (size_t pos = 0; pos < input.size(); pos += step) {
            if (write(feed[1], input.data() + pos, std::min(step, input.size() - pos)) < 0) break;
            if (byte_pause_us != 0) usleep(byte_pause_us);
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
        if (want.error == EILSEQ) {
            EXPECT_EQ(run.err, "icvconv: " + input + ": illegal input sequence at byte " +
                                   std::to_string(want.consumed) + "\n");
        }
        if (want.error == 0) {
            EXPECT_EQ(run.err, "");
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
            args.push_back(dir.file("in" + std::to_string(i), c.files[i]));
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

TEST(IcvconvErrors, MissingInputFile) {
    const ToolRun run = run_tool({"/nonexistent/input.ucs4"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("icvconv: /nonexistent/input.ucs4: cannot open"), std::string::npos) << run.err;
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(IcvconvUsage, ErrorsExitWithTwoAndSayWhy) {
    const std::string fake = ICV_FAKE_MODULE_DIR;
    const std::vector<UsageCase> cases = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"-x"}, "unknown option: -x"},
        {{"-f"}, "option requires an argument: -f"},
        {{"--module-dir"}, "option requires an argument: --module-dir"},
        {{"-f", "NOPE"}, "conversion from NOPE to JOHAP92 is not available"},
        {{"--module-dir", "/nonexistent"}, "not available (no module UCS-4BE%JOHAP92.so in /nonexistent)"},
        {{"-f", "../x"}, "invalid encoding name '../x'"},
        {{"-t", "a b"}, "invalid encoding name 'a b'"},
        {{"-f", ""}, "invalid encoding name ''"},
        {{"-t", ".hidden"}, "invalid encoding name '.hidden'"},
        {{"--module-dir", fake, "-f", "BROKEN", "-t", "NO_icv_iconv"}, "module lacks an entry point"},
        {{"--module-dir", fake, "-f", "BROKEN", "-t", "VERSION2"}, "unsupported interface version"},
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
    EXPECT_EQ(build_tree.out, "UCS-4BE -> JOHAP92\n");

    const ToolRun fake = run_tool({"--module-dir", ICV_FAKE_MODULE_DIR, "-l"});
    EXPECT_EQ(fake.status, 0);
    EXPECT_EQ(fake.out,
              "BROKEN -> NO_icv_close\nBROKEN -> NO_icv_iconv\nBROKEN -> NO_icv_iconvctl\nBROKEN -> "
              "NO_icv_iconvstr\n"
              "BROKEN -> NO_icv_open\nBROKEN -> NO_icv_open_attr\nBROKEN -> NO_lib_version\n"
              "BROKEN -> VERSION0\nBROKEN -> VERSION2\nFAILS -> OPEN\nFAKE -> GOOD\nFAKE -> TRIPLE\nFAKE -> "
              "WIDE\n");

    const ToolRun missing = run_tool({"--module-dir", "/nonexistent", "-l"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent"), std::string::npos);
}

}  // namespace

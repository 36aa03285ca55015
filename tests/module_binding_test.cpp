// Modules that share a process: a module, the framework or the gconv adapter
// converts as it does alone when other modules are already loaded with
// RTLD_GLOBAL, whose exported descriptors, tables and entry points have the
// same names as its own. Each scenario runs in a fresh child process (a
// module once loaded cannot be unloaded reliably); the parent compares what
// the child reports with what a child that loaded nothing else reports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/icv_framework.h"
#include "generic_iconv/iconv_common_impl.h"
#include "generic_iconv/module_entry_points.h"
#include "module_list.h"
#include "support/decoding_support.h"

namespace {

using icvtest::bytes;
using icvtest::utf8;

const std::string kModuleDir = ICV_BUILD_MODULE_DIR;

struct ModuleInputs {
    const char* file;  // FROM%TO.so in the module directory
    const char* from;
    const char* to;
    std::vector<std::string> inputs;  // plain text, an illegal or cut sequence, no code in the target
};

// For each module: text with syllables, Hanja, letters and symbols (a
// decoding module searches its full reverse table for those), an illegal
// sequence, and a character or code the other side lacks.
const std::vector<ModuleInputs>& modules() {
    static const std::vector<ModuleInputs> all = {
        {icvtest::kUcs4beToJohap92,
         "UCS-4BE",
         "JOHAP92",
         {icvtest::ucs4be(U"가伽ㄱ、A힣\uF700"), icvtest::ucs4be(U"한\u20AC글") /* no code */,
          icvtest::ucs4be({0xAC01, 0xD800, 0x41}) /* a surrogate */}},
        {icvtest::kUtf8ToJohap92,
         "UTF-8",
         "JOHAP92",
         {utf8(U"가伽ㄱ、A힣\uF700"), utf8(U"한\u20AC글"), bytes({0xEA, 0xB0, 0x80, 0xC0, 0x41})}},
        {icvtest::kJohap92ToUcs4be,
         "JOHAP92",
         "UCS-4BE",
         {bytes({0x88, 0x61, 0xE0, 0x31, 0x88, 0x41, 0xD9, 0x32, 0x41, 0xDA, 0xA1, 0xD8, 0x31}),
          bytes({0x88, 0x61, 0xD9, 0xE6, 0x42}) /* no character */, bytes({0x41, 0x88, 0x0A, 0x42})}},
        {icvtest::kJohap92ToUtf8,
         "JOHAP92",
         "UTF-8",
         {bytes({0x88, 0x61, 0xE0, 0x31, 0x88, 0x41, 0xD9, 0x32, 0x41, 0xDA, 0xA1, 0xD8, 0x31}),
          bytes({0x88, 0x61, 0xD9, 0xE6, 0x42}), bytes({0x41, 0x88, 0x0A, 0x42})}},
        {icvtest::kUtf8ToUcs4be,
         "UTF-8",
         "UCS-4BE",
         {utf8(U"가伽ㄱ、A힣\U0001F600"), bytes({0xEF, 0xBB, 0xBF, 0x41, 0xEF, 0xBB, 0xBF}) /* marks */,
          bytes({0xEA, 0xB0, 0x80, 0xC0, 0x41})}},
        {icvtest::kUcs4beToUtf8,
         "UCS-4BE",
         "UTF-8",
         {icvtest::ucs4be(U"가伽ㄱ、A힣\U0001F600"),
          icvtest::ucs4be({0x41, 0x110000, 0x42}) /* not in UTF-8 */,
          icvtest::ucs4be({0xAC01, 0xD800, 0x41}) /* a surrogate */}},
    };
    return all;
}

// The flags a conversion runs with: the defaults, where the bound kernel
// converts the runs it knows, and restoration, which takes the general step
// for every character, with escapes for what fails.
struct FlagCase {
    const char* name;
    int flags;
};
const FlagCase kFlags[] = {
    {"default", 0},
    {"general step", BEH_UNHEX_ILLEGAL | BEH_HEX_ILLEGAL | BEH_HEX_NON_ID},
};

// One call's result, errno and output, and the bytes it consumed.
std::string describe(size_t result, int error, const char* out_begin, const char* out_end, size_t consumed) {
    return std::to_string(static_cast<long long>(result)) + "/" + std::to_string(error) + "/" +
           icvtest::hex(std::string(out_begin, out_end)) + "/" + std::to_string(consumed) + "\n";
}

// What a converter reports for a conversion call, then a flush.
using Convert = std::function<std::string(const std::string& input)>;

template <class Iconv, class Handle>
std::string convert_and_flush(Iconv iconv, Handle cd, const std::string& input) {
    std::string in = input;
    char* ip = in.data();
    size_t in_left = in.size();
    char out[512];
    char* op = out;
    size_t out_left = sizeof out;
    errno = 0;
    const size_t r = iconv(cd, &ip, &in_left, &op, &out_left);
    std::string log = describe(r, errno, out, op, in.size() - in_left);
    char* const flushed = op;
    errno = 0;
    const size_t f = iconv(cd, nullptr, nullptr, &op, &out_left);
    return log + describe(f, errno, flushed, op, 0);
}

// A module's entry points: open, convert and flush, close; and the one-shot
// string conversion.
std::string module_transcript(void* lib, int flags, const std::string& input) {
    icv_module_entry_points m;
    constexpr unsigned kUsed = ICV_ENTRY_OPEN_ATTR | ICV_ENTRY_ICONV | ICV_ENTRY_CLOSE | ICV_ENTRY_ICONVSTR;
    if (icv_resolve_entry_points(lib, m, kUsed) != nullptr) return "missing entry point\n";
    const auto open_attr = m.open_attr;
    const auto iconv = m.iconv;
    const auto close = m.close;
    const auto iconvstr = m.iconvstr;
    void* cd = open_attr(flags, nullptr);
    if (cd == ICV_INVALID_HANDLE) return "open failed\n";
    std::string log = convert_and_flush(iconv, cd, input);
    close(cd);
    std::string in = input;
    size_t in_left = in.size();
    char out[512];
    size_t out_left = sizeof out;
    errno = 0;
    const size_t r = iconvstr(in.data(), &in_left, out, &out_left, flags);
    return log + describe(r, errno, out, out + (sizeof out - out_left), in.size() - in_left);
}

// Runs `body` in a child process that first loads `preload` (files of the
// module directory) with RTLD_GLOBAL, and returns what it reported, or why it
// reported nothing.
std::string in_child(const std::vector<std::string>& preload, const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        for (const std::string& file : preload)
            if (dlopen((kModuleDir + "/" + file).c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
                report += "preload failed: " + std::string(dlerror()) + "\n";
        if (report.empty()) report = body();
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) _exit(2);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "child ended abnormally: status " + std::to_string(status) + "\n";
    return report;
}

// Every input of `m` under every flag case, through `convert_with`.
std::string all_conversions(const ModuleInputs& m, const std::function<Convert(int flags)>& convert_with) {
    std::string log;
    for (const FlagCase& f : kFlags) {
        const Convert convert = convert_with(f.flags);
        for (const std::string& input : m.inputs) log += f.name + std::string(": ") + convert(input);
    }
    return log;
}

// The module `m` loaded RTLD_LOCAL, as a framework loads it.
std::string module_conversions(const ModuleInputs& m) {
    void* lib = dlopen((kModuleDir + "/" + m.file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return "load failed: " + std::string(dlerror()) + "\n";
    return all_conversions(m, [lib](int flags) {
        return [lib, flags](const std::string& input) { return module_transcript(lib, flags, input); };
    });
}

// The same conversions through the framework library.
std::string framework_conversions(const ModuleInputs& m) {
    return all_conversions(m, [&m](int flags) {
        return [&m, flags](const std::string& input) {
            int error = 0;
            icv_conv* cv = icv_open(m.from, m.to, kModuleDir.c_str(), flags, &error);
            if (cv == nullptr) return "icv_open failed: " + std::string(icv_strerror(error)) + "\n";
            std::string log = convert_and_flush(icv_iconv, cv, input);
            icv_close(cv);
            return log;
        };
    });
}

// The module files of the build other than `file`.
std::vector<std::string> others(const char* file) {
    std::vector<std::string> files;
    for (const icv::ModuleListEntry& m : icv::kModuleList)
        if (std::string(m.file) != file) files.push_back(m.file);
    return files;
}

// Each module of the build has its inputs here, under its own pair.
TEST(SharedProcess, EveryModuleHasItsInputs) {
    for (const icv::ModuleListEntry& listed : icv::kModuleList) {
        size_t rows = 0;
        for (const ModuleInputs& m : modules()) {
            if (std::string(m.file) != listed.file) continue;
            ++rows;
            EXPECT_EQ(std::string(m.from) + "%" + m.to + ".so", listed.file);
        }
        EXPECT_EQ(rows, 1u) << listed.file;
    }
    EXPECT_EQ(modules().size(), std::size(icv::kModuleList));
}

std::string pair_name(const std::string& first, const std::string& second) {
    return first + " loaded first, then " + second;
}

// Every ordered pair of module files: the second converts as it does alone.
TEST(SharedProcess, EveryModuleAfterEveryOtherConvertsAsAlone) {
    for (const ModuleInputs& second : modules()) {
        const std::string alone = in_child({}, [&second] { return module_conversions(second); });
        ASSERT_EQ(alone.find("failed"), std::string::npos) << second.file << ": " << alone;
        for (const std::string& first : others(second.file)) {
            SCOPED_TRACE(pair_name(first, second.file));
            EXPECT_EQ(in_child({first}, [&second] { return module_conversions(second); }), alone);
        }
    }
}

// The framework opens each module after every other is loaded globally.
TEST(SharedProcess, FrameworkConvertsAsAloneAfterOtherModules) {
    for (const ModuleInputs& m : modules()) {
        SCOPED_TRACE(m.file);
        const std::string alone = in_child({}, [&m] { return framework_conversions(m); });
        ASSERT_EQ(alone.find("failed"), std::string::npos) << alone;
        EXPECT_EQ(in_child(others(m.file), [&m] { return framework_conversions(m); }), alone);
    }
}

#ifdef ICV_GCONV_DIR
// The gconv adapter loads its module itself, after the decoding modules are
// loaded globally.
std::string gconv_conversions(const ModuleInputs& m) {
    if (setenv("GCONV_PATH", ICV_GCONV_DIR, 1) != 0) return "setenv failed\n";
    std::string log;
    for (const char* to : {"JOHAP92//", "JOHAP92//TRANSLIT"}) {
        for (const std::string& input : m.inputs) {
            iconv_t cd = iconv_open(to, m.from);
            if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv_open failed\n";
            log += std::string(to) + ": " +
                   convert_and_flush([](iconv_t d, char** i, size_t* il, char** o,
                                        size_t* ol) { return iconv(d, i, il, o, ol); },
                                     cd, input);
            iconv_close(cd);
        }
    }
    return log;
}

TEST(SharedProcess, GconvAdapterConvertsAsAloneAfterOtherModules) {
    for (const ModuleInputs& m : modules()) {
        if (std::string(m.to) != "JOHAP92") continue;
        SCOPED_TRACE(m.from);
        const std::string alone = in_child({}, [&m] { return gconv_conversions(m); });
        ASSERT_EQ(alone.find("failed"), std::string::npos) << alone;
        EXPECT_EQ(in_child(others(icvtest::kUcs4beToJohap92), [&m] { return gconv_conversions(m); }), alone);
    }
}
#endif

}  // namespace

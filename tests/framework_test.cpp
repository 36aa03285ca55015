// The framework layer: finding and refusing modules, names that must not
// reach a path, the listing, and calls passing through to the module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/icv_framework.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module_list_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kFakeDir = ICV_FAKE_MODULE_DIR;
// The module of the build tree, as icvconv loads it there.
const std::string kModuleDir = fs::path(ICV_BUILD_MODULE_PATH).parent_path().string();

std::string fake_path(const std::string& from, const std::string& to) {
    return kFakeDir + "/" + from + "%" + to + ".so";
}

// RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does not
// load it. A handle that is returned counts as one more reference and has to be closed, or the
// module would stay loaded and the later unload checks would fail.
bool is_loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

// A directory of its own for each test that builds a fixture of files.
struct TempDir {
    // Stays empty when mkdtemp fails. Tests assert on that before using it, and the destructor
    // then removes nothing.
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/icv_framework_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made != nullptr) path = made;
    }
    ~TempDir() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// One byte of text makes a file that exists but that the loader cannot take for a library.
void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

struct OpenResult {
    icv_conv* cv;
    int error;
};

// error is preset, so a test never reads an uninitialised value should icv_open leave it alone.
OpenResult open_conv(const char* from, const char* to, const std::string& dir, int flags = 0) {
    int error = -1;
    icv_conv* cv = icv_open(from, to, dir.c_str(), flags, &error);
    return {cv, error};
}

// The sample text: ASCII, Hangul, Hanja, a symbol, and é and U+10000 which
// JOHAP92 lacks.
const std::string kSample = icvtest::ucs4be(U"A \uAC00\uD55C\u6F22\u2605\u00E9\U00010000z\n");

// Converts the whole input in one call and flushes. The call is a parameter so that the framework
// and the module's own entry point run through the same steps and differ only in the route. Unread
// input or a failing flush is reported here, and result receives the count of the first call
// alone.
std::string convert_all(size_t (*call)(void*, char**, size_t*, char**, size_t*), void* cd,
                        const std::string& in, size_t* result) {
    std::vector<char> out(in.size() * 32 + 64);
    char* ip = const_cast<char*>(in.data());
    size_t in_left = in.size();
    char* op = out.data();
    size_t out_left = out.size();
    *result = call(cd, &ip, &in_left, &op, &out_left);
    EXPECT_EQ(in_left, 0u);
    EXPECT_EQ(call(cd, nullptr, nullptr, &op, &out_left), 0u);
    // out_left was lowered by both calls, so the difference is the length of text and flush
    // together.
    return std::string(out.data(), out.size() - out_left);
}

// icv_iconv takes an icv_conv*, so its type does not fit the parameter of convert_all. This
// wrapper casts the argument; calling through a cast function pointer would be undefined
// behaviour.
size_t through_framework(void* cv, char** in, size_t* in_left, char** out, size_t* out_left) {
    return icv_iconv(static_cast<icv_conv*>(cv), in, in_left, out, out_left);
}

// Runs the same text through a handle of the framework and through one opened on the module
// directly, with equal flags, and expects equal bytes and counts. A difference must then come from
// the framework layer.
TEST(FrameworkConversion, MatchesTheModuleCalledDirectly) {
    icvtest::Module direct(ICV_BUILD_MODULE_PATH);
    ASSERT_NE(direct.handle, nullptr) << dlerror();
    // The int{} gives all elements one type, which the braced list needs for its type to be
    // deduced.
    for (int flags : {0, int{BEH_HEX_NON_ID}, int{BEH_DISCARD_NON_ID}}) {
        SCOPED_TRACE(flags);
        const auto [cv, error] = open_conv("UCS-4BE", "JOHAP92", kModuleDir, flags);
        ASSERT_NE(cv, nullptr) << icv_strerror(error);
        EXPECT_EQ(error, ICV_OK);
        void* cd = direct.open_attr(flags, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);

        size_t ours = 0, theirs = 0;
        const std::string got = convert_all(through_framework, cv, kSample, &ours);
        const std::string want = convert_all(direct.iconv, cd, kSample, &theirs);
        // Compared as hex so that a mismatch prints readable byte values instead of raw JOHAP92.
        EXPECT_EQ(icvtest::hex(got), icvtest::hex(want));
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ours, 2u) << "é and U+10000 have no JOHAP92 character";
        // The starting -1 is none of the flags tried, so a match shows that the module filled it
        // in.
        int behaviour = -1;
        EXPECT_EQ(icv_iconvctl(cv, ICV_CTL_GET_BEHAVIOR, &behaviour), 0);
        EXPECT_EQ(behaviour, flags);
        direct.close(cd);
        icv_close(cv);
    }
}

// A good character comes before the surrogate, so the test also sees the partial progress: "A" is
// written and its 4 bytes are consumed, while the 4 of the surrogate remain unread.
TEST(FrameworkConversion, ErrorsOfTheModuleReachTheCaller) {
    const auto [cv, error] = open_conv("UCS-4BE", "JOHAP92", kModuleDir);
    ASSERT_NE(cv, nullptr) << icv_strerror(error);
    const std::string in = icvtest::ucs4be({0x41, 0xD800});
    char out[16];
    char* ip = const_cast<char*>(in.data());
    size_t in_left = in.size();
    char* op = out;
    size_t out_left = sizeof out;
    EXPECT_EQ(icv_iconv(cv, &ip, &in_left, &op, &out_left), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(in_left, 4u);
    EXPECT_EQ(std::string(out, sizeof out - out_left), "A");
    icv_close(cv);
}

// icv_iconvstr must give what the module's own function gives, including the lengths left over.
// The results are compared with each other and not with fixed values, so the test holds whether a
// flag setting makes the call succeed or fail.
TEST(FrameworkConversion, StringConversionIsTheModules) {
    icvtest::Module direct(ICV_BUILD_MODULE_PATH);
    ASSERT_NE(direct.handle, nullptr);
    const auto [cv, error] = open_conv("UCS-4BE", "JOHAP92", kModuleDir);
    ASSERT_NE(cv, nullptr) << icv_strerror(error);
    // "A", NUL, "B" and a cut-off character: NUL skipping and replacement.
    const std::string in = icvtest::ucs4be({0x41, 0, 0x42}) + std::string("\0\0", 2);
    for (int flags : {0, BEH_SKIP_NUL | BEH_REPLACE_INVALID}) {
        SCOPED_TRACE(flags);
        // Each call gets its own copy of the input and its own lengths, because the lengths are
        // updated in place and the input is passed as writable memory.
        std::string a = in, b = in;
        char out_a[64], out_b[64];
        size_t in_a = a.size(), in_b = b.size(), room_a = sizeof out_a, room_b = sizeof out_b;
        const size_t ra = icv_iconvstr(cv, a.data(), &in_a, out_a, &room_a, flags);
        const size_t rb = direct.iconvstr(b.data(), &in_b, out_b, &room_b, flags);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(in_a, in_b);
        EXPECT_EQ(std::string(out_a, sizeof out_a - room_a), std::string(out_b, sizeof out_b - room_b));
    }
    icv_close(cv);
}

TEST(FrameworkPassThrough, ArgumentsAndResultsAreTheModules) {
    const auto [cv, error] = open_conv("FAKE", "GOOD", kFakeDir, 0x80004900);
    ASSERT_NE(cv, nullptr) << icv_strerror(error);
    // Gives access to the copy the framework has already loaded. dlsym on it reads the very
    // variables that the calls below change.
    void* fake = dlopen(fake_path("FAKE", "GOOD").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    const int* last_flags = static_cast<const int*>(dlsym(fake, "fake_last_flags"));
    const int* last_request = static_cast<const int*>(dlsym(fake, "fake_last_request"));
    const int* last_str_flags = static_cast<const int*>(dlsym(fake, "fake_last_str_flags"));
    ASSERT_TRUE(last_flags && last_request && last_str_flags);

    EXPECT_EQ(*last_flags, static_cast<int>(0x80004900))
        << "every bit of the flags reaches the module's open";
    // The module stores three times the request, so 9 turns the 5 into 27. A wrapper that dropped
    // the pointer would leave the 5.
    int arg = 5;
    EXPECT_EQ(icv_iconvctl(cv, 9, &arg), 42);
    EXPECT_EQ(*last_request, 9);
    EXPECT_EQ(arg, 27);

    char in[] = "abc";
    char out[8];
    size_t in_len = 3, out_len = sizeof out;
    EXPECT_EQ(icv_iconvstr(cv, in, &in_len, out, &out_len, 0x3003), 7u);
    EXPECT_EQ(*last_str_flags, 0x3003);
    EXPECT_EQ(std::string(out, sizeof out - out_len), "abc");
    icv_close(cv);
    // Drops the reference taken by dlopen above. If it stayed, the module would remain loaded, and
    // the test that first asserts it is not loaded would fail when run later in the same process.
    dlclose(fake);
}

// errno is cleared before each call so that every EBADF is that call's own. For icv_close it is
// the only thing checked.
TEST(FrameworkPassThrough, NullConversionIsBadHandle) {
    char* p = nullptr;
    size_t n = 0;
    int arg = 0;
    errno = 0;
    EXPECT_EQ(icv_iconv(nullptr, &p, &n, &p, &n), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(icv_iconvctl(nullptr, ICV_CTL_GET_BEHAVIOR, &arg), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(FrameworkLoading, SecondHandleSharesTheLoadedModule) {
    const std::string path = fake_path("FAKE", "GOOD");
    // The counters live in the module and start at 0 when it is loaded. A copy left over from
    // before would bring old counts along and spoil the numbers below.
    ASSERT_FALSE(is_loaded(path));
    const auto first = open_conv("FAKE", "GOOD", kFakeDir);
    const auto second = open_conv("FAKE", "GOOD", kFakeDir);
    ASSERT_NE(first.cv, nullptr);
    ASSERT_NE(second.cv, nullptr);
    // This extra reference keeps the module mapped after both handles are closed. Without it,
    // closes would point into unloaded memory when it is read the last time.
    void* fake = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    const int* opens = static_cast<const int*>(dlsym(fake, "fake_open_count"));
    const int* closes = static_cast<const int*>(dlsym(fake, "fake_close_count"));
    EXPECT_EQ(*opens, 2) << "both opens reached one loaded copy of the module";
    icv_close(first.cv);
    EXPECT_EQ(*closes, 1);
    icv_close(second.cv);
    EXPECT_EQ(*closes, 2);
    dlclose(fake);
    EXPECT_FALSE(is_loaded(path)) << "closing the last handle unloads the module";
}

// A missing file and a missing directory give the same code on open. Only the listing reports a
// directory it cannot read as ICV_E_DIR.
TEST(FrameworkLoading, MissingModule) {
    for (const std::string& dir : {kFakeDir, std::string("/nonexistent/icv")}) {
        const auto [cv, error] = open_conv("NOPE", "JOHAP92", dir);
        EXPECT_EQ(cv, nullptr);
        EXPECT_EQ(error, ICV_E_NOT_FOUND) << dir;
    }
}

// One variant of the module lacks each name in turn. All are required at open, even those this
// open would not call: with flags 0, _icv_open_attr is not needed, yet a module without it is
// refused.
TEST(FrameworkLoading, ModuleWithoutAnEntryPointIsRefused) {
    for (const char* entry : {"icv_open", "icv_open_attr", "icv_iconv", "icv_close", "icv_iconvctl",
                              "icv_iconvstr", "lib_version"}) {
        const std::string to = std::string("NO_") + entry;
        SCOPED_TRACE(to);
        // Checks the fixture first, so that a variant that was not built shows as such and not as
        // a wrong error code.
        ASSERT_TRUE(fs::exists(fake_path("BROKEN", to)));
        const auto [cv, error] = open_conv("BROKEN", to.c_str(), kFakeDir);
        EXPECT_EQ(cv, nullptr);
        EXPECT_EQ(error, ICV_E_ENTRY);
        EXPECT_FALSE(is_loaded(fake_path("BROKEN", to))) << "a refused module is unloaded again";
    }
}

TEST(FrameworkLoading, ModuleOfAnotherVersionIsRefused) {
    for (const char* to : {"VERSION0", "VERSION2"}) {
        SCOPED_TRACE(to);
        ASSERT_TRUE(fs::exists(fake_path("BROKEN", to)));
        const auto [cv, error] = open_conv("BROKEN", to, kFakeDir);
        EXPECT_EQ(cv, nullptr);
        EXPECT_EQ(error, ICV_E_VERSION);
        EXPECT_FALSE(is_loaded(fake_path("BROKEN", to)));
    }
}

// A regular file that is no library gets as far as the loader and fails there. A directory with a
// fitting name does not count as a module file, so it is reported as not found.
TEST(FrameworkLoading, FileThatIsNoLibraryIsRefused) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    touch(dir.path + "/TEXT%FILE.so");
    fs::create_directory(dir.path + "/A%DIRECTORY.so");
    EXPECT_EQ(open_conv("TEXT", "FILE", dir.path).error, ICV_E_LOAD);
    EXPECT_EQ(open_conv("A", "DIRECTORY", dir.path).error, ICV_E_NOT_FOUND);
}

// The module sets ENOMEM, and the framework then has to unload it again. The errno must survive
// that cleanup. It is checked before is_loaded, whose own loader calls could change it.
TEST(FrameworkLoading, FailedOpenOfTheModuleKeepsItsErrno) {
    errno = 0;
    const auto [cv, error] = open_conv("FAILS", "OPEN", kFakeDir);
    EXPECT_EQ(cv, nullptr);
    EXPECT_EQ(error, ICV_E_OPEN);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_FALSE(is_loaded(fake_path("FAILS", "OPEN")));
}

// Each refused name has a loadable module behind the path it would make, so
// only the check on the name keeps it from being loaded.
TEST(FrameworkNames, RefusedBeforeTheyBecomeAPath) {
    TempDir root;
    ASSERT_FALSE(root.path.empty());
    const std::string dir = root.path + "/modules";
    // Creates the subdirectory as well, so that the name "a/b" would lead to a real file if it
    // were pasted into a path.
    fs::create_directories(dir + "/a");
    const auto plant = [](const std::string& path) { fs::copy_file(ICV_BUILD_MODULE_PATH, path); };
    plant(root.path + "/x%JOHAP92.so");          // reached by "../x"
    plant(dir + "/a/b%JOHAP92.so");              // "a/b"
    plant(dir + "/.hidden%JOHAP92.so");          // ".hidden"
    plant(dir + "/%JOHAP92.so");                 // ""
    plant(dir + "/x y%JOHAP92.so");              // "x y"
    plant(dir + "/UCS-4BE%JOHAP92%JOHAP92.so");  // "UCS-4BE%JOHAP92"
    plant(dir + "/JOHAP92%JOHAP92.so");          // the control case below

    for (const char* name : {"../x", "a/b", ".hidden", "", "x y", "UCS-4BE%JOHAP92", "..", "."}) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        EXPECT_EQ(icv_name_valid(name), 0);
        // Each name is tried on both sides, since source and target both become part of the file
        // name.
        const auto as_source = open_conv(name, "JOHAP92", dir);
        EXPECT_EQ(as_source.cv, nullptr);
        EXPECT_EQ(as_source.error, ICV_E_NAME);
        const auto as_target = open_conv("JOHAP92", name, dir);
        EXPECT_EQ(as_target.cv, nullptr);
        EXPECT_EQ(as_target.error, ICV_E_NAME);
    }
    // A null name is refused with the same code as a malformed one.
    int error = -1;
    EXPECT_EQ(icv_open(nullptr, "JOHAP92", dir.c_str(), 0, &error), nullptr);
    EXPECT_EQ(error, ICV_E_NAME);

    // Shows that a planted copy opens under a valid name from the same directory. Without this,
    // the refusals above could be due to copies that do not load at all.
    const auto control = open_conv("JOHAP92", "JOHAP92", dir);
    EXPECT_NE(control.cv, nullptr) << "the planted modules are loadable";
    icv_close(control.cv);
    // Dots, hyphens, underscores and digits are allowed; a dot is refused only at the start, as
    // ".hidden" above shows.
    for (const char* name : {"UCS-4BE", "a.b", "x_y-1", "Z9."}) EXPECT_EQ(icv_name_valid(name), 1) << name;
}

// Fills a directory with real modules under good and bad names, and with good names on files that
// are not usable modules. Three entries may remain. A listing that went by names alone would also
// return the files planted further down.
TEST(FrameworkListing, FindsTheModuleFilesThatLoadCompletely) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const auto plant = [&](const char* file) { fs::copy_file(ICV_BUILD_MODULE_PATH, dir.path + "/" + file); };
    for (const char* file : {"UCS-4BE%JOHAP92.so", "A%B.so", "a.b%c_d-e.so",
                             // names that are not conversions:
                             "X%Y.so.1", "NOPERCENT.so", ".hidden%X.so", "x y%Z.so", "A%B%C.so", "%B.so",
                             "A%.so", "A%.hidden.so", "A%B.SO"})
        plant(file);
    // Files named like conversions that are none.
    touch(dir.path + "/TEXT%FILE.so");
    // This file and the next are libraries the loader accepts. They are left out only because the
    // listing also checks entry points and version.
    fs::copy_file(fake_path("BROKEN", "NO_icv_iconv"), dir.path + "/NO%ICONV.so");
    fs::copy_file(fake_path("BROKEN", "VERSION2"), dir.path + "/OTHER%VERSION.so");
    fs::create_directory(dir.path + "/DIR%X.so");

    icv_pair* pairs = nullptr;
    size_t count = 0;
    ASSERT_EQ(icv_list(dir.path.c_str(), &pairs, &count), ICV_OK);
    std::vector<std::string> found;
    for (size_t i = 0; i < count; ++i) found.push_back(std::string(pairs[i].from) + " " + pairs[i].to);
    // The names were copied into strings first, because the pairs must not be read once the list
    // is freed.
    icv_free_list(pairs, count);
    // The comparison covers the order too: byte order, in which capitals come before small
    // letters, so "UCS-4BE" precedes "a.b".
    EXPECT_EQ(found, (std::vector<std::string>{"A B", "UCS-4BE JOHAP92", "a.b c_d-e"}));
}

// A refused module is reported with the cause: the loader's message, the
// entry point missing, the version found, the module's errno or its silence.
TEST(FrameworkLoading, ReportSaysWhy) {
    struct Case {
        const char* from;
        const char* to;
        int code;
        std::string detail;  // the report's detail starts with this
        int module_errno;
    };
    // Each detail is only the start of the expected text, which leaves room for whatever the
    // message adds behind it.
    const std::vector<Case> cases = {
        {"JUNK", "FILE", ICV_E_LOAD, kFakeDir + "/JUNK%FILE.so: invalid ELF header", 0},
        {"BROKEN", "NO_icv_open_attr", ICV_E_ENTRY, "_icv_open_attr", 0},
        {"BROKEN", "NO_icv_iconvstr", ICV_E_ENTRY, "_icv_iconvstr", 0},
        {"BROKEN", "NO_lib_version", ICV_E_ENTRY, "_lib_version", 0},
        {"BROKEN", "VERSION0", ICV_E_VERSION, "version 0", 0},
        {"FAILS", "OPEN", ICV_E_OPEN, "Cannot allocate memory", ENOMEM},
        {"FAILS", "SILENTLY", ICV_E_OPEN, "the module gave no reason", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + "%" + c.to);
        icv_open_report report;
        // Cleared so that the last check in the loop sees what the open left behind.
        errno = 0;
        EXPECT_EQ(icv_open_detailed(c.from, c.to, kFakeDir.c_str(), 0, &report), nullptr);
        EXPECT_EQ(report.code, c.code);
        EXPECT_EQ(report.module_errno, c.module_errno);
        EXPECT_EQ(std::string(report.detail).substr(0, c.detail.size()), c.detail) << report.detail;
        // The path is filled in even when the file could not be loaded, so a message can name the
        // file that was refused.
        EXPECT_EQ(std::string(report.module), fake_path(c.from, c.to));
        // errno on return agrees with the report: the module's own value where its open gave one,
        // and 0 for a refusal by the framework.
        EXPECT_EQ(errno, c.module_errno);
    }
    icv_open_report report;
    icv_conv* cv = icv_open_detailed("FAKE", "GOOD", kFakeDir.c_str(), 0, &report);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(report.code, ICV_OK);
    // On success the detail is an empty string and can be read like any other.
    EXPECT_EQ(std::string(report.detail), "");
    icv_close(cv);
}

// The names are matched against the module files whatever their case; the
// files keep theirs.
TEST(FrameworkLoading, NamesMatchTheFilesInAnyCase) {
    // Covers both names in another case, a mixed spelling, and a difference in the target alone.
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
             {"ucs-4be", "johap92"}, {"Ucs-4Be", "JOHAP92"}, {"UCS-4BE", "Johap92"}}) {
        SCOPED_TRACE(std::string(from) + " " + to);
        icv_open_report report;
        icv_conv* cv = icv_open_detailed(from, to, kModuleDir.c_str(), 0, &report);
        ASSERT_NE(cv, nullptr) << icv_strerror(report.code);
        // The report names the file as it is spelled on disk, not as it was asked for.
        EXPECT_EQ(std::string(report.module), ICV_BUILD_MODULE_PATH);
        size_t count = 0;
        // The first two characters are ASCII and come out unchanged, which is enough to show that
        // the handle converts.
        EXPECT_EQ(convert_all(through_framework, cv, kSample, &count).substr(0, 2), "A ");
        icv_close(cv);
    }
    // "johap" is only the beginning of a module's name; ignoring case must not turn into matching
    // prefixes.
    EXPECT_EQ(open_conv("ucs-4be", "johap", kModuleDir).error, ICV_E_NOT_FOUND);
}

// Several files that match the names in some case, none as given: the first
// in byte order is opened, whatever order the directory lists them in.
TEST(FrameworkLoading, OfFilesDifferingOnlyInCaseTheFirstInByteOrderIsOpened) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // Each a module of its own, so that the one loaded shows in the output.
    const struct {
        const char* file;
        const char* fake_to;
    } files[] = {{"Tie%Case.so", "WIDE"}, {"TIE%CASE.so", "GOOD"}, {"tie%case.so", "TRIPLE"}};
    for (const auto& f : files) fs::copy_file(fake_path("FAKE", f.fake_to), dir.path + "/" + f.file);
    // Neither spelling equals one of the files, so an exact match cannot decide the choice.
    for (const auto& [from, to] :
         std::vector<std::pair<const char*, const char*>>{{"tIE", "cASE"}, {"TiE", "CaSe"}}) {
        SCOPED_TRACE(std::string(from) + " " + to);
        icv_open_report report;
        icv_conv* cv = icv_open_detailed(from, to, dir.path.c_str(), 0, &report);
        ASSERT_NE(cv, nullptr) << icv_strerror(report.code);
        EXPECT_EQ(std::string(report.module), dir.path + "/TIE%CASE.so");
        char in_bytes[] = "ab";
        char out_bytes[8];
        char* in = in_bytes;
        size_t in_left = 2;
        char* out = out_bytes;
        size_t out_left = sizeof out_bytes;
        EXPECT_EQ(icv_iconv(cv, &in, &in_left, &out, &out_left), 1u);
        EXPECT_EQ(std::string(out_bytes, sizeof out_bytes - out_left), "ab") << "FAKE%GOOD copies its input";
        icv_close(cv);
    }
}

// An open that fails without a reason is reported as such: a value the
// caller's errno held before the open is no reason of the module's.
TEST(FrameworkLoading, AnOpenFailingWithoutAReasonReportsNoStaleErrno) {
    // Both opens of the module are covered, each once failing silently and once with ENOMEM,
    // because the framework chooses between them by the flags.
    struct Case {
        const char* to;
        int flags;  // 0 reaches _icv_open, any other _icv_open_attr
        int module_errno;
    };
    const Case cases[] = {
        {"SILENTLY", 0, 0},
        {"SILENTLY", ICV_BEH_TRANSLIT, 0},
        {"OPEN", 0, ENOMEM},
        {"OPEN", ICV_BEH_TRANSLIT, ENOMEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("FAILS%") + c.to + " flags " + std::to_string(c.flags));
        icv_open_report report;
        // The silent variant does not touch errno, so this value would appear as the module's
        // reason unless the framework clears errno before the call.
        errno = EROFS;  // left over from something earlier in the caller
        EXPECT_EQ(icv_open_detailed("FAILS", c.to, kFakeDir.c_str(), c.flags, &report), nullptr);
        EXPECT_EQ(report.code, ICV_E_OPEN);
        EXPECT_EQ(report.module_errno, c.module_errno);
        // Unlike the report test above, this compares the whole text, so nothing may follow the
        // reason.
        EXPECT_EQ(std::string(report.detail),
                  c.module_errno == 0 ? "the module gave no reason" : std::strerror(c.module_errno));
        // The 0 of the silent cases shows that the caller's old EROFS is gone after the open as
        // well.
        EXPECT_EQ(errno, c.module_errno);
    }
}

TEST(FrameworkListing, BuildTreeAndMissingDirectory) {
    icv_pair* pairs = nullptr;
    size_t count = 0;
    ASSERT_EQ(icv_list(kModuleDir.c_str(), &pairs, &count), ICV_OK);
    std::vector<std::string> found;
    for (size_t i = 0; i < count; ++i) found.push_back(std::string(pairs[i].from) + " " + pairs[i].to);
    icv_free_list(pairs, count);
    // The expected list is built with the same separator as found, and must agree in order as well
    // as content.
    EXPECT_EQ(found, icvtest::listed_pairs(" "));

    // pairs and count still hold the values of the first call, whose list has been freed. A failed
    // listing has to reset both, or a caller that frees them afterwards would release the same
    // memory twice.
    EXPECT_EQ(icv_list("/nonexistent/icv", &pairs, &count), ICV_E_DIR);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_EQ(count, 0u);
}

// Compares each message with all those before it, so two codes sharing a text fail at the later
// one.
TEST(FrameworkErrors, EveryCodeHasItsOwnMessage) {
    std::vector<std::string> seen;
    for (int code : {ICV_OK, ICV_E_NAME, ICV_E_NOT_FOUND, ICV_E_LOAD, ICV_E_ENTRY, ICV_E_VERSION, ICV_E_OPEN,
                     ICV_E_NO_MEMORY, ICV_E_DIR}) {
        const std::string message = icv_strerror(code);
        EXPECT_FALSE(message.empty());
        for (const std::string& earlier : seen) EXPECT_NE(message, earlier) << code;
        seen.push_back(message);
    }
    // An unknown code still yields a string, so callers can print the result without checking for
    // null.
    EXPECT_NE(icv_strerror(12345), nullptr);
}

}  // namespace

// The module files export their entry points and shared data, and nothing
// else, and unload when their last user closes them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

bool have_nm() {
    return std::system("command -v nm >/dev/null 2>&1") == 0;
}

// The defined dynamic symbols of a library, without version suffixes.
std::set<std::string> exported(const std::string& path, bool* ok) {
    std::set<std::string> names;
    const std::string cmd = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *ok = false;
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::istringstream fields(line);
        std::string word, last;
        while (fields >> word) last = word;
        const auto at = last.find('@');
        if (at != std::string::npos) last.resize(at);
        if (!last.empty()) names.insert(last);
    }
    *ok = pclose(p) == 0;
    return names;
}

const std::set<std::string> kExports = {
    "_icv_open",     "_icv_open_attr", "_icv_iconv",          "_icv_close",     "_icv_iconvctl",
    "_icv_iconvstr", "_lib_version",   "_generic_iconv_open", "_generic_iconv", "_generic_iconv_close",
    "ucs4be_desc",   "johap92_desc",   "utf2njh_tbl",         "njh2utf_tbl",
};

class Exports : public ::testing::TestWithParam<const char*> {};

TEST_P(Exports, ExactlyTheModuleInterface) {
    if (!have_nm()) GTEST_SKIP() << "nm is not installed";
    bool ok = false;
    const auto names = exported(GetParam(), &ok);
    ASSERT_TRUE(ok) << "nm failed on " << GetParam();
    EXPECT_EQ(names, kExports);
}

// A symbol of unique binding (what g++ gives inline variables by default)
// would keep the module mapped for the life of the process.
TEST_P(Exports, UnloadsOnItsLastClose) {
    ASSERT_EQ(dlopen(GetParam(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
    void* handle = dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_NE(dlsym(handle, "ucs4be_desc"), nullptr);
    ASSERT_EQ(dlclose(handle), 0);
    void* still = dlopen(GetParam(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the module stayed loaded after its last close";
    if (still != nullptr) dlclose(still);
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, Exports, ::testing::Values(ICV_BUILD_MODULE_PATH, ICV_TEST_MODULE_PATH),
                         [](const auto& p) {
                             return p.index == 0 ? std::string("built") : std::string("test");
                         });

}  // namespace

// The module files export their entry points and shared data, and nothing
// else, and unload when their last user closes them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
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

// Every module exports the entry points, the engine's and its own two
// descriptors and tables.
std::set<std::string> exports_with(const char* from_desc, const char* to_desc) {
    return {"_icv_open",      "_icv_open_attr",       "_icv_iconv",   "_icv_close",
            "_icv_iconvctl",  "_icv_iconvstr",        "_lib_version", "_generic_iconv_open",
            "_generic_iconv", "_generic_iconv_close", from_desc,      to_desc,
            "utf2njh_tbl",    "njh2utf_tbl"};
}

struct ModuleFile {
    std::string path;
    std::set<std::string> exports;
};

const ModuleFile kModules[] = {
    {ICV_BUILD_MODULE_PATH, exports_with("ucs4be_desc", "johap92_desc")},
    {ICV_TEST_MODULE_PATH, exports_with("ucs4be_desc", "johap92_desc")},
    {ICV_BUILD_MODULE_DIR "/JOHAP92%UCS-4BE.so", exports_with("johap92_desc", "ucs4be_desc")},
    {ICV_BUILD_MODULE_DIR "/UTF-8%JOHAP92.so", exports_with("utf8_desc", "johap92_desc")},
    {ICV_BUILD_MODULE_DIR "/JOHAP92%UTF-8.so", exports_with("johap92_desc", "utf8_desc")},
};

class Exports : public ::testing::TestWithParam<ModuleFile> {};

TEST_P(Exports, ExactlyTheModuleInterface) {
    if (!have_nm()) GTEST_SKIP() << "nm is not installed";
    bool ok = false;
    const auto names = exported(GetParam().path, &ok);
    ASSERT_TRUE(ok) << "nm failed on " << GetParam().path;
    EXPECT_EQ(names, GetParam().exports);
}

// A symbol of unique binding (what g++ gives inline variables by default)
// would keep the module mapped for the life of the process.
TEST_P(Exports, UnloadsOnItsLastClose) {
    const char* path = GetParam().path.c_str();
    ASSERT_EQ(dlopen(path, RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_NE(dlsym(handle, "johap92_desc"), nullptr);
    ASSERT_EQ(dlclose(handle), 0);
    void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the module stayed loaded after its last close";
    if (still != nullptr) dlclose(still);
}

std::string module_name(const ::testing::TestParamInfo<ModuleFile>& info) {
    if (info.index < 2) return info.index == 0 ? "built" : "test";
    std::string name;
    for (char c : info.param.path.substr(info.param.path.rfind('/') + 1))
        if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
    return name;
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, Exports, ::testing::ValuesIn(kModules), module_name);

}  // namespace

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
#include <vector>

#include "module_list.h"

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

// Every module exports the entry points, the engine's, and its own
// descriptors and tables (`data`, space-separated).
std::set<std::string> exports_with(const std::string& data) {
    std::set<std::string> names = {
        "_icv_open",     "_icv_open_attr", "_icv_iconv",          "_icv_close",     "_icv_iconvctl",
        "_icv_iconvstr", "_lib_version",   "_generic_iconv_open", "_generic_iconv", "_generic_iconv_close"};
    std::istringstream words(data);
    for (std::string word; words >> word;) names.insert(word);
    return names;
}

struct ModuleFile {
    std::string name;  // of the test: where the file is, and its pair
    std::string path;
    std::set<std::string> exports;
    std::string descriptor;  // one of its descriptors, looked up once loaded
};

void PrintTo(const ModuleFile& m, std::ostream* os) {
    *os << m.path;
}

// The module files of the build tree and of the test build, each with what
// it exports.
std::vector<ModuleFile> module_files() {
    std::vector<ModuleFile> files;
    for (const auto& [where, dir] :
         {std::pair{"built", ICV_BUILD_MODULE_DIR}, {"test", ICV_TEST_MODULE_DIR}}) {
        for (const icv::ModuleListEntry& m : icv::kModuleList) {
            std::string name = where;
            for (const char* c = m.file; *c != '\0'; ++c)
                if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
            const std::string data = m.data;
            files.push_back(
                {name, std::string(dir) + "/" + m.file, exports_with(data), data.substr(0, data.find(' '))});
        }
    }
    return files;
}

// The interface of each module of JOHAP92 spelled out, beside the list's:
// its two descriptors and JOHAP92's two tables.
TEST(ModuleExports, JohapModulesExportTheirDescriptorsAndTables) {
    const struct {
        const char* file;
        const char* from_desc;
        const char* to_desc;
    } kJohapModules[] = {
        {"UCS-4BE%JOHAP92.so", "ucs4be_desc", "johap92_desc"},
        {"JOHAP92%UCS-4BE.so", "johap92_desc", "ucs4be_desc"},
        {"UTF-8%JOHAP92.so", "utf8_desc", "johap92_desc"},
        {"JOHAP92%UTF-8.so", "johap92_desc", "utf8_desc"},
    };
    const std::vector<ModuleFile> files = module_files();
    for (const auto& j : kJohapModules) {
        const std::set<std::string> expected =
            exports_with(std::string(j.from_desc) + " " + j.to_desc + " utf2njh_tbl njh2utf_tbl");
        size_t found = 0;
        for (const ModuleFile& m : files) {
            if (m.path.substr(m.path.rfind('/') + 1) != j.file) continue;
            ++found;
            EXPECT_EQ(m.exports, expected) << m.path;
        }
        EXPECT_EQ(found, 2u) << j.file << " is not listed once for the build tree and once for the tests";
    }
}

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
    ASSERT_NE(dlsym(handle, GetParam().descriptor.c_str()), nullptr);
    ASSERT_EQ(dlclose(handle), 0);
    void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the module stayed loaded after its last close";
    if (still != nullptr) dlclose(still);
}

std::string module_name(const ::testing::TestParamInfo<ModuleFile>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, Exports, ::testing::ValuesIn(module_files()), module_name);

}  // namespace

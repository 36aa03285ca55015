// The framework's open by names with fuzzed names, and the tool's option
// parsing with fuzzed arguments. Input layout:
//   1 byte    selector: bit 0 options instead of names; bits 1-2 the module
//             directory; bit 4 a null source name, bit 5 a null target name
//   2 bytes   behaviour flags for the open
//   the rest  names: source and target separated by the first 0 byte;
//             options: the arguments, separated by 0 bytes
//
// The module directories are the build tree's and a scratch one that also
// holds a library which ends the process when loaded, under names that the
// framework must refuse ("a b", ".hidden", "A%B", "../trap").
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "framework/icv_framework.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/harnesses.h"
#include "module_list.h"

#if defined(ICV_FUZZ_WITH_ICVCONV) && __has_include("icvconv/icvconv.cpp")
// The tool's parser lives in its main source; taken in whole, without its main.
#define main icvconv_main
#include "icvconv/icvconv.cpp"
#undef main
#define ICV_FUZZ_HAVE_ICVCONV 1
#endif

#ifndef ICV_FUZZ_MODULE_DIR
#error "ICV_FUZZ_MODULE_DIR must name the build tree's module directory"
#endif
#ifndef ICV_FUZZ_TRAP_PATH
#error "ICV_FUZZ_TRAP_PATH must name the library that may never be loaded"
#endif
#ifndef ICV_FUZZ_SCRATCH_DIR
#error "ICV_FUZZ_SCRATCH_DIR must name a directory the harness may fill"
#endif

namespace icvfuzz {
namespace {

namespace fs = std::filesystem;

const char kModuleFile[] = "UCS-4BE%JOHAP92.so";
// The conversions of the build's module folder are those of icv::kModuleList
// (the scratch folder has only kModuleFile).

std::string scratch_modules() {
    return std::string(ICV_FUZZ_SCRATCH_DIR) + "/modules";
}

// Lays out the scratch directory once per process; other processes may be
// doing the same, so existing entries are left as they are.
void prepare_scratch() {
    static bool done = false;
    if (done) return;
    done = true;
    std::error_code ec;
    const fs::path modules = scratch_modules();
    fs::create_directories(modules / "DIR%ENTRY.so", ec);
    fs::create_symlink(fs::path(ICV_FUZZ_MODULE_DIR) / kModuleFile, modules / kModuleFile, ec);
    for (const char* name : {"a b%X.so", ".hidden%X.so", "A%B%C.so", "X%y z.so"})
        fs::copy_file(ICV_FUZZ_TRAP_PATH, modules / name, fs::copy_options::skip_existing, ec);
    fs::copy_file(ICV_FUZZ_TRAP_PATH, fs::path(ICV_FUZZ_SCRATCH_DIR) / "trap%X.so",
                  fs::copy_options::skip_existing, ec);
    if (!fs::exists(modules / "EMPTY%FILE.so")) {
        FILE* f = std::fopen((modules / "EMPTY%FILE.so").c_str(), "w");
        if (f != nullptr) std::fclose(f);
    }
}

std::set<std::string> loaded_objects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* arg) {
            static_cast<std::set<std::string>*>(arg)->insert(info->dlpi_name != nullptr ? info->dlpi_name
                                                                                        : "");
            return 0;
        },
        &names);
    return names;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What may stay loaded after the framework is done: the transliteration
// plug-in, which the engine keeps mapped for the life of the process.
bool may_stay(const std::string& object) {
    return ends_with(object, "cjkv_translit.so.1");
}

void check_only_plugin_added(const std::set<std::string>& before, const std::set<std::string>& after) {
    for (const std::string& object : after)
        if (before.count(object) == 0 && !may_stay(object)) check_failed(object.c_str(), __FILE__, __LINE__);
}

// The rule the framework documents for encoding names.
bool name_allowed(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

void open_by_names(uint8_t selector, int flags, const std::string& rest) {
    prepare_scratch();
    const size_t sep = rest.find('\0');
    const std::string from_text = rest.substr(0, sep);
    std::string to_text = sep == std::string::npos ? std::string() : rest.substr(sep + 1);
    to_text = to_text.substr(0, to_text.find('\0'));
    const char* from = selector & 0x10 ? nullptr : from_text.c_str();
    const char* to = selector & 0x20 ? nullptr : to_text.c_str();
    const std::string modules = scratch_modules();
    const std::string missing = std::string(ICV_FUZZ_SCRATCH_DIR) + "/missing";
    const char* dirs[] = {ICV_FUZZ_MODULE_DIR, modules.c_str(), nullptr, missing.c_str()};
    const char* dir = dirs[(selector >> 1) & 3];

    ICVF_CHECK(icv_name_valid(from) == (name_allowed(from) ? 1 : 0));
    ICVF_CHECK(icv_name_valid(to) == (name_allowed(to) ? 1 : 0));
    const bool allowed = name_allowed(from) && name_allowed(to);

    const std::set<std::string> before = loaded_objects();
    int error = -1;
    icv_conv* cv = icv_open(from, to, dir, flags, &error);
    const std::set<std::string> after = loaded_objects();
    if (!allowed) {
        ICVF_CHECK(cv == nullptr && error == ICV_E_NAME);
        ICVF_CHECK(after == before);  // nothing loaded, not even for a moment (the trap would have fired)
        return;
    }
    if (cv == nullptr) {
        ICVF_CHECK(error == ICV_E_NOT_FOUND || error == ICV_E_LOAD || error == ICV_E_ENTRY ||
                   error == ICV_E_VERSION || error == ICV_E_OPEN || error == ICV_E_NO_MEMORY);
        check_only_plugin_added(before, after);
        return;
    }
    ICVF_CHECK(error == ICV_OK);
    // Names match the module files whatever their case.
    const icv::ModuleListEntry* conversion = nullptr;
    for (const icv::ModuleListEntry& c : icv::kModuleList)
        if (strcasecmp(from_text.c_str(), c.from) == 0 && strcasecmp(to_text.c_str(), c.to) == 0)
            conversion = &c;
    ICVF_CHECK(conversion != nullptr && dir != nullptr);
    const std::string module_file = std::string(dir) + "/" + conversion->file;
    for (const std::string& object : after)
        if (before.count(object) == 0) ICVF_CHECK(may_stay(object) || object == module_file);
    int behaviour = -1;
    ICVF_CHECK(icv_iconvctl(cv, ICV_CTL_GET_BEHAVIOR, &behaviour) == 0 && behaviour == flags);
    // "A" in the source encoding comes out as "A" in the target's.
    const std::string letter = conversion->from == std::string("UCS-4BE") ? std::string("\0\0\0A", 4) : "A";
    const std::string want = conversion->to == std::string("UCS-4BE") ? std::string("\0\0\0A", 4) : "A";
    std::string in = letter;
    char out[4];
    char* ip = in.data();
    char* op = out;
    size_t in_left = in.size(), out_left = sizeof out;
    ICVF_CHECK(icv_iconv(cv, &ip, &in_left, &op, &out_left) == 0 && std::string(out, op) == want);
    icv_close(cv);
    check_only_plugin_added(before, loaded_objects());
}

#ifdef ICV_FUZZ_HAVE_ICVCONV
void parse_arguments(const std::string& rest) {
    std::vector<std::string> args{"icvconv"};
    size_t start = 0;
    while (start <= rest.size() && args.size() < 24) {
        const size_t end = rest.find('\0', start);
        args.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::vector<char*> given = argv;

    optind = 0;  // a full restart of getopt for every input
    Options opt;
    const int status = parse_options(static_cast<int>(args.size()), argv.data(), opt);
    std::fflush(stdout);
    ICVF_CHECK(status == -1 || status == kExitOk || status == kExitUsage);
    if (status != -1) return;
    constexpr int kKnownFlags = ICV_BEH_DISCARD_ILLEGAL | ICV_BEH_REPLACE_INVALID | ICV_BEH_HEX_ILLEGAL |
                                ICV_BEH_HEX_NON_ID | ICV_BEH_UNHEX_ILLEGAL | ICV_BEH_UNHEX_NON_ID |
                                ICV_BEH_TRANSLIT | ICV_BEH_DISCARD_NON_ID | ICV_BEH_STOP_NON_ID |
                                ICV_BEH_CJK_EXT_A;
    ICVF_CHECK((opt.flags & ~kKnownFlags) == 0);
    // No source named: the locale's, which main() looks up.
    ICVF_CHECK(opt.to != nullptr && !opt.inputs.empty());
    // Every input named is one of the arguments (or standard input).
    for (const char* input : opt.inputs) {
        bool found = std::string(input) == "-";
        for (char* a : given) found = found || a == input;
        ICVF_CHECK(found);
    }
}
#endif

}  // namespace

int names_one(const uint8_t* data, size_t size) {
    Reader r{data, size < 4096 ? size : 4096};
    const uint8_t selector = r.byte();
    const int flags = static_cast<int>(r.be16());
    const std::string rest(reinterpret_cast<const char*>(r.data) + r.pos,
                           r.pos < r.size ? r.size - r.pos : 0);
#ifdef ICV_FUZZ_HAVE_ICVCONV
    if (selector & 1) {
        parse_arguments(rest);
        return 0;
    }
#endif
    open_by_names(selector, flags, rest);
    return 0;
}

}  // namespace icvfuzz

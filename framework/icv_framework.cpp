// The framework layer: module files found by the pair of encoding names,
// loaded with the dynamic loader, their entry points called unchanged.
#include "framework/icv_framework.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "generic_iconv/module_entry_points.h"

// The header repeats the module's numbers so that callers need no engine header.
namespace {
// Taking both values as int compares the numbers alone, whatever types the two headers give them.
constexpr bool same(int ours, int module) {
    return ours == module;
}
}  // namespace
// A flag given to icv_open reaches the module as it is, with no translation table between, so the
// two sets of bits have to be equal. A change on one side only stops the build here.
static_assert(same(ICV_BEH_SKIP_NUL, BEH_SKIP_NUL) && same(ICV_BEH_REPLACE_INVALID, BEH_REPLACE_INVALID) &&
              same(ICV_BEH_DISCARD_ILLEGAL, BEH_DISCARD_ILLEGAL) &&
              same(ICV_BEH_HEX_ILLEGAL, BEH_HEX_ILLEGAL) && same(ICV_BEH_UNHEX_ILLEGAL, BEH_UNHEX_ILLEGAL) &&
              same(ICV_BEH_DISCARD_NON_ID, BEH_DISCARD_NON_ID) && same(ICV_BEH_HEX_NON_ID, BEH_HEX_NON_ID) &&
              same(ICV_BEH_UNHEX_NON_ID, BEH_UNHEX_NON_ID) && same(ICV_BEH_TRANSLIT, BEH_TRANSLIT));
static_assert(same(ICV_CTL_GET_BEHAVIOR, CTL_GET_BEHAVIOR) && same(ICV_CTL_GET_DISCARD, CTL_GET_DISCARD) &&
              same(ICV_CTL_GET_TRANSLIT, CTL_GET_TRANSLIT) && same(ICV_CTL_SET_BEHAVIOR, CTL_SET_BEHAVIOR) &&
              same(ICV_CTL_SET_DISCARD, CTL_SET_DISCARD) && same(ICV_CTL_SET_TRANSLIT, CTL_SET_TRANSLIT) &&
              same(ICV_CTL_GET_INFO, CTL_GET_INFO));
static_assert(same(ICV_BEH_STOP_NON_ID, BEH_STOP_NON_ID) && same(ICV_BEH_CJK_EXT_A, BEH_CJK_EXT_A) &&
              same(ICV_CTL_GET_STOP_REASON, CTL_GET_STOP_REASON) &&
              same(ICV_CTL_GET_STOP_LENGTH, CTL_GET_STOP_LENGTH) &&
              same(ICV_CTL_GET_NON_ID_COUNT, CTL_GET_NON_ID_COUNT) &&
              same(ICV_STOP_COMPLETED, STOP_COMPLETED) && same(ICV_STOP_NON_IDENTICAL, STOP_NON_IDENTICAL));

#ifndef ICV_DEFAULT_MODULE_DIR
#error "ICV_DEFAULT_MODULE_DIR must name the install location of the modules"
#endif

// Allocated zeroed with calloc and released with free, so no constructor or destructor runs for
// it: members must stay plain data. The pointers in `module`, and whatever code works on `cd`, are
// usable only while `lib` is open.
struct icv_conv {
    void* lib;  // the module's dlopen handle; the loader counts repeated opens
    void* cd;   // the module's own handle
    icv_module_entry_points module;
};

namespace {

// An array, not a pointer: icv_list takes the suffix length from its sizeof, less one for the
// terminating NUL.
const char kModuleSuffix[] = ".so";

// A name becomes part of a file path, so it may not climb out of the
// directory, hide a file or carry the separator of the pair.
bool valid_name(const char* name, size_t len) {
    // Refusing a leading dot also rules out "." and "..".
    if (name == nullptr || len == 0 || name[0] == '.') return false;
    for (size_t i = 0; i < len; ++i) {
        const char c = name[i];
        // Plain ranges, so the locale has no say. "/" and "%" fall through to a refusal, as does a
        // NUL inside the given length.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The null test has to come before strlen.
bool valid_name(const char* name) {
    return name != nullptr && valid_name(name, std::strlen(name));
}

// Only null selects the default; an empty string is used as given.
const char* dir_or_default(const char* module_dir) {
    return module_dir != nullptr ? module_dir : ICV_DEFAULT_MODULE_DIR;
}

void set_error(int* error, int code) {
    if (error != nullptr) *error = code;
}

// Cuts text that is too long and still terminates it. The text goes through "%s" because a module
// path contains "%", which snprintf would otherwise read as a format.
void copy_text(char* to, size_t room, const char* text) {
    if (to == nullptr || room == 0) return;
    std::snprintf(to, room, "%s", text != nullptr ? text : "");
}

// Why a module was refused, as load_module found it.
struct Refusal {
    // Stays ICV_OK unless a check fails, so an untouched Refusal means the module is loaded.
    int code = ICV_OK;
    std::string detail;
};

// Loads the module and resolves everything the framework calls; the module's
// own open is left to the caller. On refusal nothing stays loaded.
Refusal load_module(const std::string& path, icv_conv* cv) {
    struct stat info;
    // stat follows links, so a link to a regular file passes. A directory or a missing file is
    // reported as not found, apart from a file that the loader refuses.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {ICV_E_NOT_FOUND, {}};
    // RTLD_NOW makes an undefined function fail here and not in the middle of a conversion.
    // RTLD_LOCAL keeps the symbols out of global scope, since each module exports the same entry
    // point names.
    cv->lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (cv->lib == nullptr) {
        // dlerror clears its message when read, so it is called once and the text copied into the
        // refusal.
        const char* why = dlerror();
        return {ICV_E_LOAD, why != nullptr ? why : ""};
    }
    // Gives the name of an entry point that was not found, or null. The version is read through a
    // resolved pointer, so it may be looked at only after this test.
    const char* missing = icv_resolve_entry_points(cv->lib, cv->module, ICV_ENTRY_FRAMEWORK);
    Refusal refusal;
    if (missing != nullptr) {
        refusal = {ICV_E_ENTRY, missing};
    } else if (*cv->module.lib_version != ICV_MODULE_VERSION) {
        refusal = {ICV_E_VERSION, "version " + std::to_string(*cv->module.lib_version)};
    }
    // Closing waits until the version has been read, since that number lives in the module. `lib`
    // is cleared so that the caller's cleanup cannot close it a second time.
    if (refusal.code != ICV_OK) {
        dlclose(cv->lib);
        cv->lib = nullptr;
    }
    return refusal;
}

// "UCS-4" and "JOHAP92" give "UCS-4%JOHAP92.so". A valid name holds no "%", so icv_list can split
// the file name again without doubt.
std::string module_file_name(const std::string& from, const std::string& to) {
    return from + "%" + to + kModuleSuffix;
}

// The module file for a pair: the names as given, else the one file whose
// name matches them case-insensitively (the first in order when several
// do), so that "johap92" finds "JOHAP92". Empty when the directory has none.
std::string find_module(const std::string& dir, const char* from, const char* to) {
    const std::string wanted = module_file_name(from, to);
    const std::string exact = dir + "/" + wanted;
    struct stat info;
    if (stat(exact.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return exact;
    DIR* d = opendir(dir.c_str());
    // With no directory to search, the exact path goes back; load_module then fails to find it and
    // the report can name it.
    if (d == nullptr) return exact;
    std::string best;
    while (const dirent* entry = readdir(d)) {
        if (strcasecmp(entry->d_name, wanted.c_str()) != 0) continue;
        const std::string candidate = dir + "/" + entry->d_name;
        if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // readdir gives entries in no fixed order, so the smallest path in byte order is kept to
        // make the choice repeatable.
        if (best.empty() || candidate < best) best = candidate;
    }
    closedir(d);
    return best.empty() ? exact : best;
}

// Whether a listed file is a conversion that icv_open would accept.
bool loads_completely(const std::string& path) {
    // load_module cleans up after a refusal, so only a success is closed here. The module's own
    // open is not called, so a listed pair can still fail with ICV_E_OPEN.
    icv_conv probe{};
    if (load_module(path, &probe).code != ICV_OK) return false;
    dlclose(probe.lib);
    return true;
}

void fill_report(icv_open_report* report, int code, const std::string& module, const std::string& detail,
                 int module_errno) {
    if (report == nullptr) return;
    report->code = code;
    report->module_errno = module_errno;
    copy_text(report->module, sizeof report->module, module.c_str());
    copy_text(report->detail, sizeof report->detail, detail.c_str());
}

}  // namespace

extern "C" {

const char* icv_default_module_dir(void) {
    return ICV_DEFAULT_MODULE_DIR;
}

int icv_name_valid(const char* name) {
    return valid_name(name) ? 1 : 0;
}

icv_conv* icv_open_detailed(const char* from, const char* to, const char* module_dir, int flags,
                            icv_open_report* report) {
    fill_report(report, ICV_OK, {}, {}, 0);
    if (!valid_name(from) || !valid_name(to)) {
        fill_report(report, ICV_E_NAME, {}, {}, 0);
        return nullptr;
    }
    // Zeroed memory leaves `lib` null, which tells the handler below whether there is a library to
    // close.
    auto* cv = static_cast<icv_conv*>(std::calloc(1, sizeof(icv_conv)));
    if (cv == nullptr) {
        fill_report(report, ICV_E_NO_MEMORY, {}, {}, 0);
        return nullptr;
    }
    // The string work can throw, and no exception may leave through the C interface.
    try {
        const std::string path = find_module(dir_or_default(module_dir), from, to);
        const Refusal refusal = load_module(path, cv);
        if (refusal.code != ICV_OK) {
            std::free(cv);
            fill_report(report, refusal.code, path, refusal.detail, 0);
            return nullptr;
        }
        // The path is recorded before the module's open, so a failure there has only the code,
        // errno and detail to change.
        fill_report(report, ICV_OK, path, {}, 0);
    } catch (const std::bad_alloc&) {
        if (cv->lib != nullptr) dlclose(cv->lib);
        std::free(cv);
        fill_report(report, ICV_E_NO_MEMORY, {}, {}, 0);
        return nullptr;
    }
    errno = 0;  // so that an open failing without a reason is told apart
    cv->cd = flags == 0 ? cv->module.open() : cv->module.open_attr(flags, nullptr);
    if (cv->cd == ICV_INVALID_HANDLE) {
        // Saved first, because dlclose and free may change errno, and put back before returning.
        const int saved_errno = errno;
        dlclose(cv->lib);
        std::free(cv);
        if (report != nullptr) {
            report->code = ICV_E_OPEN;
            report->module_errno = saved_errno;
            copy_text(report->detail, sizeof report->detail,
                      saved_errno != 0 ? std::strerror(saved_errno) : "the module gave no reason");
        }
        errno = saved_errno;
        return nullptr;
    }
    return cv;
}

icv_conv* icv_open(const char* from, const char* to, const char* module_dir, int flags, int* error) {
    // The report is large for the stack of a short call, but plain data.
    icv_open_report report;
    // A local report is passed, so the code can be read even when the caller gave no place for an
    // error.
    icv_conv* cv = icv_open_detailed(from, to, module_dir, flags, &report);
    set_error(error, report.code);
    return cv;
}

size_t icv_iconv(icv_conv* cv, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    if (cv == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    return cv->module.iconv(cv->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

int icv_iconvctl(icv_conv* cv, int request, int* arg) {
    if (cv == nullptr) {
        errno = EBADF;
        return -1;
    }
    return cv->module.iconvctl(cv->cd, request, arg);
}

size_t icv_iconvstr(icv_conv* cv, char* inarray, size_t* inlen, char* outarray, size_t* outlen, int flags) {
    if (cv == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // The handle `cd` is not passed: `cv` serves only to find the module's function.
    return cv->module.iconvstr(inarray, inlen, outarray, outlen, flags);
}

void icv_close(icv_conv* cv) {
    if (cv == nullptr) {
        errno = EBADF;
        return;
    }
    // The handle is closed before the library is unloaded, because the code that closes it lives
    // there.
    cv->module.close(cv->cd);
    // The module's close may report through errno; unloading must not hide it.
    const int saved_errno = errno;
    dlclose(cv->lib);
    std::free(cv);
    errno = saved_errno;
}

const char* icv_strerror(int error) {
    switch (error) {
        case ICV_OK: return "no error";
        case ICV_E_NAME: return "invalid encoding name";
        case ICV_E_NOT_FOUND: return "conversion not available";
        case ICV_E_LOAD: return "module cannot be loaded";
        case ICV_E_ENTRY: return "module lacks an entry point";
        case ICV_E_VERSION: return "module has an unsupported interface version";
        case ICV_E_OPEN: return "module failed to open the conversion";
        case ICV_E_NO_MEMORY: return "out of memory";
        case ICV_E_DIR: return "module directory cannot be read";
        default: return "unknown error";
    }
}

void icv_free_list(icv_pair* pairs, size_t count) {
    if (pairs == nullptr) return;
    // Also takes a half-filled array: entries not reached are null from calloc, and free ignores
    // null.
    for (size_t i = 0; i < count; ++i) {
        std::free(pairs[i].from);
        std::free(pairs[i].to);
    }
    std::free(pairs);
}

int icv_list(const char* module_dir, icv_pair** pairs, size_t* count) {
    *pairs = nullptr;
    *count = 0;
    const char* dir_path = dir_or_default(module_dir);
    DIR* dir = opendir(dir_path);
    if (dir == nullptr) return ICV_E_DIR;
    int code = ICV_OK;
    std::vector<std::pair<std::string, std::string>> found;
    try {
        const size_t suffix_len = sizeof kModuleSuffix - 1;
        while (const dirent* entry = readdir(dir)) {
            const std::string file = entry->d_name;
            // The length test comes first so that the subtraction cannot wrap; it also drops a
            // file named just ".so".
            if (file.size() <= suffix_len ||
                file.compare(file.size() - suffix_len, suffix_len, kModuleSuffix) != 0)
                continue;
            const std::string stem = file.substr(0, file.size() - suffix_len);
            // Splits at the first "%". "A%B%C.so" gives "A" and "B%C", and the second fails
            // valid_name.
            const size_t sep = stem.find('%');
            if (sep == std::string::npos) continue;
            const std::string from = stem.substr(0, sep);
            const std::string to = stem.substr(sep + 1);
            if (!valid_name(from.c_str(), from.size()) || !valid_name(to.c_str(), to.size())) continue;
            // Loading is the costly test and runs the module's initialisers, so it comes after the
            // name tests.
            if (!loads_completely(std::string(dir_path) + "/" + file)) continue;
            found.emplace_back(from, to);
        }
        std::sort(found.begin(), found.end());
    } catch (const std::bad_alloc&) {
        // Only noted here, so that the directory is closed on this path too.
        code = ICV_E_NO_MEMORY;
    }
    closedir(dir);
    // An empty directory is a success with a null array and count 0. Returning now also avoids
    // calloc of zero bytes, whose null result would look like lack of memory.
    if (code != ICV_OK || found.empty()) return code;

    auto* out = static_cast<icv_pair*>(std::calloc(found.size(), sizeof(icv_pair)));
    if (out == nullptr) return ICV_E_NO_MEMORY;
    for (size_t i = 0; i < found.size(); ++i) {
        out[i].from = strdup(found[i].first.c_str());
        out[i].to = strdup(found[i].second.c_str());
        if (out[i].from == nullptr || out[i].to == nullptr) {
            // The full count is right even when a copy failed early, as the later entries are
            // still null. The caller's outputs are not yet set, so they stay null and 0.
            icv_free_list(out, found.size());
            return ICV_E_NO_MEMORY;
        }
    }
    *pairs = out;
    *count = found.size();
    return ICV_OK;
}

}  // extern "C"

// A module's entry points resolved by name from its dlopen handle: the one
// loader the framework, the gconv adapter, the tests, the benchmarks and the
// fuzz harnesses share, so that each names the symbols in one place only.
#ifndef ICV_MODULE_ENTRY_POINTS_H
#define ICV_MODULE_ENTRY_POINTS_H

#include <dlfcn.h>

#include <type_traits>

#include "generic_iconv/iconv_common_impl.h"

// Each pointer has the type of the declaration it stands for; null where the
// module lacks the symbol.
struct icv_module_entry_points {
    decltype(&_icv_open) open = nullptr;
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_iconvctl) iconvctl = nullptr;
    decltype(&_icv_iconvstr) iconvstr = nullptr;
    const int* lib_version = nullptr;
    decltype(&_generic_iconv) generic_iconv = nullptr;
};

// Which of the entry points a caller cannot do without.
enum icv_entry_point : unsigned {
    ICV_ENTRY_OPEN = 1u << 0,
    ICV_ENTRY_OPEN_ATTR = 1u << 1,
    ICV_ENTRY_ICONV = 1u << 2,
    ICV_ENTRY_CLOSE = 1u << 3,
    ICV_ENTRY_ICONVCTL = 1u << 4,
    ICV_ENTRY_ICONVSTR = 1u << 5,
    ICV_ENTRY_LIB_VERSION = 1u << 6,
    ICV_ENTRY_GENERIC_ICONV = 1u << 7,
};

// What the framework loads: the six iconv entry points and _lib_version.
inline constexpr unsigned ICV_ENTRY_FRAMEWORK = ICV_ENTRY_OPEN | ICV_ENTRY_OPEN_ATTR | ICV_ENTRY_ICONV |
                                                ICV_ENTRY_CLOSE | ICV_ENTRY_ICONVCTL | ICV_ENTRY_ICONVSTR |
                                                ICV_ENTRY_LIB_VERSION;

namespace icv_entry_detail {

template <class T>
bool resolve(void* lib, const char* name, T& slot) {
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        slot = reinterpret_cast<T>(dlsym(lib, name));
    else
        slot = static_cast<T>(dlsym(lib, name));
    return slot != nullptr;
}

}  // namespace icv_entry_detail

// Fills `entries` from `lib` with every entry point the module has and
// returns the name of the first one in `required` (in the order of the
// struct) that it lacks, or null when it has them all.
inline const char* icv_resolve_entry_points(void* lib, icv_module_entry_points& entries, unsigned required) {
    const char* missing = nullptr;
    const auto take = [&](unsigned bit, const char* name, auto& slot) {
        if (!icv_entry_detail::resolve(lib, name, slot) && (required & bit) != 0 && missing == nullptr)
            missing = name;
    };
    take(ICV_ENTRY_OPEN, "_icv_open", entries.open);
    take(ICV_ENTRY_OPEN_ATTR, "_icv_open_attr", entries.open_attr);
    take(ICV_ENTRY_ICONV, "_icv_iconv", entries.iconv);
    take(ICV_ENTRY_CLOSE, "_icv_close", entries.close);
    take(ICV_ENTRY_ICONVCTL, "_icv_iconvctl", entries.iconvctl);
    take(ICV_ENTRY_ICONVSTR, "_icv_iconvstr", entries.iconvstr);
    take(ICV_ENTRY_LIB_VERSION, "_lib_version", entries.lib_version);
    take(ICV_ENTRY_GENERIC_ICONV, "_generic_iconv", entries.generic_iconv);
    return missing;
}

#endif

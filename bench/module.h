// The module as the framework sees it: dlopen of the module file and dlsym
// of its entry points and its forward table.
#ifndef ICV_BENCH_MODULE_H
#define ICV_BENCH_MODULE_H

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstddef>

#include "bench/inputs.h"

namespace bench {

struct Module {
    void* handle = nullptr;
    void* (*open)(void) = nullptr;
    void* (*open_attr)(int, void*) = nullptr;
    size_t (*iconv)(void*, char**, size_t*, char**, size_t*) = nullptr;
    void (*close)(void*) = nullptr;
    size_t (*iconvstr)(char*, size_t*, char*, size_t*, int) = nullptr;
    const TableEntry* table = nullptr;
    size_t table_entries = 0;

    bool load(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        open = reinterpret_cast<decltype(open)>(dlsym(handle, "_icv_open"));
        open_attr = reinterpret_cast<decltype(open_attr)>(dlsym(handle, "_icv_open_attr"));
        iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle, "_icv_iconv"));
        close = reinterpret_cast<decltype(close)>(dlsym(handle, "_icv_close"));
        iconvstr = reinterpret_cast<decltype(iconvstr)>(dlsym(handle, "_icv_iconvstr"));
        table = static_cast<const TableEntry*>(dlsym(handle, "utf2njh_tbl"));
        if (table != nullptr) {
            // The symbol's own size gives the entry count.
            Dl_info info;
            void* sym = nullptr;
            if (dladdr1(table, &info, &sym, RTLD_DL_SYMENT) != 0 && sym != nullptr)
                table_entries = static_cast<const ElfW(Sym)*>(sym)->st_size / sizeof(TableEntry);
        }
        return open && open_attr && iconv && close && iconvstr && table && table_entries != 0;
    }
};

}  // namespace bench

#endif

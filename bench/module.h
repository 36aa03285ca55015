// The module as the framework sees it: dlopen of the module file and dlsym
// of its entry points and its forward table.
#ifndef ICV_BENCH_MODULE_H
#define ICV_BENCH_MODULE_H

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstddef>

#include "bench/inputs.h"
#include "generic_iconv/module_entry_points.h"

namespace bench {

struct Module : icv_module_entry_points {
    void* handle = nullptr;
    const TableEntry* table = nullptr;
    size_t table_entries = 0;

    bool load(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        constexpr unsigned kUsed =
            ICV_ENTRY_OPEN | ICV_ENTRY_OPEN_ATTR | ICV_ENTRY_ICONV | ICV_ENTRY_CLOSE | ICV_ENTRY_ICONVSTR;
        const bool entries_found = icv_resolve_entry_points(handle, *this, kUsed) == nullptr;
        table = static_cast<const TableEntry*>(dlsym(handle, "utf2njh_tbl"));
        if (table != nullptr) {
            // The symbol's own size gives the entry count.
            Dl_info info;
            void* sym = nullptr;
            if (dladdr1(table, &info, &sym, RTLD_DL_SYMENT) != 0 && sym != nullptr)
                table_entries = static_cast<const ElfW(Sym)*>(sym)->st_size / sizeof(TableEntry);
        }
        return entries_found && table && table_entries != 0;
    }
};

}  // namespace bench

#endif

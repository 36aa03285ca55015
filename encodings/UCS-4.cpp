// The private data of UCS-4BE; the descriptor is in the header.
#include "encodings/UCS-4.h"

#include <cstdlib>

int init_unicode_udata(void** udata) {
    if (*udata == nullptr) {
        void* fresh = std::malloc(sizeof(unicode_udata));
        if (fresh == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *udata = fresh;
    }
    auto* ud = static_cast<unicode_udata*>(*udata);
    ud->endianness_set = 0;
    ud->little_endian = 0;
    ud->bom_written = 0;
    return 1;
}

// The private data of UTF-8; the descriptor is in the header.
#include "encodings/UTF-8.h"

#include <cstdlib>

int init_utf8_udata(void** udata) {
    if (*udata == nullptr) {
        void* fresh = std::malloc(sizeof(utf8_udata));
        if (fresh == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *udata = fresh;
    }
    auto* ud = static_cast<utf8_udata*>(*udata);
    ud->at_start = 1;
    ud->saved_at_start = 1;
    return 1;
}

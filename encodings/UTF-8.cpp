// The UTF-8 descriptor, its constants and its private data.
#include "encodings/UTF-8.h"

#include <cstdlib>

#include "encodings/escape_constants.h"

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

namespace {
constexpr uint32_t UTF8_NON_ID_CHARS[] = ICV_NON_ID_CHARS;
constexpr uint32_t UTF8_NON_ID_PREFIX[] = ICV_NON_ID_PREFIX;
constexpr uint32_t UTF8_ILLEGAL_PREFIX[] = ICV_ILLEGAL_PREFIX;
}  // namespace

extern "C" const encoding_desc utf8_desc = {
    UTF8_NON_ID_CHARS,
    sizeof UTF8_NON_ID_CHARS,
    UTF8_NON_ID_PREFIX,
    sizeof UTF8_NON_ID_PREFIX,
    UTF8_ILLEGAL_PREFIX,
    sizeof UTF8_ILLEGAL_PREFIX,
    ascii_hex_to_int,
    init_utf8_udata,
    save_utf8_udata,
    restore_utf8_udata,
    read_utf8_char,
    nullptr,  // read_wchar
    output_utf8_char,
    nullptr,  // output_wchar
    nullptr,  // output_reset: no shift state
    dummy_inc_to_ucs4,
    utf8_ucs4_to_inc,
};

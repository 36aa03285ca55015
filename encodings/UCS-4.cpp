// The UCS-4BE descriptor, its constants and its private data.
#include "encodings/UCS-4.h"

#include <cstdlib>

#include "encodings/escape_constants.h"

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

namespace {
constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[] = ICV_NON_ID_CHARS;
constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = ICV_NON_ID_PREFIX;
constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = ICV_ILLEGAL_PREFIX;
}  // namespace

extern "C" const encoding_desc ucs4be_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    init_unicode_udata,
    nullptr,  // save_udata
    nullptr,  // restore_udata
    read_ucs4_char,
    nullptr,  // read_wchar
    output_ucs4_char,
    nullptr,  // output_wchar
    nullptr,  // output_reset
    dummy_inc_to_ucs4,
    dummy_ucs4_to_inc,
};

// Identity conversions shared by the UCS encodings, whose inc is the UCS value.
#ifndef ICV_UCS_COMMON_H
#define ICV_UCS_COMMON_H

#include "encodings/encoding_common.h"

inline int dummy_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    if (inc == ICV_NO_CHAR) return -1;
    *ucs4 = inc;
    *ucs4_len = 4;
    return 4;
}

inline int dummy_ucs4_to_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    *inc = *ucs4;
    return 4;
}

#endif

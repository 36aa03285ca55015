// Which UCS-4 values the UCS-4 reader refuses as illegal input rather than
// reading them as characters (that may have no code in the target): the
// surrogates, U+FFFE and U+FFFF, and anything beyond 31 bits. On its own so
// that the Python extension gives its error handlers the same rule.
#ifndef ICV_UCS4_VALIDITY_H
#define ICV_UCS4_VALIDITY_H

#include <cstdint>

constexpr bool ucs4_is_illegal(uint32_t v) {
    return v == 0xFFFE || v == 0xFFFF || v > 0x7FFFFFFF || (v >= 0xD800 && v <= 0xDFFF);
}

static_assert(ucs4_is_illegal(0xD800) && ucs4_is_illegal(0xDFFF) && ucs4_is_illegal(0x80000000));
static_assert(!ucs4_is_illegal(0xD7FF) && !ucs4_is_illegal(0xE000) && !ucs4_is_illegal(0xFFFD) &&
              !ucs4_is_illegal(0x10000) && !ucs4_is_illegal(0x7FFFFFFF));

#endif

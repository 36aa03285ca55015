// A str's own storage (1, 2 or 4 bytes a character, native order) as the
// UCS-4BE the modules read: windows of its characters, cut in front of
// U+FEFF, which a str holds as a character (without a code) and the UCS-4BE
// reader would drop as a byte-order mark. Free of Python's headers, so that
// the fuzz harness holds it against its reference.
#ifndef ICV_PY_STR_SOURCE_H
#define ICV_PY_STR_SOURCE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace icv_py {

// Characters a block: a block without U+FEFF is written without a branch
// a character.
inline constexpr size_t kSourceBlock = 16;

template <typename Unit>
uint32_t as_ucs4be(Unit unit) {
    uint32_t c = unit;
    if constexpr (std::endian::native == std::endian::little) c = __builtin_bswap32(c);
    return c;
}

// Writes the characters text[pos, pos + len) as UCS-4BE into dst (room for
// `len` of them) up to the first U+FEFF, and says how many come before it:
// `len` when none is there, 0 when the window starts at one.
template <typename Unit>
size_t units_to_ucs4be(const Unit* chars, size_t pos, size_t len, unsigned char* dst) {
    const Unit* p = chars + pos;
    size_t i = 0;
    for (; i + kSourceBlock <= len; i += kSourceBlock) {
        unsigned found = 0;
        for (size_t k = 0; k < kSourceBlock; ++k) {
            const uint32_t c = as_ucs4be(p[i + k]);
            std::memcpy(dst + 4 * (i + k), &c, 4);
            found |= sizeof(Unit) > 1 && p[i + k] == 0xFEFF;
        }
        if (found != 0) break;
    }
    for (; i < len; ++i) {
        if (sizeof(Unit) > 1 && p[i] == 0xFEFF) return i;
        const uint32_t c = as_ucs4be(p[i]);
        std::memcpy(dst + 4 * i, &c, 4);
    }
    return len;
}

// `width`: bytes a character, as a str's kind gives it.
inline size_t fill_ucs4be(int width, const void* data, size_t pos, size_t len, unsigned char* dst) {
    switch (width) {
        case 1: return units_to_ucs4be(static_cast<const uint8_t*>(data), pos, len, dst);
        case 2: return units_to_ucs4be(static_cast<const uint16_t*>(data), pos, len, dst);
        default: return units_to_ucs4be(static_cast<const uint32_t*>(data), pos, len, dst);
    }
}

}  // namespace icv_py

#endif

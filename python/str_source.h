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

// How many of the `len` characters from `pos` come before the first U+FEFF;
// 0 when the window starts at one. Blocks without one are passed over
// whole, without a branch a character.
template <typename Unit>
size_t units_before_bom(const Unit* chars, size_t pos, size_t len) {
    if constexpr (sizeof(Unit) == 1) {
        return len;  // one byte a character holds no U+FEFF
    } else {
        constexpr size_t kBlock = 32;
        const Unit* p = chars + pos;
        size_t i = 0;
        for (; i + kBlock <= len; i += kBlock) {
            unsigned found = 0;
            for (size_t k = 0; k < kBlock; ++k) found |= p[i + k] == 0xFEFF;
            if (found != 0) break;
        }
        for (; i < len; ++i)
            if (p[i] == 0xFEFF) return i;
        return len;
    }
}

// `width`: bytes a character, as a str's kind gives it.
inline size_t window_before_bom(int width, const void* data, size_t pos, size_t len) {
    switch (width) {
        case 1: return units_before_bom(static_cast<const uint8_t*>(data), pos, len);
        case 2: return units_before_bom(static_cast<const uint16_t*>(data), pos, len);
        default: return units_before_bom(static_cast<const uint32_t*>(data), pos, len);
    }
}

template <typename Unit>
void units_to_ucs4be(const Unit* chars, size_t pos, size_t n, unsigned char* dst) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = chars[pos + i];
        if constexpr (std::endian::native == std::endian::little) c = __builtin_bswap32(c);
        std::memcpy(dst + 4 * i, &c, 4);
    }
}

// The characters text[pos, pos + n) as UCS-4BE, one loop for each width.
inline void fill_ucs4be(int width, const void* data, size_t pos, size_t n, unsigned char* dst) {
    switch (width) {
        case 1: return units_to_ucs4be(static_cast<const uint8_t*>(data), pos, n, dst);
        case 2: return units_to_ucs4be(static_cast<const uint16_t*>(data), pos, n, dst);
        default: return units_to_ucs4be(static_cast<const uint32_t*>(data), pos, n, dst);
    }
}

}  // namespace icv_py

#endif

// A str's own storage as the UCS-4BE the modules read: windows of its
// characters, cut in front of U+FEFF, which a str holds as a character
// (without a code) and the UCS-4BE reader would drop as a byte-order mark.
#ifndef ICV_PY_STR_SOURCE_H
#define ICV_PY_STR_SOURCE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace icv_py {

// What made a run stop before the end of its input.
enum Problem { kNone = 0, kIllegal = 1, kNonIdentical = 2, kIncomplete = 3 };

// The reason an exception gives for each problem.
inline const char* reason_of(Problem problem) {
    switch (problem) {
        case kIllegal: return "illegal input sequence";
        case kNonIdentical: return "character has no JOHAP92 code";
        case kIncomplete: return "incomplete character at end of input";
        case kNone: break;
    }
    return "";
}

// How many of the `len` characters from `pos` come before the first U+FEFF;
// 0 when the window starts at one.
template <typename Unit>
size_t units_before_bom(const Unit* chars, size_t pos, size_t len) {
    if constexpr (sizeof(Unit) == 1) {
        return len;  // one byte a character holds no U+FEFF
    } else {
        for (size_t i = 0; i < len; ++i)
            if (chars[pos + i] == 0xFEFF) return i;
        return len;
    }
}

inline size_t window_before_bom(int kind, const void* data, size_t pos, size_t len) {
    switch (kind) {
        case PyUnicode_1BYTE_KIND: return units_before_bom(static_cast<const Py_UCS1*>(data), pos, len);
        case PyUnicode_2BYTE_KIND: return units_before_bom(static_cast<const Py_UCS2*>(data), pos, len);
        default: return units_before_bom(static_cast<const Py_UCS4*>(data), pos, len);
    }
}

template <typename Unit>
void units_to_ucs4be(const Unit* chars, size_t pos, size_t n, unsigned char* dst) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = chars[pos + i];
        dst[4 * i] = static_cast<unsigned char>(c >> 24);
        dst[4 * i + 1] = static_cast<unsigned char>(c >> 16);
        dst[4 * i + 2] = static_cast<unsigned char>(c >> 8);
        dst[4 * i + 3] = static_cast<unsigned char>(c);
    }
}

// The characters text[pos, pos + n) as UCS-4BE, one loop for each width.
inline void fill_ucs4be(int kind, const void* data, size_t pos, size_t n, unsigned char* dst) {
    switch (kind) {
        case PyUnicode_1BYTE_KIND: return units_to_ucs4be(static_cast<const Py_UCS1*>(data), pos, n, dst);
        case PyUnicode_2BYTE_KIND: return units_to_ucs4be(static_cast<const Py_UCS2*>(data), pos, n, dst);
        default: return units_to_ucs4be(static_cast<const Py_UCS4*>(data), pos, n, dst);
    }
}

}  // namespace icv_py

#endif

// Helpers shared by every encoding and by the engine: the assertion that stays
// on in every build, the range of BEH_CJK_EXT_A, byte packing and hexadecimal
// digits.
#ifndef ICV_ENCODING_COMMON_H
#define ICV_ENCODING_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "generic_iconv/generic_iconv.h"

// Broken internal preconditions end the process whatever the build type, so a
// Release build never runs on with a corrupted state.
[[noreturn]] inline void icv_assert_fail(const char* expr, const char* file, unsigned line,
                                         const char* func) {
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, func, expr);
    std::abort();
}

#define ICV_ASSERT(expr) \
    (__builtin_expect(!!(expr), 1) ? (void)0 : icv_assert_fail(#expr, __FILE__, __LINE__, __func__))

// The range BEH_CJK_EXT_A is about (the engine decides what it means there),
// which every run kernel that converts to JOHAP92 leaves to the general step.
inline constexpr uint32_t ICV_CJK_EXT_A_FIRST = 0x3400, ICV_CJK_EXT_A_LAST = 0x3D2D;
constexpr bool icv_in_cjk_ext_a(uint32_t u) {
    return u - ICV_CJK_EXT_A_FIRST <= ICV_CJK_EXT_A_LAST - ICV_CJK_EXT_A_FIRST;
}
static_assert(icv_in_cjk_ext_a(0x3400) && icv_in_cjk_ext_a(0x3D2D) && !icv_in_cjk_ext_a(0x33FF) &&
              !icv_in_cjk_ext_a(0x3D2E) && !icv_in_cjk_ext_a(0));

// Packs 1..4 bytes, first byte most significant.
inline void mb_to_inc(const unsigned char* bytes, size_t len, uint32_t* inc) {
    ICV_ASSERT(len <= 4);
    uint32_t code = 0;
    for (size_t i = 0; i < len; ++i) code = (code << 8) | bytes[i];
    *inc = code;
}

// 0..15 for the codes of "0".."9", "A".."F", "a".."f"; -1 for anything else,
// compared on the whole 32-bit value.
inline int ascii_hex_to_int(uint32_t inc) {
    if (inc >= '0' && inc <= '9') return static_cast<int>(inc - '0');
    if (inc >= 'A' && inc <= 'F') return static_cast<int>(inc - 'A' + 10);
    if (inc >= 'a' && inc <= 'f') return static_cast<int>(inc - 'a' + 10);
    return -1;
}

#endif

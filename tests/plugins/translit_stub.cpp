// A stand-in for the transliteration plug-in: answers every character with
// "*", so a test can tell that the engine found this very library.
#include <cstddef>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t* out, size_t* out_len,
                                                                    const uint32_t*, size_t in_len) {
    if (in_len == 0) return 0;
    out[0] = 0x2A;
    *out_len = 4;
    return 1;
}

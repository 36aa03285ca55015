// A transliteration plug-in with a few known answers, for the tests of the C
// library converter: e with acute is "e", the grinning face is ":)", and
// every other character has no answer.
#include <cstddef>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t* out, size_t* out_len,
                                                                    const uint32_t* in, size_t in_len) {
    if (in_len != sizeof(uint32_t)) return 0;
    switch (in[0]) {
        case 0xE9:
            out[0] = 'e';
            *out_len = 4;
            return 1;
        case 0x1F600:
            out[0] = ':';
            out[1] = ')';
            *out_len = 8;
            return 1;
        default: return 0;
    }
}

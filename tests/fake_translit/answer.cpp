// A stand-in for the transliteration plug-in. It answers only for U+00E9
// (as one value of 4 bytes), and FAKE_TRANSLIT_ANSWER chooses the answer, so
// that one library serves every case, including answers that break the
// plug-in contract.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

int answer(uint32_t* out, size_t* out_len, std::initializer_list<uint32_t> values, size_t reported) {
    size_t i = 0;
    for (uint32_t v : values) out[i++] = v;
    *out_len = reported;
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t* out, size_t* out_len,
                                                                    const uint32_t* in, size_t in_len) {
    if (in_len != 4 || in[0] != 0xE9) return 0;
    const char* env = std::getenv("FAKE_TRANSLIT_ANSWER");
    const std::string_view mode = env != nullptr ? env : "";
    constexpr uint32_t e = 0x65, f = 0x66, acute = 0x301;
    if (mode == "e") return answer(out, out_len, {e}, 4);
    if (mode == "e_acute") return answer(out, out_len, {e, acute}, 8);
    if (mode == "ef") return answer(out, out_len, {e, f}, 8);
    if (mode == "eight") return answer(out, out_len, {e, e, e, e, e, e, e, f}, 32);
    if (mode == "empty") return answer(out, out_len, {}, 0);
    // Contract breakers: a length beyond the 8 values, one that is no
    // multiple of 4, and success without any length stored. The overlong
    // answer really writes nine values, so that an engine that believed the
    // length would show it (the engine's buffer has room beyond the eight).
    if (mode == "len36") return answer(out, out_len, {e, e, e, e, e, e, e, e, f}, 36);
    if (mode == "len6") return answer(out, out_len, {e, f}, 6);
    if (mode == "no_length") {
        out[0] = e;
        return 1;
    }
    return 0;
}

// Every run kernel against the reference on fuzzed text, room and string
// mode, with input and output ending at a guard page; and the same text in
// a Python str's storage forms (1, 2 and 4 bytes a character) read as the
// extension reads it, against a plain reading. Input layout:
//   1 byte    output room (0..255)
//   1 byte    bit 0: string mode (a NUL stops the run)
//   the rest  3-byte tokens: a kind byte and a 16-bit value (below)
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/harnesses.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/ucs4be_johap92.h"
#include "python/str_source.h"

namespace icvfuzz {
namespace {

// Mostly the characters the kernels convert, so that runs get long.
uint32_t token_char(uint8_t kind, uint32_t value) {
    switch (kind % 8) {
        case 0:
        case 1: return value & 0x7F;  // ASCII, NUL included
        case 2:
        case 3: return 0xAC00 + value % 11172;   // Hangul syllables
        case 4: return 0xF700 + value % 0xC0;    // the user-defined row and past it
        case 5: return value;                    // any BMP value
        case 6: return 0x3000 + value % 0x7000;  // symbols and Hanja
        default:
            return (kind & 0x80) ? value << 15 | kind : 0x4E00 + value % 0x5200;  // beyond the BMP, rarely
    }
}

GuardedBuffer& output_area() {
    static GuardedBuffer buffer(256);
    return buffer;
}

GuardedBuffer& window_area() {
    static GuardedBuffer buffer(4 * kMaxInput);
    return buffer;
}

// The characters of `chars` in the storage of `width` bytes a character,
// each cut to that width, as a str of that kind could hold them.
template <typename Unit>
void check_str_source(const std::vector<uint32_t>& chars) {
    constexpr int width = sizeof(Unit);
    std::vector<Unit> storage(chars.begin(), chars.end());
    for (size_t pos = 0; pos <= storage.size(); pos += 1 + storage.size() / 3) {
        const size_t len = storage.size() - pos;
        size_t before = len;
        for (size_t i = 0; i < len && width > 1; ++i)
            if (storage[pos + i] == 0xFEFF) {
                before = i;
                break;
            }
        unsigned char* out = window_area().tail(4 * len);
        ICVF_CHECK(icv_py::fill_ucs4be(width, storage.data(), pos, len, out) == before);
        ICVF_CHECK(GuardedBuffer::canary_intact(out));
        std::string expected;
        for (size_t i = 0; i < before; ++i) append_ucs4be(expected, storage[pos + i]);
        ICVF_CHECK(expected.empty() || std::memcmp(out, expected.data(), expected.size()) == 0);
    }
}

}  // namespace

int kernel_one(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (size > kMaxInput) size = kMaxInput;
    const size_t room = data[0];
    const bool stop_at_nul = data[1] & 1;
    std::string text;
    std::vector<uint32_t> chars;
    for (size_t i = 2; i + 3 <= size; i += 3) {
        chars.push_back(token_char(data[i], uint32_t{data[i + 1]} << 8 | data[i + 2]));
        append_ucs4be(text, chars.back());
    }
    check_str_source<uint8_t>(chars);
    check_str_source<uint16_t>(chars);
    check_str_source<uint32_t>(chars);
    const auto kernels = icv::ucs4be_johap92_kernels().span();
    check_kernels_agree(
        kernels, output_area(), room,
        [&](const auto& kernel, unsigned char* out) {
            const unsigned char* in = guarded_input(text.data(), text.size());
            const icv::KernelRun run = kernel.run(in, text.size(), out, room, stop_at_nul);
            ICVF_CHECK(run.in_bytes <= text.size());
            return run;
        },
        [](const icv::KernelRun& run) { return run.out_bytes; });
    return 0;
}

}  // namespace icvfuzz

// The block kernel of the modules that decode JOHAP92, for any processor:
// ASCII by blocks of 16 bytes and, where they pay, blocks of 16 characters
// decoded without a branch on their kind.
#include "modules/kernels/johap92_decoding.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace icv {

// Where the next four characters start within 8 bytes, by which of the
// bytes have their top bit set (bit i for byte i): a byte with it is a lead
// byte and takes the byte after it. Four characters never need more than the
// 8 bytes.
struct Window {
    uint8_t start[4];
    uint8_t consumed;
};

inline constexpr std::array<Window, 256> kWindows = [] {
    std::array<Window, 256> windows{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned pos = 0;
        for (unsigned k = 0; k < 4; ++k) {
            windows[mask].start[k] = static_cast<uint8_t>(pos);
            pos += 1 + (mask >> pos & 1);
        }
        windows[mask].consumed = static_cast<uint8_t>(pos);
    }
    return windows;
}();

// kBlock characters without a branch on their kind, four at a time from a
// window of 8 bytes: a lead byte's code goes through the index, an ASCII
// byte stands for itself (its index entry, read all the same, is ignored).
// The next window's position depends only on the top bits, not on the
// decoding. The whole block is decoded before anything is written, and its
// last characters are written exactly, so that no store reaches past the
// output. Needs 2 * kBlock bytes of input and kBlockRoom of room. False,
// with nothing written, when the block holds a character without one or a
// NUL (which ends a string in string mode), for the plainer paths to decide.
inline constexpr size_t kBlock = 16;
inline constexpr size_t kBlockRoom = 4 * kBlock;

// Writes `n` decoded values (n >= 3) and nothing past them: a store reaches
// 3 bytes past its character; the last three characters take at least that,
// so written exactly they cover every overhang.
template <class Sink>
[[gnu::always_inline]] inline unsigned char* write_values(const uint32_t* u, size_t n, unsigned char* out) {
    for (size_t i = 0; i + 3 < n; ++i) out += Sink::store(u[i], out);
    for (size_t i = n - 3; i < n; ++i) out += Sink::put(u[i], out);
    return out;
}

template <class Sink>
[[gnu::always_inline]] inline bool decode_johap92_block(const unsigned char*& in, unsigned char*& out) {
    uint32_t u[kBlock];
    // The windows follow one another through the top bits alone: one load
    // for the whole block, then a table step per window.
    const uint32_t high = high_bits_of_32(in);
    size_t pos = 0;
    bool stop = false;
    for (size_t w = 0; w < kBlock / 4; ++w) {
        const Window& win = kWindows[(high >> pos) & 0xFF];
        for (size_t k = 0; k < 4; ++k) {
            const unsigned char* c = in + pos + win.start[k];
            uint16_t two;
            std::memcpy(&two, c, 2);
            if constexpr (std::endian::native == std::endian::little) two = __builtin_bswap16(two);
            const uint32_t pair = two;                     // this byte and the next, first most significant
            const uint32_t lead_mask = 0u - (pair >> 15);  // all ones after a lead byte
            // Masks rather than conditions, so that the compiler emits no
            // branch: the index entry is read for an ASCII byte too, and ignored.
            const uint32_t decoded = johap92_decode_index[pair & 0x7FFF & lead_mask];
            const uint32_t v = (decoded & lead_mask) | ((pair >> 8) & ~lead_mask);
            // No character, or a NUL, which the general step decides.
            stop |= v == 0;
            u[4 * w + k] = v;
        }
        pos += win.consumed;
    }
    if (stop) return false;
    out = write_values<Sink>(u, kBlock, out);
    in += pos;
    return true;
}

// On any processor: ASCII by blocks of 16 bytes where a run of it starts,
// and, for a target where they pay, blocks of 16 characters
// (decode_johap92_block); everything else one character at a time. A block
// that holds a character it cannot decide goes through the reference.
template <class Sink>
KernelRun johap92_decode_blocks(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                                bool stop_at_nul) {
    size_t i = 0;
    size_t o = 0;
    size_t next_try = 0;
    while (i < len) {
        if (in[i] < 0x80 && i >= next_try) {
            const size_t room_chars = (room - o) / Sink::kAsciiBlockRatio;
            const size_t ascii =
                ascii_block_prefix(in + i, len - i < room_chars ? len - i : room_chars, stop_at_nul);
            if (ascii != 0) {
                Sink::put_ascii(in + i, ascii, out + o);
                i += ascii;
                o += ascii * Sink::kAsciiBlockRatio;
                continue;
            }
            next_try = i + kAsciiRetryAfter;
        }
        if constexpr (Sink::kBlocksPay) {
            if (len - i >= 2 * kBlock && room - o >= kBlockRoom) {
                const unsigned char* p = in + i;
                unsigned char* q = out + o;
                if (decode_johap92_block<Sink>(p, q)) {
                    i = static_cast<size_t>(p - in);
                    o = static_cast<size_t>(q - out);
                    continue;
                }
                if (!johap92_decode_step_over<Sink>(in, len, out, room, stop_at_nul, 2 * kBlock, i, o)) break;
                continue;
            }
        }
        if (!johap92_decode_step<Sink>(in, len, out, room, stop_at_nul, i, o)) break;
    }
    return {i, o};
}

template KernelRun johap92_decode_blocks<Ucs4beSink>(const unsigned char*, size_t, unsigned char*, size_t,
                                                     bool);
template KernelRun johap92_decode_blocks<Utf8Sink>(const unsigned char*, size_t, unsigned char*, size_t,
                                                   bool);

}  // namespace icv

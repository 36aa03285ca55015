// The UCS-4BE to JOHAP92 module: its open, and the conversion loop bound to
// its two encodings at compile time, with a kernel for runs of characters
// that have a Johab code.
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/module_binding.h"

namespace {

// The kernel for runs of characters with a Johab code.
struct Ucs4beToJohap92Kernel {
    // Characters with a Johab code, converted until the first one that needs
    // the general step (a mark, an illegal value, no code, a NUL that ends a
    // string), the end of the input, or the last bytes of room, which the
    // general step fills exactly. Returns whether anything was converted. It reads as the reader would, so
    // the byte order gets decided as by a read.
    static bool fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft, char** outbuf,
                         size_t* outbytesleft) {
        const auto* const start = reinterpret_cast<const unsigned char*>(*inbuf);
        const unsigned char* in = start;
        const unsigned char* const in_end = in + (*inbytesleft & ~size_t{3});
        auto* const out_start = reinterpret_cast<unsigned char*>(*outbuf);
        unsigned char* out = out_start;
        unsigned char* const out_end = out + *outbytesleft;
        while (in != in_end) {
            // Whole blocks of ASCII go by vector; the rest one character at a time.
            if (in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] < 0x80) {
                const size_t ascii =
                    ucs4be_copy_ascii_blocks(in, static_cast<size_t>(in_end - in) / 4, out,
                                             static_cast<size_t>(out_end - out), string_mode);
                in += 4 * ascii;
                out += ascii;
                if (in == in_end) break;
            }
            if (!convert_plain(string_mode, in, in_end, out, out_end)) break;
        }
        if (in == start) return false;
        auto* ud = static_cast<unicode_udata*>(st->from_enc_udata);
        if (!ud->endianness_set) set_endianness(ud, start);
        *inbuf += in - start;
        *inbytesleft -= static_cast<size_t>(in - start);
        *outbuf += out - out_start;
        *outbytesleft -= static_cast<size_t>(out - out_start);
        return true;
    }

    // A block of up to kBlock characters through the BMP index, without a
    // branch on their kind: every entry is stored as its two bytes, the
    // second of a one-byte code being overwritten by what follows. The
    // caller's bytes under the block are kept first and the one a trailing
    // one-byte code covered is put back, so nothing past the output changes.
    // The last bytes of room are left to the general step. False when a
    // character needs the general step.
    static constexpr size_t kBlock = 16;

    static bool convert_plain(bool string_mode, const unsigned char*& in, const unsigned char* in_end,
                              unsigned char*& out, unsigned char* out_end) {
        if (static_cast<size_t>(out_end - out) < 2 * kBlock) return false;
        const size_t chars = static_cast<size_t>(in_end - in) / 4;
        const size_t n = chars < kBlock ? chars : kBlock;
        unsigned char kept[2 * kBlock];
        std::memcpy(kept, out, sizeof kept);
        unsigned char* const block = out;
        uint32_t last = 0x80;  // the last character converted; none yet
        size_t i = 0;
        for (; i < n; ++i) {
            const uint32_t u = load_be32(in + 4 * i);
            if (u > 0xFFFF) break;
            const uint16_t bytes = johap92_bmp_bytes[u];
            if (bytes == 0 && (u != 0 || string_mode)) break;  // no code, or a NUL that ends a string
            std::memcpy(out, &bytes, 2);
            // From the input, not the entry, so that where the next character
            // goes never waits for the index load.
            out += 2 - size_t{u < 0x80};
            last = u;
        }
        in += 4 * i;
        if (last < 0x80) *out = kept[out - block];
        return i == n;
    }
};

using Binding = icv::ModuleBinding<ucs4be_desc, johap92_desc, Ucs4beToJohap92Kernel>;

}  // namespace

void* icv_module_open(bool with_plugin) {
    return Binding::open(with_plugin);
}

size_t icv_module_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    return Binding::iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

extern "C" void* _icv_open(void) {
    return icv_module_open(true);
}

// The UTF-8 to JOHAP92 module: its open, and the conversion loop bound to its
// two encodings at compile time, with a kernel for runs of characters that
// have a Johab code.
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/module_binding.h"

namespace {

struct Utf8ToJohap92Kernel {
    // Characters with a Johab code, until the first one that needs the
    // general step (a mark at the start, an illegal or cut sequence, no code,
    // a NUL that ends a string), the end of the input, or the last two bytes
    // of room. ASCII goes by blocks of 16 bytes.
    static bool fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft, char** outbuf,
                         size_t* outbytesleft) {
        auto* ud = static_cast<utf8_udata*>(st->from_enc_udata);
        const auto* const start = reinterpret_cast<const unsigned char*>(*inbuf);
        if (ud->at_start && start[0] == UTF8_BOM[0]) return false;
        const unsigned char* in = start;
        const unsigned char* const in_end = in + *inbytesleft;
        auto* const out_start = reinterpret_cast<unsigned char*>(*outbuf);
        unsigned char* out = out_start;
        unsigned char* const out_end = out + *outbytesleft;
        while (in != in_end && out_end - out >= 2) {
            const unsigned char b = *in;
            if (b < 0x80) {
                const size_t in_left = static_cast<size_t>(in_end - in);
                const size_t room = static_cast<size_t>(out_end - out);
                const size_t ascii = ascii_block_prefix(in, in_left < room ? in_left : room, string_mode);
                if (ascii != 0) {
                    std::memcpy(out, in, ascii);
                    in += ascii;
                    out += ascii;
                    continue;
                }
                if (b == 0 && string_mode) break;
                *out++ = b;
                ++in;
                continue;
            }
            uint32_t u = 0;
            bool illegal = false;
            const size_t len = utf8_measure(in, static_cast<size_t>(in_end - in), &u, &illegal);
            if (len == 0 || illegal || u > 0xFFFF) break;
            const uint16_t bytes = johap92_bmp_bytes[u];
            if (bytes == 0) break;
            std::memcpy(out, &bytes, 2);  // u >= 0x80: a two-byte code, lead byte first
            out += 2;
            in += len;
        }
        if (in == start) return false;
        ud->at_start = 0;
        *inbuf += in - start;
        *inbytesleft -= static_cast<size_t>(in - start);
        *outbuf += out - out_start;
        *outbytesleft -= static_cast<size_t>(out - out_start);
        return true;
    }
};

using Binding = icv::ModuleBinding<utf8_desc, johap92_desc, Utf8ToJohap92Kernel>;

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

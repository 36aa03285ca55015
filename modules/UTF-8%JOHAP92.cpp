// The UTF-8 to JOHAP92 module: its open, and the conversion loop bound to its
// two encodings at compile time, with a kernel for runs of characters that
// have a Johab code.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/conversion_loop.h"
#include "generic_iconv/iconv_common_impl.h"

namespace {

struct Utf8ToJohap92 {
    static constexpr bool same_encoding = false;
    static constexpr bool composing = false;
    static constexpr bool decomposing = false;
    static constexpr inc_to_inc_func direct = nullptr;
    static constexpr bool kFastRuns = true;

    static int read(conv_state* st, const unsigned char* in, size_t left, uint32_t* inc) {
        return read_utf8_char(st, in, left, inc);
    }
    static int write(conv_state* st, uint32_t inc, unsigned char* out, size_t left) {
        return output_johap92_char(st, inc, out, left);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) {
        return dummy_inc_to_ucs4(ucs4, len, inc);
    }
    static int from_ucs4(uint32_t* inc, const uint32_t* ucs4, size_t len) {
        return ucs4_to_johap92_inc(inc, ucs4, len);
    }
    static void save_source(conv_state* st) { save_utf8_udata(st->from_enc_udata); }
    static void restore_source(conv_state* st) { restore_utf8_udata(st->from_enc_udata); }
    static void save_target(conv_state*) {}
    static void restore_target(conv_state*) {}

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

bool bound_to_module(const conv_state* st) {
    return st->from_enc == &utf8_desc && st->to_enc == &johap92_desc && !st->from_wchar && !st->to_wchar &&
           st->inc_to_inc == nullptr && st->comp_table == nullptr;
}

}  // namespace

size_t icv_module_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
    if (st == nullptr || inbuf == nullptr || *inbuf == nullptr || !bound_to_module(st))
        return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return icv::convert(st, Utf8ToJohap92{}, inbuf, inbytesleft, outbuf, outbytesleft);
}

void* icv_module_open(bool with_plugin) {
    auto* st = static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    st->from_enc = &utf8_desc;
    st->to_enc = &johap92_desc;
    const int opened = with_plugin ? _generic_iconv_open(st) : generic_iconv_open_without_plugin(st);
    if (opened == 0) {
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return ICV_INVALID_HANDLE;
    }
    return st;
}

extern "C" void* _icv_open(void) {
    return icv_module_open(true);
}

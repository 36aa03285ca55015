// The UCS-4BE to JOHAP92 module: its open, and the conversion loop bound to
// its two encodings at compile time, with a kernel for runs of characters
// that have a Johab code.
#include <cstring>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/module_binding.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/ucs4be_johap92.h"

namespace {

// What a character without a Johab code becomes under the flags, where that
// is simple enough for the run to take it: dropped, or written as the
// target's replacement, one byte. Escapes, transliteration and the stop are
// the general step's.
enum class WithoutCode { general_step, dropped, replaced };

static_assert(sizeof johap92::GENERIC_UCS4_NON_ID_CHARS == 4 && johap92::GENERIC_UCS4_NON_ID_CHARS[0] < 0x80,
              "the replacement is one ASCII byte");
constexpr auto kReplacement = static_cast<unsigned char>(johap92::GENERIC_UCS4_NON_ID_CHARS[0]);

constexpr WithoutCode without_code_handling(uint32_t flags) {
    if (flags & (BEH_HEX_NON_ID | BEH_TRANSLIT | BEH_STOP_NON_ID)) return WithoutCode::general_step;
    return (flags & BEH_DISCARD_NON_ID) ? WithoutCode::dropped : WithoutCode::replaced;
}

// The kernel for `len` bytes: the short one for a few characters.
icv::KernelRun kernel_run(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                          bool string_mode) {
    return len / 4 < icv::kJohap92ShortRun
               ? icv::ucs4be_johap92_short(in, len, out, room, string_mode)
               : chosen_kernel<icv::ucs4be_johap92_kernels>(in, len, out, room, string_mode);
}

// The run after a character without a code: most likely a short one before
// the next such character, which the short kernel takes faster than a vector
// kernel sets up; a run that fills its window goes on with `kernel_run`.
icv::KernelRun run_after(const unsigned char* in, size_t len, unsigned char* out, size_t room,
                         bool string_mode) {
    const size_t window = len / 4 < icv::kJohap92ShortRun ? len : 4 * icv::kJohap92ShortRun;
    icv::KernelRun run = icv::ucs4be_johap92_short(in, window, out, room, string_mode);
    if (run.in_bytes != window || run.end != icv::RunEnd::step || window == len) return run;
    const icv::KernelRun rest =
        kernel_run(in + window, len - window, out + run.out_bytes, room - run.out_bytes, string_mode);
    return {run.in_bytes + rest.in_bytes, run.out_bytes + rest.out_bytes, rest.end};
}

// Where the run stopped at a character, the characters without a code there
// when the flags only drop them or write the replacement, and the runs after
// them, until the next stop of any other kind; counted as the general step
// counts them. A full room ends the call before the general step takes
// anything more.
void take_without_code(conv_state* st, bool string_mode, const unsigned char* in, size_t len,
                       unsigned char* out, size_t room, icv::KernelRun& run) {
    const WithoutCode handling = without_code_handling(st->flags);
    if (handling == WithoutCode::general_step) return;
    const size_t whole = len / 4 * 4;
    while (run.end == icv::RunEnd::step) {
        size_t at = run.in_bytes;
        for (; at < whole && run.out_bytes < room && icv::johap92_without_code(load_be32(in + at)); at += 4) {
            if (handling == WithoutCode::replaced) out[run.out_bytes++] = kReplacement;
            ++st->non_id_count;
        }
        if (at == run.in_bytes) return;
        const icv::KernelRun more =
            run_after(in + at, len - at, out + run.out_bytes, room - run.out_bytes, string_mode);
        run = {at + more.in_bytes, run.out_bytes + more.out_bytes, more.end};
    }
}

// The kernel for runs of characters with a Johab code.
struct Ucs4beToJohap92Kernel {
    // Characters with a Johab code, converted by the run kernel until the
    // first one that needs the general step (a mark, an illegal value, no
    // code, a NUL that ends a string), the end of the input, or the first
    // character that does not fit the room left: the room is filled exactly.
    // Characters without a code that are only to be dropped or replaced are
    // taken in the run too, counted as the general step counts them.
    // Says how far the run went and how the general step would go on: with E2BIG for a character that does
    // not fit, with EINVAL for the bytes of a cut character outside string mode (a string's last bytes are
    // the general step's to handle). It reads as the reader would, so the
    // byte order gets decided by the first whole character looked at.
    static icv::KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
                                   char** outbuf, size_t* outbytesleft) {
        const auto* const in = reinterpret_cast<const unsigned char*>(*inbuf);
        const size_t len = *inbytesleft;
        const size_t chars = len / 4;
        auto* const out = reinterpret_cast<unsigned char*>(*outbuf);
        const size_t room = *outbytesleft;
        icv::KernelRun run = kernel_run(in, len, out, room, string_mode);
        if (run.end == icv::RunEnd::step && run.in_bytes < 4 * chars)
            take_without_code(st, string_mode, in, len, out, room, run);
        if (run.end == icv::RunEnd::step && run.in_bytes == 4 * chars && !string_mode && len % 4 != 0)
            run.end = icv::RunEnd::incomplete;
        if (auto* ud = static_cast<unicode_udata*>(st->from_enc_udata);
            !ud->endianness_set && chars != 0 && (run.in_bytes != 0 || run.end == icv::RunEnd::no_room))
            set_endianness(ud, in);
        icv::advance_past(run, inbuf, inbytesleft, outbuf, outbytesleft);
        return run;
    }
};

using Binding = icv::ModuleBinding<ucs4be_desc, johap92_desc, Ucs4beToJohap92Kernel>;

}  // namespace

ICV_DEFINE_MODULE(Binding)

// The run of the modules that decode JOHAP92: the chosen kernel over the
// caller's buffers and, where the call's flags drop or replace invalid
// input, the invalid bytes it meets taken as the general step takes them.
//
// An invalid byte here is a lead byte whose two-byte code has no character,
// which the decoding reader makes an invalid sequence of that one byte
// (read_johap92_decoding_char). Text with many of them would otherwise
// enter the general step once a byte; the run writes what that step writes
// (nothing, or the target's replacement), leaves the same state and
// counts nothing, as the step counts nothing for invalid input. Everything
// else the general step decides stays with it: a lead byte at the end of
// the input, a NUL in string mode, a replacement that does not fit.
#ifndef ICV_MODULES_JOHAP92_DECODING_RUN_H
#define ICV_MODULES_JOHAP92_DECODING_RUN_H

#include <cstdint>
#include <cstring>

#include "encodings/JOHAP92.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/kernel_run.h"
#include "modules/kernels/choices.h"
#include "modules/kernels/johap92_decoding.h"

namespace icv {

// What the run does with an invalid byte, by the flags as the general step
// reads them (handle_illegal): dropping comes before replacing. An escape
// or a restoration reads the bytes themselves, so with either of them (and
// with transliteration) the general step keeps every invalid byte.
enum class InvalidByte : unsigned char { general_step, drop, replace };

constexpr InvalidByte invalid_byte_handling(uint32_t flags) {
    if (flags & (BEH_HEX_ILLEGAL | BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID | BEH_TRANSLIT))
        return InvalidByte::general_step;
    if (flags & BEH_DISCARD_ILLEGAL) return InvalidByte::drop;
    if (flags & BEH_REPLACE_INVALID) return InvalidByte::replace;
    return InvalidByte::general_step;
}

// The bytes written for one invalid byte: none when it is dropped.
inline constexpr size_t kReplacementValuesMax = 4;
template <class Sink>
struct InvalidByteBytes {
    unsigned char bytes[kReplacementValuesMax * Sink::kMaxBytes];
    size_t len;
};

// The target's replacement values, each one the sink writes as the
// target's writer does: a BMP value that is no surrogate.
template <const encoding_desc& To>
constexpr bool replacement_fits_sinks() {
    const size_t n = To.non_id_chars_len / 4;
    if (n == 0 || n > kReplacementValuesMax || To.non_id_chars_len % 4 != 0) return false;
    for (size_t k = 0; k < n; ++k)
        if (To.non_id_chars[k] > 0xFFFF || (To.non_id_chars[k] >= 0xD800 && To.non_id_chars[k] <= 0xDFFF))
            return false;
    return true;
}

template <class Sink, const encoding_desc& To>
InvalidByteBytes<Sink> invalid_byte_bytes(InvalidByte handling) {
    static_assert(replacement_fits_sinks<To>());
    InvalidByteBytes<Sink> r{};
    if (handling == InvalidByte::replace)
        for (size_t k = 0; k < To.non_id_chars_len / 4; ++k)
            r.len += Sink::put(To.non_id_chars[k], r.bytes + r.len);
    return r;
}

// Takes the invalid byte at in[i], when there is one and what stands for
// it fits; false otherwise, with nothing written. With no room left the
// call ends before any step, so a byte that writes nothing is not taken
// then either.
template <class Sink>
[[gnu::always_inline]] inline bool johap92_take_invalid_byte(const unsigned char* in, size_t len,
                                                             unsigned char* out, size_t room,
                                                             const InvalidByteBytes<Sink>& taken, size_t& i,
                                                             size_t& o) {
    if (len - i < 2 || in[i] < 0x80 || johap92_decoded(uint32_t{in[i]} << 8 | in[i + 1]) != 0) return false;
    if (room == o || room - o < taken.len) return false;
    std::memcpy(out + o, taken.bytes, taken.len);
    o += taken.len;
    ++i;
    return true;
}

// After an invalid byte, the characters that follow go one at a time until
// this many in a row decoded: where invalid bytes come often, a kernel
// called again at each would spend more on starting than on decoding.
inline constexpr size_t kStepsAfterInvalidByte = 16;

// The chosen kernel, and between its runs the invalid bytes the flags let
// the run take: moves the four positions past what it converted and
// returns that.
template <class Sink, const encoding_desc& To>
KernelRun decode_johap92_run(uint32_t flags, bool string_mode, char** inbuf, size_t* inbytesleft,
                             char** outbuf, size_t* outbytesleft) {
    const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
    auto* out = reinterpret_cast<unsigned char*>(*outbuf);
    const size_t len = *inbytesleft;
    const size_t room = *outbytesleft;
    const kernel_fn kernel = chosen_kernel<johap92_decode_kernels<Sink>>;
    KernelRun run = kernel(in, len, out, room, string_mode);
    const InvalidByte handling = invalid_byte_handling(flags);
    if (handling != InvalidByte::general_step && run.in_bytes != len) {
        const InvalidByteBytes<Sink> taken = invalid_byte_bytes<Sink, To>(handling);
        size_t i = run.in_bytes;
        size_t o = run.out_bytes;
        while (johap92_take_invalid_byte<Sink>(in, len, out, room, taken, i, o)) {
            size_t decoded = 0;
            while (decoded < kStepsAfterInvalidByte && i < len &&
                   johap92_decode_step<Sink>(in, len, out, room, string_mode, i, o))
                ++decoded;
            if (decoded < kStepsAfterInvalidByte) continue;
            const KernelRun more = kernel(in + i, len - i, out + o, room - o, string_mode);
            i += more.in_bytes;
            o += more.out_bytes;
        }
        run = {i, o};
    }
    advance_past(run, inbuf, inbytesleft, outbuf, outbytesleft);
    return run;
}

}  // namespace icv

#endif

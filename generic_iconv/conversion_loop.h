// The conversion loop, written once as a template over how the encodings'
// slots are reached (slots.h). One iteration takes one source character:
// the restoration pre-step (restoration.h), the read (plain, or composing:
// composition.h), the conversion, or what a behaviour writes instead
// (behaviours.h), and the output step (output_step.h).
#ifndef ICV_CONVERSION_LOOP_H
#define ICV_CONVERSION_LOOP_H

#include <cerrno>

#include "encodings/encoding_common.h"
#include "generic_iconv/behaviours.h"
#include "generic_iconv/carried_values.h"
#include "generic_iconv/composition.h"
#include "generic_iconv/output_step.h"
#include "generic_iconv/restoration.h"
#include "generic_iconv/slots.h"

namespace icv {

inline constexpr size_t kUcs4Capacity = 8;

// What stays fixed for one call.
struct CallFlags {
    uint32_t flags;
    bool string_mode;
    bool restoring;
};

enum class Step { next, exit, fail_e2big };

// The stop report (conv_state::stop_reason), cleared as a call begins and
// set only where it ends, never per character.
inline void report_stop(conv_state* st, int reason, size_t len) {
    st->stop_reason = reason;
    st->stop_len = len;
}

// The call ends with EILSEQ in front of the character of `consumed` bytes.
inline bool end_at_char(conv_state* st, int reason, int consumed) {
    st->status = EILSEQ;
    report_stop(st, reason, consumed > 0 ? static_cast<size_t>(consumed) : 0);
    return false;
}

// The end of a call whose pending values do not fit the room left.
inline size_t end_no_room(conv_state* st) {
    report_stop(st, E2BIG, 0);
    errno = E2BIG;
    return static_cast<size_t>(-1);
}

inline void advance(conv_state* st, char** inbuf, size_t* inbytesleft, size_t consumed, bool character) {
    if (character) st->raw_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
}

// CJK Extension A, which BEH_CJK_EXT_A takes as those ideographs: there a
// value converts only to a target code that reads back as the value itself.
// JOHAP92 gives them the Hangul syllables Unicode 1.1 put there, codes that
// read back as the syllables, so under the bit they have no code there; a
// target whose codes are the values (UTF-8, UCS-4) keeps them as they are.
template <class Slots>
bool reads_back_as_other(const Slots& s, uint32_t flags, const uint32_t* ucs4, size_t ucs4_len,
                         const TargetIncs& out) {
    if (!(flags & BEH_CJK_EXT_A) || ucs4_len != 4 || out.len != 4 || !icv_in_cjk_ext_a(ucs4[0])) return false;
    uint32_t back[kUcs4Capacity];
    size_t back_len = 0;
    return s.target_to_ucs4(back, &back_len, out.incs[0]) > 0 && (back_len != 4 || back[0] != ucs4[0]);
}

// The conversion step: target incs for a character, or the end of the call.
template <class Slots>
bool convert_char(conv_state* st, const Slots& s, uint32_t flags, uint32_t inc, const unsigned char* pos,
                  int consumed, TargetIncs& out) {
    if (s.same_encoding) {
        out.incs[0] = inc;
        out.len = 4;
        return true;
    }
    uint32_t ucs4[kUcs4Capacity];
    size_t ucs4_len = 0;
    const auto without_target = [&] {
        return handle_non_identical(st, s, flags, ucs4, ucs4_len, pos, consumed, out) ||
               end_at_char(st, STOP_NON_IDENTICAL, consumed);
    };
    if (s.direct != nullptr) {
        const int r = s.direct(out.incs, inc);
        if (r > 0 || r < -1) {
            out.len = 4;
            if (!(flags & BEH_CJK_EXT_A) || s.to_ucs4(ucs4, &ucs4_len, inc) <= 0 ||
                !reads_back_as_other(s, flags, ucs4, ucs4_len, out))
                return true;
            return without_target();
        }
        if (r == 0) {
            if (s.to_ucs4(ucs4, &ucs4_len, inc) <= 0) ucs4_len = 0;
            return without_target();
        }
    } else if (s.to_ucs4(ucs4, &ucs4_len, inc) > 0) {
        // Here ucs4_to_inc's result is the bytes of target incs it wrote.
        const int written = s.from_ucs4(out.incs, ucs4, ucs4_len);
        if (written > 0) {
            out.len = static_cast<size_t>(written);
            if (!reads_back_as_other(s, flags, ucs4, ucs4_len, out)) return true;
        }
        return without_target();
    }
    // An inc that is no valid character.
    return handle_illegal(st, s, flags, pos, consumed, out) || end_at_char(st, EILSEQ, consumed);
}

// One source character: read, convert, write, advance.
template <class Slots>
Step step(conv_state* st, const Slots& s, const CallFlags& call, char** inbuf, size_t* inbytesleft,
          char** outbuf, size_t* outbytesleft) {
    s.save_source(st);
    if (call.restoring) {
        switch (
            restore_prestep(st, s, call.flags, call.string_mode, inbuf, inbytesleft, outbuf, outbytesleft)) {
            case Restore::read_on: break;
            case Restore::byte_written: return Step::next;
            case Restore::end_call: return Step::exit;
            case Restore::fail_e2big: return Step::fail_e2big;
        }
    }
    const auto* pos = reinterpret_cast<const unsigned char*>(*inbuf);
    uint32_t inc = ICV_NO_CHAR;
    int consumed;
    size_t carried = 0;  // carried values the character covers, taken with it
    if (s.composing) {
        const Composed c = compose_read(st, s, call.string_mode, pos, *inbytesleft);
        if (c.open) {
            advance(st, inbuf, inbytesleft, static_cast<size_t>(c.consumed), false);
            return st->status == 0 ? Step::next : Step::exit;
        }
        inc = c.inc;
        consumed = c.consumed;
        carried = c.carried;
    } else {
        consumed = s.read(st, pos, *inbytesleft, &inc);
    }

    TargetIncs out;
    if (st->status != 0) {
        const int reader_status = st->status;
        if (reader_status != EILSEQ && !(reader_status == EINVAL && call.string_mode)) return Step::exit;
        if (!handle_illegal(st, s, call.flags, pos, consumed, out)) {
            if (reader_status == EILSEQ) end_at_char(st, EILSEQ, consumed);
            return Step::exit;
        }
        if (!output_step(st, s, out.incs, out.len, outbuf, outbytesleft)) return Step::exit;
        size_t used = consumed > 0 ? static_cast<size_t>(consumed) : 0;
        if (reader_status == EINVAL) {  // an incomplete last character takes the rest with it
            ICV_ASSERT(st->via_iconvstr);
            used = *inbytesleft;
        }
        advance(st, inbuf, inbytesleft, used, true);
        return Step::next;
    }
    const size_t counted = st->non_id_count;
    if (inc == 0) {
        if (call.string_mode) {
            if (!(call.flags & BEH_SKIP_NUL)) return Step::exit;  // the string ends here
            out.len = 0;
        } else {
            out.incs[0] = 0;
            out.len = 4;
        }
    } else if (inc == ICV_NO_CHAR) {
        advance(st, inbuf, inbytesleft, static_cast<size_t>(consumed), false);
        return Step::next;
    } else if (!convert_char(st, s, call.flags, inc, pos, consumed, out)) {
        st->non_id_count = counted;  // the character stays unconsumed, and uncounted
        return Step::exit;
    }
    if (!output_step(st, s, out.incs, out.len, outbuf, outbytesleft)) {
        st->non_id_count = counted;
        return Step::exit;
    }
    drop_carried(st, carried);
    advance(st, inbuf, inbytesleft, static_cast<size_t>(consumed), true);
    return Step::next;
}

// The end of a call: its result, its stop report, and errno as the call
// leaves it (0 when it succeeds, which is how the call clears it). An EILSEQ
// was reported where the step met it, with the character's length; an
// incomplete character's length is what is left of the input.
template <class Slots>
size_t finish(conv_state* st, const Slots& s, size_t inbytesleft, size_t outbytesleft) {
    int& error = errno;
    if (st->status != 0) {
        s.restore_source(st);
        error = st->status;
        if (st->stop_reason == STOP_COMPLETED)
            report_stop(st, st->status, st->status == EINVAL ? inbytesleft : 0);
        return static_cast<size_t>(-1);
    }
    if (inbytesleft != 0 && outbytesleft == 0) {
        st->status = E2BIG;
        error = E2BIG;
        report_stop(st, E2BIG, 0);
        return static_cast<size_t>(-1);
    }
    error = 0;
    return st->non_id_count;
}

// The end of a call that a kernel foresaw, reached as the general step
// reaches it: the source's snapshot taken, the status set, the call finished.
template <class Slots>
size_t end_foreseen(conv_state* st, const Slots& s, RunEnd end, size_t inbytesleft, size_t outbytesleft) {
    s.save_source(st);
    st->status = end == RunEnd::no_room ? E2BIG : EINVAL;
    return finish(st, s, inbytesleft, outbytesleft);
}

// A kernel's run from the start of the input. True when the call ends
// with it; `result` is then the call's result.
template <class Slots>
[[gnu::always_inline]] inline bool run_kernel(conv_state* st, const Slots& s, char** inbuf,
                                              size_t* inbytesleft, char** outbuf, size_t* outbytesleft,
                                              size_t& result) {
    const KernelRun run = s.fast_run(st, st->via_iconvstr != 0, inbuf, inbytesleft, outbuf, outbytesleft);
    if (run.in_bytes != 0) st->raw_len = 0;
    if (*inbytesleft == 0 || *outbytesleft == 0) {
        result = finish(st, s, *inbytesleft, *outbytesleft);
        return true;
    }
    if (run.end == RunEnd::step) return false;
    result = end_foreseen(st, s, run.end, *inbytesleft, *outbytesleft);
    return true;
}

// The loop of general steps, with the bound kernel between them. A call
// whose kernel has already run (`kernel_ran`) goes on with a general step.
// Kept out of line: the usual call of a bound module ends after its kernel,
// and is then spared this loop's set-up.
template <ConversionSlots Slots>
__attribute__((noinline)) size_t convert_steps(conv_state* st, const Slots& s, bool kernel_ran, char** inbuf,
                                               size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    const CallFlags call{st->flags, st->via_iconvstr != 0,
                         (st->flags & (BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID)) != 0};
    // Restoration was switched off with a sequence pending: those characters
    // came first in the input, so they are written first. (A composing read
    // takes them itself, as carried values.)
    if (st->restore_len != 0 && !call.restoring && !s.composing) {
        if (!write_pending(st, s, st->restore_buf, st->restore_len, outbuf, outbytesleft))
            return end_no_room(st);
        st->restore_len = 0;
        if (*outbytesleft == 0) return finish(st, s, *inbytesleft, *outbytesleft);
    }
    [[maybe_unused]] const bool fast_runs = !call.restoring && !s.composing;
    bool kernel_sits_out = kernel_ran;
    for (;;) {
        if constexpr (Slots::kFastRuns) {
            // The bound kernel converts the run of plain characters it knows
            // and stops where the general step below must decide, or where
            // it knows that step would end the call. Where such characters
            // come in a row (text the target lacks) the next is likely one
            // too, so the kernel sits out the next step after it converted
            // nothing, and after a step that met a character without an
            // identical target. Only speed depends on it.
            size_t result = 0;
            bool kernel_idle = false;
            if (fast_runs && !kernel_sits_out) {
                const char* const start = *inbuf;
                if (run_kernel(st, s, inbuf, inbytesleft, outbuf, outbytesleft, result)) return result;
                kernel_idle = *inbuf == start;
            }
            kernel_sits_out = kernel_idle;
        }
        const size_t counted = st->non_id_count;
        const Step r = step(st, s, call, inbuf, inbytesleft, outbuf, outbytesleft);
        if (r == Step::exit) break;
        if (r == Step::fail_e2big) return end_no_room(st);
        if (*inbytesleft == 0 || *outbytesleft == 0) break;
        kernel_sits_out = kernel_sits_out || st->non_id_count != counted;
    }
    return finish(st, s, *inbytesleft, *outbytesleft);
}

// A conversion call with a non-null input pointer. A bound module's call
// with nothing pending and nothing to restore runs its kernel first, and
// enters the general loop only where the kernel stopped for it. Every end
// of a call sets errno (finish: 0 on success), so nothing clears it first.
template <ConversionSlots Slots>
size_t convert(conv_state* st, const Slots& s, char** inbuf, size_t* inbytesleft, char** outbuf,
               size_t* outbytesleft) {
    st->non_id_count = 0;
    st->status = 0;
    report_stop(st, STOP_COMPLETED, 0);
    if (*inbytesleft == 0 || *outbytesleft == 0) return finish(st, s, *inbytesleft, *outbytesleft);
    bool kernel_ran = false;
    if constexpr (Slots::kFastRuns) {
        if (!s.composing && st->restore_len == 0 &&
            (st->flags & (BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID)) == 0) {
            size_t result = 0;
            if (run_kernel(st, s, inbuf, inbytesleft, outbuf, outbytesleft, result)) return result;
            kernel_ran = true;
        }
    }
    return convert_steps(st, s, kernel_ran, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv

#endif

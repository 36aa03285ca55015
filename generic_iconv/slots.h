// How the conversion loop reaches the encodings' slots. The loop is a
// template over a Slots type: `_generic_iconv` uses RuntimeSlots, which go
// through the state's descriptors; a module uses the DescriptorSlots of its
// own pair (module_binding.h), which the compiler sees through.
#ifndef ICV_SLOTS_H
#define ICV_SLOTS_H

#include <concepts>
#include <type_traits>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/kernel_run.h"

namespace icv {

// What the loop needs of a Slots type: the four per-character slots and the
// target's own reading of its incs (0 when it has none), the
// snapshots of both sides' private data, the facts fixed for the whole call
// (same encoding, composing, decomposing, the direct converter) and, when
// kFastRuns is true, a kernel for runs of plain characters.
template <class S>
concept ConversionSlots = requires(const S& s, conv_state* st, const unsigned char* in, unsigned char* out,
                                   size_t n, uint32_t inc, uint32_t* incs, size_t* len,
                                   const uint32_t* ucs4) {
    { s.read(st, in, n, incs) } -> std::same_as<int>;
    { s.write(st, inc, out, n) } -> std::same_as<int>;
    { s.to_ucs4(incs, len, inc) } -> std::same_as<int>;
    { s.from_ucs4(incs, ucs4, n) } -> std::same_as<int>;
    { s.target_to_ucs4(incs, len, inc) } -> std::same_as<int>;
    s.save_source(st);
    s.restore_source(st);
    s.save_target(st);
    s.restore_target(st);
    { s.same_encoding } -> std::convertible_to<bool>;
    { s.composing } -> std::convertible_to<bool>;
    { s.decomposing } -> std::convertible_to<bool>;
    { s.direct } -> std::convertible_to<inc_to_inc_func>;
    {std::bool_constant<S::kFastRuns>{}};
}
&&(!S::kFastRuns || requires(const S& s, conv_state* st, bool string_mode, char** buf, size_t* left) {
    { s.fast_run(st, string_mode, buf, left, buf, left) } -> std::same_as<KernelRun>;
});

// Slots reached through the state's descriptors, resolved once per call.
struct RuntimeSlots {
    using ReadFn = int (*)(conv_state*, const unsigned char*, size_t, uint32_t*);
    using WriteFn = int (*)(conv_state*, uint32_t, unsigned char*, size_t);
    using UdataFn = void (*)(void*);

    ReadFn read_fn;
    WriteFn write_fn;
    int (*to_ucs4_fn)(uint32_t*, size_t*, uint32_t);
    int (*from_ucs4_fn)(uint32_t*, const uint32_t*, size_t);
    int (*target_to_ucs4_fn)(uint32_t*, size_t*, uint32_t);
    UdataFn save_from, restore_from, save_to, restore_to;
    inc_to_inc_func direct;
    bool same_encoding, composing, decomposing;
    static constexpr bool kFastRuns = false;

    explicit RuntimeSlots(const conv_state* st)
        : read_fn(st->from_wchar ? st->from_enc->read_wchar : st->from_enc->read_char),
          write_fn(st->to_wchar ? st->to_enc->output_wchar : st->to_enc->output_char),
          to_ucs4_fn(st->from_enc->inc_to_ucs4),
          from_ucs4_fn(st->to_enc->ucs4_to_inc),
          target_to_ucs4_fn(st->to_enc->inc_to_ucs4),
          save_from(st->from_enc->save_udata),
          restore_from(st->from_enc->restore_udata),
          save_to(st->to_enc->save_udata),
          restore_to(st->to_enc->restore_udata),
          direct(st->inc_to_inc),
          same_encoding(st->from_enc == st->to_enc),
          composing(st->comp_table != nullptr && st->comp_mode == 0),
          decomposing(st->comp_table != nullptr && st->comp_mode == 1) {}

    int read(conv_state* st, const unsigned char* in, size_t left, uint32_t* inc) const {
        return read_fn(st, in, left, inc);
    }
    int write(conv_state* st, uint32_t inc, unsigned char* out, size_t left) const {
        return write_fn(st, inc, out, left);
    }
    int to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) const { return to_ucs4_fn(ucs4, len, inc); }
    int from_ucs4(uint32_t* inc, const uint32_t* ucs4, size_t len) const {
        return from_ucs4_fn(inc, ucs4, len);
    }
    int target_to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) const {
        return target_to_ucs4_fn != nullptr ? target_to_ucs4_fn(ucs4, len, inc) : 0;
    }
    void save_source(conv_state* st) const {
        if (save_from) save_from(st->from_enc_udata);
    }
    void restore_source(conv_state* st) const {
        if (restore_from) restore_from(st->from_enc_udata);
    }
    void save_target(conv_state* st) const {
        if (save_to) save_to(st->to_enc_udata);
    }
    void restore_target(conv_state* st) const {
        if (restore_to) restore_to(st->to_enc_udata);
    }
};

static_assert(ConversionSlots<RuntimeSlots>);

}  // namespace icv

#endif

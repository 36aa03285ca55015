// How a module binds its pair of encodings to the conversion loop.
//
// A module is a source encoding, a target encoding and, if it wants one, a
// fast kernel of its own. Its source file holds only this:
//
//     #include "encodings/FROM.h"
//     #include "encodings/TO.h"
//     #include "generic_iconv/module_binding.h"
//
//     namespace {
//     using Binding = icv::ModuleBinding<from_desc, to_desc>;  // or <from_desc, to_desc, Kernel>
//     }
//
//     ICV_DEFINE_MODULE(Binding)
//
// and its line in modules/MODULES has modules/CMakeLists.txt build, link and
// install it as FROM%TO.so.
//
// The descriptors are `extern "C" ICV_EXPORT inline constexpr` in their
// encodings' headers (see encodings/UCS-4.h), so that the compiler sees every
// slot: the bound loop then calls the encodings' functions directly and
// inlines them. Every slot the bound loop uses is read from the descriptors
// themselves, so a slot changed in a descriptor changes the bound loop with it.
//
// A kernel is a type with
//     static KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
//                               char** outbuf, size_t* outbytesleft);
// that converts a run of characters it is sure of from the start of the input,
// moves the four positions past them and returns the run (kernel_run.h). It
// stops before anything the general step must decide (an illegal value, one
// without an identical target, a NUL in string mode, the last bytes of room),
// and it must give exactly the bytes the general step gives; a test holds it
// against `_generic_iconv`. The run's end may also say how the general step
// would end the call next: the next character converts but does not fit
// (no_room), or less than a character is left outside string mode
// (incomplete); the state is then left as that step would leave it, and the
// loop ends the call with E2BIG or EINVAL at once.
#ifndef ICV_MODULE_BINDING_H
#define ICV_MODULE_BINDING_H

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "generic_iconv/conversion_loop.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/iconv_common_impl.h"

namespace icv {

template <class K>
concept FastKernel = requires(conv_state* st, bool string_mode, char** buf, size_t* left) {
    { K::fast_run(st, string_mode, buf, left, buf, left) } -> std::same_as<KernelRun>;
};

// A module without a kernel of its own: every character takes the general step.
struct NoKernel {};

// Whether two descriptors are one, decided by template matching: with the
// address sanitizer g++ does not fold a comparison of two addresses.
template <const encoding_desc& A, const encoding_desc& B>
struct SameDescriptor : std::false_type {};
template <const encoding_desc& A>
struct SameDescriptor<A, A> : std::true_type {};

// The slots of a pair of descriptors, known at compile time. A state opened
// by the module reads through read_char and writes through output_char, has
// no direct converter and no composition table; `binds` says whether a state
// is one of those. The optional slots are tested with a plain `if` on a
// constant, which the compiler drops (not `if constexpr`: with the address
// sanitizer g++ does not fold a function's address compared with null).
template <const encoding_desc& From, const encoding_desc& To, class Kernel = NoKernel>
struct DescriptorSlots {
    static constexpr bool same_encoding = SameDescriptor<From, To>::value;
    static constexpr bool composing = false;
    static constexpr bool decomposing = false;
    static constexpr inc_to_inc_func direct = nullptr;
    static constexpr bool kFastRuns = FastKernel<Kernel>;

    // One test for the six facts: each term is zero exactly when its fact holds.
    static bool binds(const conv_state* st) {
        const auto bits = [](auto p) { return reinterpret_cast<uintptr_t>(p); };
        return ((bits(st->from_enc) ^ bits(&From)) | (bits(st->to_enc) ^ bits(&To)) | st->from_wchar |
                st->to_wchar | bits(st->inc_to_inc) | bits(st->comp_table)) == 0;
    }

    static int read(conv_state* st, const unsigned char* in, size_t left, uint32_t* inc) {
        return From.read_char(st, in, left, inc);
    }
    static int write(conv_state* st, uint32_t inc, unsigned char* out, size_t left) {
        return To.output_char(st, inc, out, left);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) { return From.inc_to_ucs4(ucs4, len, inc); }
    static int from_ucs4(uint32_t* inc, const uint32_t* ucs4, size_t len) {
        return To.ucs4_to_inc(inc, ucs4, len);
    }
    static int target_to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) {
        if (To.inc_to_ucs4 == nullptr) return 0;
        return To.inc_to_ucs4(ucs4, len, inc);
    }
    static void save_source(conv_state* st) {
        if (From.save_udata != nullptr) From.save_udata(st->from_enc_udata);
    }
    static void restore_source(conv_state* st) {
        if (From.restore_udata != nullptr) From.restore_udata(st->from_enc_udata);
    }
    static void save_target(conv_state* st) {
        if (To.save_udata != nullptr) To.save_udata(st->to_enc_udata);
    }
    static void restore_target(conv_state* st) {
        if (To.restore_udata != nullptr) To.restore_udata(st->to_enc_udata);
    }
    static KernelRun fast_run(conv_state* st, bool string_mode, char** inbuf, size_t* inbytesleft,
                              char** outbuf, size_t* outbytesleft) requires FastKernel<Kernel> {
        return Kernel::fast_run(st, string_mode, inbuf, inbytesleft, outbuf, outbytesleft);
    }
};

// A module's open and conversion call for its pair of descriptors.
template <const encoding_desc& From, const encoding_desc& To, class Kernel = NoKernel>
struct ModuleBinding {
    using Slots = DescriptorSlots<From, To, Kernel>;
    static_assert(ConversionSlots<Slots>);

    // A zero-filled state on cache lines of its own, bound to the pair and
    // opened by the engine; without the plug-in for a state whose flags can
    // never ask for transliteration.
    static void* open(bool with_plugin) {
        conv_state* st = icv_alloc_state();
        if (st == nullptr) {
            errno = ENOMEM;
            return ICV_INVALID_HANDLE;
        }
        st->from_enc = &From;
        st->to_enc = &To;
        const int opened = with_plugin ? _generic_iconv_open(st) : generic_iconv_open_without_plugin(st);
        if (opened == 0) {
            const int saved_errno = errno;
            _icv_close(st);
            errno = saved_errno;
            return ICV_INVALID_HANDLE;
        }
        return st;
    }

    // The bound loop for a state this module's open built; anything else (a
    // reset or flush, a state assembled by hand) takes the generic loop.
    static size_t iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                        size_t* outbytesleft) {
        if (st == nullptr || inbuf == nullptr || *inbuf == nullptr || !Slots::binds(st))
            return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
        return convert(st, Slots{}, inbuf, inbytesleft, outbuf, outbytesleft);
    }
};

}  // namespace icv

// The three functions a module defines, all from its binding: the open and
// the conversion call that the shared entry points use, and _icv_open.
#define ICV_DEFINE_MODULE(BINDING)                                                            \
    void* icv_module_open(bool with_plugin) {                                                 \
        return BINDING::open(with_plugin);                                                    \
    }                                                                                         \
    size_t icv_module_iconv(conv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf, \
                            size_t* outbytesleft) {                                           \
        return BINDING::iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);                  \
    }                                                                                         \
    extern "C" void* _icv_open(void) {                                                        \
        return icv_module_open(true);                                                         \
    }

#endif

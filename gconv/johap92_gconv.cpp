// A converter for the C library's own iconv (gconv) between JOHAP92 and the
// library's encodings, through this project's modules: the library's
// internal UCS-4 to JOHAP92 (UCS-4BE%JOHAP92), JOHAP92 to internal UCS-4 (JOHAP92%UCS-4BE, from which the
// library reaches every encoding it knows) and JOHAP92 to UTF-8 directly (JOHAP92%UTF-8).
//
// The modules do all the converting: this file only loads them, byte-swaps
// the library's host-order UCS-4 to and from the modules' big-endian UCS-4
// and translates results and flags between the two interfaces.
//
// Where the modules' handles live. gconv has no per-descriptor open or close
// hook, and a step (with its __data) is shared by every descriptor and
// thread, so nothing of one conversion may be kept there; the 8-byte
// __statep could hold a pointer, but nothing would ever free it at
// iconv_close. This adapter needs no per-descriptor state at all: between
// calls a module remembers only pending escape restoration and pending
// composition (neither of which the adapter switches on) and the UCS-4 byte
// order decision (always big-endian), and it clears its status, count and
// stop report at the start of every call. So any handle opened with the right
// behaviour flags serves any descriptor. Each thread keeps one handle per
// direction and flag combination, opened on first use and closed when the
// thread ends: a handle is never used by two threads at once, nothing leaks,
// and the steady state allocates nothing per call.
//
// The module libraries are loaded once per process and never unloaded, and
// this library is linked with -z nodelete: the thread-local handles outlive
// any step, and their destructors must still find the libraries mapped.
//
// JOHAP92 to internal UCS-4 is the first step of a chain. The library keeps
// the later steps' functions in a mangled form, so this step never calls
// them itself: it hands its output to the library's own iconv() on a view of
// the descriptor that holds only the later steps (see later_steps.h), and the
// library demangles as it does for any descriptor.
#include <dlfcn.h>
#include <gconv.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "gconv/later_steps.h"
#include "generic_iconv/iconv_common_impl.h"
#include "generic_iconv/module_entry_points.h"
#include "modules/kernel_dispatch.h"
#include "modules/kernels/simd.h"

namespace {

constexpr size_t kUcs4 = 4;
// One JOHAP92 character is at most 2 bytes; a transliteration may give up to
// 8 characters for one source character.
constexpr int kMaxJohapOut = 2 * 8;
// Characters byte-swapped per module call, from a buffer on the stack.
constexpr size_t kChunkChars = 1024;

constexpr size_t kFailed = static_cast<size_t>(-1);

// The library's internal UCS-4 (host order, swapped for the modules) or the
// module's own bytes.
enum class Form { internal, bytes };

struct Direction {
    const char* from;
    const char* to;
    const char* module_file;
    Form input;
    Form output;
    int min_from, max_from, min_to, max_to;
    bool writes_johap92;
};

// The step names as the library's configuration gives them (UTF-8's real
// name, not its alias). There is no direct step from UTF-8 to JOHAP92: the
// library sets //TRANSLIT only on steps from its internal UCS-4 onward, so
// such a step could never transliterate. The internal UCS-4 output is exactly one character
// for one: the step buffer of 8160 characters then holds as many characters
// as the library's own decoders put in theirs.
constexpr std::array kDirections = {
    Direction{"INTERNAL", "JOHAP92//", "UCS-4BE%JOHAP92.so", Form::internal, Form::bytes, 4, 4, 1,
              kMaxJohapOut, true},
    Direction{"JOHAP92//", "INTERNAL", "JOHAP92%UCS-4BE.so", Form::bytes, Form::internal, 1, 2, 4, 4, false},
    Direction{"JOHAP92//", "ISO-10646/UTF8/", "JOHAP92%UTF-8.so", Form::bytes, Form::bytes, 1, 2, 1, 3,
              false},
};
constexpr size_t kDirectionCount = kDirections.size();
static_assert(kDirectionCount == 3);

using ModuleEntries = icv_module_entry_points;

std::array<ModuleEntries, kDirectionCount> g_modules;
std::array<std::once_flag, kDirectionCount> g_module_once;

size_t direction_index(const Direction& d) {
    return static_cast<size_t>(&d - kDirections.data());
}

// The modules sit next to this library (the build tree and the install both
// put them there), so they are found without any configuration.
std::string module_path(const char* file) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_path), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    return dir + "/" + file;
}

void load_module(size_t index) {
    const std::string path = module_path(kDirections[index].module_file);
    if (path.empty()) return;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) return;
    ModuleEntries m;
    if (icv_resolve_entry_points(
            lib, m, ICV_ENTRY_OPEN_ATTR | ICV_ENTRY_ICONV | ICV_ENTRY_CLOSE | ICV_ENTRY_ICONVCTL) != nullptr)
        return;
    g_modules[index] = m;
}

const ModuleEntries* module(const Direction& d) {
    const size_t index = direction_index(d);
    std::call_once(g_module_once[index], load_module, index);
    // set only once every entry point resolved
    return g_modules[index].iconv != nullptr ? &g_modules[index] : nullptr;
}

// A handle per combination of //TRANSLIT (bit 0) and //IGNORE (bit 1).
constexpr int kTranslitBit = 1;
constexpr int kIgnoreBit = 2;
constexpr int kSlots = 4;

int behaviour_slot(int gconv_flags) {
    int slot = 0;
    if ((gconv_flags & __GCONV_TRANSLIT) != 0) slot |= kTranslitBit;
    if ((gconv_flags & __GCONV_IGNORE_ERRORS) != 0) slot |= kIgnoreBit;
    return slot;
}

// Writing JOHAP92: without //TRANSLIT or //IGNORE a character without an
// identical target is an error at its position, as in the C library's own
// converters: the module stops in front of it (BEH_STOP_NON_ID). //IGNORE has
// the module discard characters without an identical target. CJK Extension A
// has no JOHAP92 code, as the library's own JOHAB has none for it.
// Illegal input is skipped by gconv() rather than by the module's
// BEH_DISCARD_ILLEGAL, which drops it without a trace: the C library's
// convention needs to know that something was dropped. The output is the
// same either way. With //TRANSLIT as well, the module's own precedence
// holds: discarding wins. Reading JOHAP92 every character has a Unicode
// target, so only illegal input matters.
int module_flags(const Direction& d, int slot) {
    if (!d.writes_johap92) return 0;
    if (slot == 0) return BEH_STOP_NON_ID | BEH_CJK_EXT_A;
    int flags = BEH_CJK_EXT_A;
    if ((slot & kTranslitBit) != 0) flags |= BEH_TRANSLIT;
    if ((slot & kIgnoreBit) != 0) flags |= BEH_DISCARD_NON_ID;
    return flags;
}

struct ThreadHandles {
    void* by_slot[kDirectionCount][kSlots] = {};

    ThreadHandles() = default;
    ThreadHandles(const ThreadHandles&) = delete;
    ThreadHandles& operator=(const ThreadHandles&) = delete;
    ~ThreadHandles() {
        for (size_t d = 0; d < kDirectionCount; ++d) {
            for (void*& h : by_slot[d]) {
                if (h != nullptr) g_modules[d].close(h);
                h = nullptr;
            }
        }
    }
};

thread_local ThreadHandles t_handles;

void* handle_for(const Direction& d, const ModuleEntries& m, int slot) {
    void*& h = t_handles.by_slot[direction_index(d)][slot];
    if (h == nullptr) {
        void* opened = m.open_attr(module_flags(d, slot), nullptr);
        if (opened != ICV_INVALID_HANDLE) h = opened;
    }
    return h;
}

// iconv(3) aborts on any result but success, full output, illegal or
// incomplete input and a bad descriptor; a failure that is not about the
// data (no module, no handle) is therefore reported as a bad descriptor.
constexpr int kNotAboutData = __GCONV_ILLEGAL_DESCRIPTOR;

// do_flush 1 writes what ends the output, then resets; 2 (or no output
// buffer) only resets.
int flush(const ModuleEntries& m, void* h, int do_flush, unsigned char** outp, const unsigned char* outend) {
    if (do_flush != 1 || outp == nullptr || *outp == nullptr) {
        m.iconv(h, nullptr, nullptr, nullptr, nullptr);
        return __GCONV_EMPTY_INPUT;
    }
    // JOHAP92 has no shift state, but what ends the output is the module's say.
    char* out = reinterpret_cast<char*>(*outp);
    size_t room = static_cast<size_t>(outend - *outp);
    if (m.iconv(h, nullptr, nullptr, &out, &room) == kFailed)
        return errno == E2BIG ? __GCONV_FULL_OUTPUT : kNotAboutData;
    *outp = reinterpret_cast<unsigned char*>(out);
    return __GCONV_EMPTY_INPUT;
}

// Host-order UCS-4 to the modules' big-endian UCS-4 and back (the same swap),
// from `i` on a word at a time. `in` and `out` may be the same buffer.
void to_big_endian_words(const unsigned char* in, size_t chars, unsigned char* out, size_t i) {
    for (; i < chars; ++i) {
        uint32_t c;
        std::memcpy(&c, in + i * kUcs4, kUcs4);
        if constexpr (std::endian::native == std::endian::little) c = __builtin_bswap32(c);
        std::memcpy(out + i * kUcs4, &c, kUcs4);
    }
}

void to_big_endian_reference(const unsigned char* in, size_t chars, unsigned char* out) {
    to_big_endian_words(in, chars, out, 0);
}

#if defined(__x86_64__)
// Every x86-64 processor: four characters at a time, the bytes of each
// 16-bit half swapped, then the halves.
void to_big_endian_sse2(const unsigned char* in, size_t chars, unsigned char* out) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 4 <= chars; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * kUcs4));
        const __m128i halves = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c, low_bytes), 8),
                                            _mm_and_si128(_mm_srli_epi16(c, 8), low_bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * kUcs4),
                         _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves, 0xB1), 0xB1));
    }
    to_big_endian_words(in, chars, out, i);
}

// With AVX2: eight characters a shuffle.
ICV_AVX2_TARGET void to_big_endian_avx2(const unsigned char* in, size_t chars, unsigned char* out) {
    size_t i = 0;
    for (; i + 8 <= chars; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * kUcs4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * kUcs4), avx2_swap_32(c));
    }
    to_big_endian_words(in, chars, out, i);
}

#endif

using SwapFn = void (*)(const unsigned char*, size_t, unsigned char*);

// Chosen as the modules choose their kernels, ICV_KERNEL included.
const auto& to_big_endian_kernels() {
    static const supported_kernels kernels(std::to_array<kernel_entry<SwapFn>>({
        {"reference", kernel_isa::plain, to_big_endian_reference},
#if defined(__x86_64__)
            {"sse2", kernel_isa::sse2, to_big_endian_sse2}, {"avx2", kernel_isa::avx2, to_big_endian_avx2},
#endif
    }));
    return kernels;
}

// Chosen on first use, not when the library is loaded: the C library loads
// this converter under a lock of its own, which a thread checker cannot
// see, while a local static's guard it can.
void to_big_endian(const unsigned char* in, size_t chars, unsigned char* out) {
    static const SwapFn chosen = to_big_endian_kernels().chosen().run;
    chosen(in, chars, out);
}

struct Progress {
    const unsigned char* in;
    unsigned char* out;
    size_t non_id = 0;
    bool dropped = false;  // //IGNORE left something out
};

// The count of non-identical conversions of a call that returned -1.
size_t failed_call_count(const ModuleEntries& m, void* h) {
    int count = 0;
    return m.iconvctl(h, CTL_GET_NON_ID_COUNT, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

// The module's error for the character at `at`, if it is an illegal or cut
// sequence (given room, the module takes nothing of it), else 0. Reading
// JOHAP92 keeps no state, so a trial costs nothing but its time.
int trial_error(const ModuleEntries& m, void* h, const unsigned char* at, const unsigned char* inend) {
    char trial[16];
    char* src = const_cast<char*>(reinterpret_cast<const char*>(at));
    size_t src_left = std::min<size_t>(static_cast<size_t>(inend - at), 2);  // one JOHAP92 character at most
    char* dst = trial;
    size_t room = sizeof trial;
    if (m.iconv(h, &src, &src_left, &dst, &room) != kFailed || dst != trial) return 0;
    return errno == EILSEQ || errno == EINVAL ? errno : 0;
}

// Reading JOHAP92 into UTF-8 with the output full: what the library's own
// chain (its UTF-8 decoder, then its encoder) reports there. The decoder
// meets an illegal or cut sequence before the encoder runs out of room;
// under //IGNORE it skips illegal ones, but the input stays in front of
// them when a character follows that did not fit: right after the last
// character written (`after_written`).
int when_full(const ModuleEntries& m, void* h, bool ignore, Progress& p, const unsigned char* inend,
              const unsigned char* after_written) {
    for (const unsigned char* at = p.in; at != inend; ++at) {
        const int error = trial_error(m, h, at, inend);
        if (error == 0) {
            p.in = after_written;
            return __GCONV_FULL_OUTPUT;
        }
        if (error == EINVAL || !ignore) {
            p.in = at;
            return error == EINVAL ? __GCONV_INCOMPLETE_INPUT : __GCONV_ILLEGAL_INPUT;
        }
    }
    p.in = inend;
    p.dropped = true;
    return __GCONV_EMPTY_INPUT;
}

// Converts whole characters until the input or the output room ends or an
// error stops it; returns the gconv status. Both positions move by exactly
// what the module consumed and wrote (internal UCS-4 is 4 bytes a character
// on both sides of the byte swap).
int convert(const Direction& d, const ModuleEntries& m, void* h, bool ignore, Progress& p,
            const unsigned char* inend, const unsigned char* outend) {
    const size_t illegal_unit = d.input == Form::internal ? kUcs4 : 1;  // the lead byte alone
    unsigned char chunk[kChunkChars * kUcs4];
    const unsigned char* after_written = p.in;
    while (static_cast<size_t>(inend - p.in) >= static_cast<size_t>(d.min_from)) {
        if (d.output == Form::internal && static_cast<size_t>(outend - p.out) < kUcs4)
            return __GCONV_FULL_OUTPUT;
        const unsigned char* src_start = p.in;
        size_t src_size = static_cast<size_t>(inend - p.in);
        if (d.input == Form::internal) {
            const size_t chars = std::min(src_size / kUcs4, kChunkChars);
            to_big_endian(p.in, chars, chunk);
            src_start = chunk;
            src_size = chars * kUcs4;
        }
        char* src = const_cast<char*>(reinterpret_cast<const char*>(src_start));
        size_t src_left = src_size;
        char* dst = reinterpret_cast<char*>(p.out);
        size_t room = static_cast<size_t>(outend - p.out);
        const size_t result = m.iconv(h, &src, &src_left, &dst, &room);
        const int error = errno;
        p.in += src_size - src_left;
        unsigned char* const written_end = reinterpret_cast<unsigned char*>(dst);
        if (d.output == Form::internal)
            to_big_endian(p.out, static_cast<size_t>(written_end - p.out) / kUcs4, p.out);
        if (written_end != p.out) after_written = p.in;
        p.out = written_end;
        if (result != kFailed && src_left != 0) return kNotAboutData;  // success takes everything
        const size_t non_id = result != kFailed ? result : failed_call_count(m, h);
        p.non_id += non_id;
        if (ignore && non_id != 0) p.dropped = true;
        if (result != kFailed) continue;
        // Internal UCS-4 output is checked for room before the input, as the
        // library's own loops do (a full step has not looked at, nor skipped,
        // what follows); UTF-8 output after it, as the library's chain of
        // its UTF-8 decoder and encoder finds an input error first.
        const bool no_room = static_cast<size_t>(outend - p.out) < kUcs4;
        if (d.output == Form::internal && no_room && (error == EILSEQ || error == EINVAL))
            return __GCONV_FULL_OUTPUT;
        if (error == E2BIG)
            return d.output == Form::bytes && !d.writes_johap92
                       ? when_full(m, h, ignore, p, inend, after_written)
                       : __GCONV_FULL_OUTPUT;
        switch (error) {
            case EILSEQ:  // illegal input, or in strict mode a character without a code
                if (!ignore) return __GCONV_ILLEGAL_INPUT;
                // The module left the input at the illegal sequence.
                p.in += illegal_unit;
                p.dropped = true;
                continue;
            case EINVAL: return __GCONV_INCOMPLETE_INPUT;
            default: return kNotAboutData;
        }
    }
    // Internal UCS-4 comes in whole characters; a tail of 1 to 3 bytes is
    // not one. It is left unconsumed, also when the caller asked to consume
    // incomplete input: the adapter keeps no state to put it in.
    return p.in == inend ? __GCONV_EMPTY_INPUT : __GCONV_INCOMPLETE_INPUT;
}

// Something dropped under //IGNORE makes an otherwise complete conversion
// report an illegal input, as the C library's own converters do; running
// out of room or input says more and wins.
int with_drops(int status, const Progress& p) {
    return status == __GCONV_EMPTY_INPUT && p.dropped ? __GCONV_ILLEGAL_INPUT : status;
}

// The last step: straight into the caller's buffer.
int convert_last(const Direction& d, const ModuleEntries& m, void* h, bool ignore, __gconv_step_data* data,
                 const unsigned char** inptrp, const unsigned char* inend, unsigned char** outp,
                 size_t* irreversible) {
    Progress p{*inptrp, *outp};
    const int status = with_drops(convert(d, m, h, ignore, p, inend, data->__outbufend), p);
    *inptrp = p.in;
    *outp = p.out;
    if (irreversible != nullptr) *irreversible += p.non_id;
    return status;
}

// A step that is not the last, as the library's own steps run: rounds into
// the step's buffer, each handed to the later steps; where they stop early,
// the round is converted again up to their stop, so that the input position
// matches what they took. This step's own drops and non-identical
// characters are not counted, as the library does not count a first step's.
int convert_first(const Direction& d, const ModuleEntries& m, void* h, bool ignore, __gconv_step_data* data,
                  LaterSteps& later, const unsigned char** inptrp, const unsigned char* inend,
                  size_t* irreversible) {
    const unsigned char* in = *inptrp;
    int status;
    do {
        Progress p{in, data->__outbuf};
        status = with_drops(convert(d, m, h, ignore, p, inend, data->__outbufend), p);
        if (p.out > data->__outbuf) {
            const unsigned char* taken = data->__outbuf;
            const int next = later.convert(data->__outbuf, p.out, &taken, irreversible);
            if (next != __GCONV_EMPTY_INPUT) {
                if (taken != p.out) {
                    Progress again{in, data->__outbuf};
                    convert(d, m, h, ignore, again, inend, taken);
                    p.in = again.in;
                }
                status = next;
            } else if (status == __GCONV_FULL_OUTPUT) {
                status = __GCONV_OK;  // the step buffer is free again: another round
            }
        }
        in = p.in;
    } while (status == __GCONV_OK);
    *inptrp = in;
    return status;
}

const Direction* direction_of(const struct __gconv_step* step) {
    for (const Direction& d : kDirections)
        if (std::strcmp(step->__from_name, d.from) == 0 && std::strcmp(step->__to_name, d.to) == 0) return &d;
    return nullptr;
}

}  // namespace

extern "C" ICV_EXPORT int gconv_init(struct __gconv_step* step) {
    const Direction* d = direction_of(step);
    if (d == nullptr || module(*d) == nullptr) {
        errno = EINVAL;  // the library reports a refused step by errno
        return __GCONV_NOCONV;
    }
    step->__min_needed_from = d->min_from;
    step->__max_needed_from = d->max_from;
    step->__min_needed_to = d->min_to;
    step->__max_needed_to = d->max_to;
    step->__stateful = 0;
    step->__data = const_cast<Direction*>(d);
    return __GCONV_OK;
}

extern "C" ICV_EXPORT int gconv(struct __gconv_step* step, struct __gconv_step_data* data,
                                const unsigned char** inptrp, const unsigned char* inend,
                                unsigned char** outbufstart, size_t* irreversible, int do_flush,
                                int consume_incomplete) {
    (void)consume_incomplete;
    const Direction* d = static_cast<const Direction*>(step->__data);
    if (d == nullptr) return kNotAboutData;
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    // Only the step to internal UCS-4 has later steps; it must find them
    // exactly where it expects them, else it refuses.
    LaterSteps later;
    if (!last && (d->output != Form::internal || !later.find(step, data))) return kNotAboutData;
    const ModuleEntries* m = module(*d);
    if (m == nullptr) return kNotAboutData;
    const int slot = behaviour_slot(data->__flags);
    void* h = handle_for(*d, *m, slot);
    if (h == nullptr) return kNotAboutData;
    const bool ignore = (slot & kIgnoreBit) != 0;

    unsigned char** outp = outbufstart != nullptr ? outbufstart : &data->__outbuf;
    // The module clears errno on every call; an iconv(3) caller's errno is
    // changed only by a failing call, and the C library sets that itself.
    const int caller_errno = errno;
    int status;
    if (do_flush != 0) {
        // A first step writes nothing to end its output: JOHAP92 has no shift state.
        status = flush(*m, h, do_flush, last ? outp : nullptr, data->__outbufend);
        if (!last && status == __GCONV_EMPTY_INPUT) status = later.flush(do_flush);
    } else {
        status = last ? convert_last(*d, *m, h, ignore, data, inptrp, inend, outp, irreversible)
                      : convert_first(*d, *m, h, ignore, data, later, inptrp, inend, irreversible);
        ++data->__invocation_counter;
    }
    errno = caller_errno;
    return status;
}

// A converter for the C library's own iconv (gconv) that writes JOHAP92 from
// the library's internal UCS-4 through the UCS-4BE to JOHAP92 module.
//
// The module does all the converting: this file only loads it, byte-swaps
// the input into the module's byte order and translates results and flags
// between the two interfaces.
//
// Where the module's handles live. gconv has no per-descriptor open or close
// hook, and a step (with its __data) is shared by every descriptor and
// thread, so nothing of one conversion may be kept there; the 8-byte
// __statep could hold a pointer, but nothing would ever free it at
// iconv_close. This adapter needs no per-descriptor state at all: between
// calls the module remembers only pending escape restoration and pending
// composition (neither of which the adapter switches on) and the UCS-4 byte
// order decision (always big-endian), and it clears its status, count and
// stop report at the start of every call. So any handle opened with the right behaviour
// flags serves any descriptor. Each thread keeps one handle per flag
// combination, opened on first use and closed when the thread ends: a handle
// is never used by two threads at once, nothing leaks, and the steady state
// allocates nothing per call.
//
// The module library is loaded once per process and never unloaded, and this
// library is linked with -z nodelete: the thread-local handles outlive any
// step, and their destructors must still find both libraries mapped.
//
// The C library mangles the pointers to the next step's function, so a step
// outside it cannot call them. JOHAP92 is only a target here (there is no
// step from JOHAP92), so the library always makes this the last step of a
// chain; any other placement is refused.
#include <dlfcn.h>
#include <gconv.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "generic_iconv/iconv_common_impl.h"
#include "generic_iconv/module_entry_points.h"
#include "modules/kernel_dispatch.h"
#include "modules/kernels/simd.h"

namespace {

constexpr char kModuleFile[] = "UCS-4BE%JOHAP92.so";
constexpr char kFromName[] = "INTERNAL";
constexpr char kToName[] = "JOHAP92//";

constexpr size_t kUcs4 = 4;
// One JOHAP92 character is at most 2 bytes; a transliteration may give up to
// 8 characters for one source character.
constexpr int kMaxBytesOut = 2 * 8;
// Characters byte-swapped per module call, from a buffer on the stack.
constexpr size_t kChunkChars = 1024;

constexpr size_t kFailed = static_cast<size_t>(-1);

using ModuleEntries = icv_module_entry_points;

ModuleEntries g_module;
std::once_flag g_module_once;

// The module sits next to this library (the build tree and the install both
// put it there), so the pair is found without any configuration.
std::string module_path() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_path), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    return dir + "/" + kModuleFile;
}

void load_module() {
    const std::string path = module_path();
    if (path.empty()) return;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) return;
    ModuleEntries m;
    if (icv_resolve_entry_points(
            lib, m, ICV_ENTRY_OPEN_ATTR | ICV_ENTRY_ICONV | ICV_ENTRY_CLOSE | ICV_ENTRY_ICONVCTL) != nullptr)
        return;
    g_module = m;
}

const ModuleEntries* module() {
    std::call_once(g_module_once, load_module);
    return g_module.iconv != nullptr ? &g_module : nullptr;  // set only once every entry point resolved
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

// Without //TRANSLIT or //IGNORE a character without an identical target is
// an error at its position, as in the C library's own converters: the module
// stops in front of it (BEH_STOP_NON_ID). //IGNORE has the module discard
// characters without an identical target.
// Illegal characters are skipped by gconv() rather than by the module's
// BEH_DISCARD_ILLEGAL, which drops them without a trace: the C library's
// convention needs to know that something was dropped. The output is the
// same either way. With //TRANSLIT as well, the module's own precedence
// holds: discarding wins.
int module_flags(int slot) {
    if (slot == 0) return BEH_STOP_NON_ID;
    int flags = 0;
    if ((slot & kTranslitBit) != 0) flags |= BEH_TRANSLIT;
    if ((slot & kIgnoreBit) != 0) flags |= BEH_DISCARD_NON_ID;
    return flags;
}

struct ThreadHandles {
    void* by_slot[kSlots] = {};

    ThreadHandles() = default;
    ThreadHandles(const ThreadHandles&) = delete;
    ThreadHandles& operator=(const ThreadHandles&) = delete;
    ~ThreadHandles() {
        for (void*& h : by_slot) {
            if (h != nullptr) g_module.close(h);
            h = nullptr;
        }
    }
};

thread_local ThreadHandles t_handles;

void* handle_for(const ModuleEntries& m, int slot) {
    void*& h = t_handles.by_slot[slot];
    if (h == nullptr) {
        void* opened = m.open_attr(module_flags(slot), nullptr);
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
    if (do_flush != 1 || *outp == nullptr) {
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

// Host-order UCS-4 to the module's big-endian UCS-4, from `i` on a word at a time.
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

void to_big_endian(const unsigned char* in, size_t chars, unsigned char* out) {
    chosen_kernel<to_big_endian_kernels>(in, chars, out);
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

// Converts whole characters until the input or the output room ends or an
// error stops it; returns the gconv status. Both positions move by exactly
// what the module consumed and wrote: each character is 4 bytes on both
// sides of the byte swap.
int convert(const ModuleEntries& m, void* h, int slot, Progress& p, const unsigned char* inend,
            const unsigned char* outend) {
    const bool ignore = (slot & kIgnoreBit) != 0;
    unsigned char chunk[kChunkChars * kUcs4];
    while (static_cast<size_t>(inend - p.in) >= kUcs4) {
        const size_t chars = std::min(static_cast<size_t>(inend - p.in) / kUcs4, kChunkChars);
        to_big_endian(p.in, chars, chunk);
        char* src = reinterpret_cast<char*>(chunk);
        size_t src_left = chars * kUcs4;
        char* dst = reinterpret_cast<char*>(p.out);
        size_t room = static_cast<size_t>(outend - p.out);
        const size_t result = m.iconv(h, &src, &src_left, &dst, &room);
        const int error = errno;
        p.in += chars * kUcs4 - src_left;
        p.out = reinterpret_cast<unsigned char*>(dst);
        if (result != kFailed && src_left != 0) return kNotAboutData;  // success takes everything
        const size_t non_id = result != kFailed ? result : failed_call_count(m, h);
        p.non_id += non_id;
        if (ignore && non_id != 0) p.dropped = true;
        if (result != kFailed) continue;
        switch (error) {
            case E2BIG: return __GCONV_FULL_OUTPUT;
            case EILSEQ:  // illegal input, or in strict mode a character without a code
                if (!ignore) return __GCONV_ILLEGAL_INPUT;
                // The module left the input at the illegal character.
                p.in += kUcs4;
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

}  // namespace

extern "C" ICV_EXPORT int gconv_init(struct __gconv_step* step) {
    if (std::strcmp(step->__from_name, kFromName) != 0 || std::strcmp(step->__to_name, kToName) != 0)
        return __GCONV_NOCONV;
    if (module() == nullptr) return __GCONV_NOCONV;
    step->__min_needed_from = static_cast<int>(kUcs4);
    step->__max_needed_from = static_cast<int>(kUcs4);
    step->__min_needed_to = 1;
    step->__max_needed_to = kMaxBytesOut;
    step->__stateful = 0;
    step->__data = nullptr;
    return __GCONV_OK;
}

extern "C" ICV_EXPORT int gconv(struct __gconv_step* step, struct __gconv_step_data* data,
                                const unsigned char** inptrp, const unsigned char* inend,
                                unsigned char** outbufstart, size_t* irreversible, int do_flush,
                                int consume_incomplete) {
    (void)step;
    (void)consume_incomplete;
    if ((data->__flags & __GCONV_IS_LAST) == 0) return kNotAboutData;
    const ModuleEntries* m = module();
    if (m == nullptr) return kNotAboutData;
    void* h = handle_for(*m, behaviour_slot(data->__flags));
    if (h == nullptr) return kNotAboutData;

    unsigned char** outp = outbufstart != nullptr ? outbufstart : &data->__outbuf;
    // The module clears errno on every call; an iconv(3) caller's errno is
    // changed only by a failing call, and the C library sets that itself.
    const int caller_errno = errno;
    int status;
    if (do_flush != 0) {
        status = flush(*m, h, do_flush, outp, data->__outbufend);
    } else {
        Progress p{*inptrp, *outp};
        status = convert(*m, h, behaviour_slot(data->__flags), p, inend, data->__outbufend);
        // Something dropped under //IGNORE makes an otherwise complete call
        // report an illegal input, as the C library's own converters do.
        if (status == __GCONV_EMPTY_INPUT && p.dropped) status = __GCONV_ILLEGAL_INPUT;
        *inptrp = p.in;
        *outp = p.out;
        if (irreversible != nullptr) *irreversible += p.non_id;
        ++data->__invocation_counter;
    }
    errno = caller_errno;
    return status;
}

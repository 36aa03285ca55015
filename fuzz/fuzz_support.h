// Pieces shared by the fuzz harnesses: the checks, buffers that end at an
// inaccessible page, and the compact text format the inputs are written in.
//
// The harnesses are plain functions so that the same checks run under
// libFuzzer (clang builds) and in the regression replay test (every build).
#ifndef ICV_FUZZ_SUPPORT_H
#define ICV_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "encodings/JOHAP92.h"

namespace icvfuzz {

// A broken property ends the process: libFuzzer records the input, the replay
// test fails.
[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define ICVF_CHECK(cond) ((cond) ? (void)0 : ::icvfuzz::check_failed(#cond, __FILE__, __LINE__))

// Bytes whose last usable byte lies just before a PROT_NONE page, with a
// canary in front of the region handed out: a read or write past the end
// faults at once, a write in front of the start shows in the canary.
class GuardedBuffer {
   public:
    static constexpr size_t kCanary = 64;
    static constexpr unsigned char kCanaryByte = 0xA5;

    explicit GuardedBuffer(size_t capacity) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + kCanary + page_ - 1) / page_ * page_;
        void* p = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) check_failed("mmap of a guarded buffer", __FILE__, __LINE__);
        base_ = static_cast<unsigned char*>(p);
        if (mprotect(base_ + usable_, page_, PROT_NONE) != 0)
            check_failed("mprotect of the guard page", __FILE__, __LINE__);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() { munmap(base_, usable_ + page_); }

    size_t capacity() const { return usable_ - kCanary; }

    // `n` bytes that end at the guard page, the canary laid just in front.
    unsigned char* tail(size_t n) {
        if (n > capacity()) check_failed("guarded buffer too small", __FILE__, __LINE__);
        unsigned char* start = base_ + usable_ - n;
        std::memset(start - kCanary, kCanaryByte, kCanary);
        return start;
    }

    // The canary in front of a region that tail() handed out is untouched.
    static bool canary_intact(const unsigned char* start) {
        for (size_t i = 1; i <= kCanary; ++i)
            if (start[-static_cast<ptrdiff_t>(i)] != kCanaryByte) return false;
        return true;
    }

   private:
    unsigned char* base_ = nullptr;
    size_t usable_ = 0;
    size_t page_ = 0;
};

// The bytes of a fuzz input that a harness reads; the rest is ignored.
inline constexpr size_t kMaxInput = 1 << 16;
// Text is at most 24 bytes a token byte (an escape token).
inline constexpr size_t kMaxText = 24 * kMaxInput;
inline constexpr size_t kFailed = static_cast<size_t>(-1);

// `len` bytes of `text` copied to the end of the process's guarded input
// buffer, where a call that reads past them faults.
inline unsigned char* guarded_input(const char* text, size_t len) {
    static GuardedBuffer area(kMaxText);
    unsigned char* in = area.tail(len);
    if (len != 0) std::memcpy(in, text, len);
    return in;
}

inline void append_ucs4be(std::string& text, uint32_t v) {
    text.push_back(static_cast<char>(v >> 24));
    text.push_back(static_cast<char>(v >> 16));
    text.push_back(static_cast<char>(v >> 8));
    text.push_back(static_cast<char>(v));
}

inline uint32_t load_be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// What the UCS-4 reader rejects.
inline bool illegal_ucs4(uint32_t v) {
    return v == 0xFFFE || v == 0xFFFF || v > 0x7FFFFFFF || (v >= 0xD800 && v <= 0xDFFF);
}

// Reads a fuzz input front to back; bytes past its end read as 0.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool done() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t be16() {
        const uint32_t hi = byte();
        return hi << 8 | byte();
    }
    uint32_t be32() {
        const uint32_t hi = be16();
        return hi << 16 | be16();
    }
};

// A reader over the first kMaxInput bytes of a harness's input.
inline Reader read_input(const uint8_t* data, size_t size) {
    return {data, size < kMaxInput ? size : kMaxInput};
}

// Values the tokens 0x90.. stand for: the edges of the repertoire and of its
// rules, characters that differ between Johab tables, and characters that the
// transliteration plug-in knows.
inline constexpr uint32_t kInterestingValues[] = {
    0x005C, 0x007F, 0x0080, 0x00A0, 0x00A1, 0x00A9, 0x00AD, 0x00AE, 0x00B7, 0x00C5, 0x00E9,  0x0301,
    0x02DC, 0x2013, 0x2015, 0x20A9, 0x20AC, 0x223C, 0x25C9, 0x3000, 0x30FB, 0x3131, 0x3163,  0x3164,
    0x318E, 0x3400, 0x3D2D, 0x3D2E, 0x4F3D, 0xABFF, 0xAC00, 0xD7A3, 0xD7A4, 0xF700, 0xF74D,  0xF74E,
    0xF7BB, 0xF7BC, 0xF8FF, 0xF900, 0xFA0B, 0xFF3C, 0xFF5E, 0xFFE3, 0xFFE6, 0xFFE7, 0x10000, 0x7FFFFFFF,
};

// Decodes `n` token bytes into UCS-4BE text. A token below 0x80 is that
// ASCII character, so plain text reads as itself; the others pick values by
// kind, so that short inputs reach every rule of the mapping:
//   80 hh ll    the BMP value hhll          81 b0..b3  the 32-bit value as given
//   82 nn nn    a Hangul syllable           83 nn nn   a key of the forward table
//   84 byte-order mark   85 n  a surrogate  86 n  U+FFFE or U+FFFF   87 NUL
//   88 n  U+F700 + n     89 nn nn  from U+3400 on
//   8A b  one raw byte (the text loses its 4-byte rhythm)
//   8B n  above the BMP  8C b  "IL--" and b in hex   8D b  "NI--" and b in hex
//   8E n  above U+7FFFFFFF                           8F U+00E9
//   90.. a value of kInterestingValues
// `table_key` maps an index to a key of the forward table.
template <class TableKey>
std::string decode_text(Reader& r, size_t n, TableKey table_key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    const size_t end = r.pos + n < r.size ? r.pos + n : r.size;
    while (r.pos < end) {
        const uint8_t t = r.byte();
        if (t < 0x80) {
            append_ucs4be(text, t);
            continue;
        }
        switch (t) {
            case 0x80: append_ucs4be(text, r.be16()); break;
            case 0x81: append_ucs4be(text, r.be32()); break;
            case 0x82: append_ucs4be(text, 0xAC00 + r.be16() % 11172); break;
            case 0x83: append_ucs4be(text, table_key(r.be16())); break;
            case 0x84: append_ucs4be(text, 0xFEFF); break;
            case 0x85: append_ucs4be(text, 0xD800 + uint32_t{r.byte()} * 8); break;
            case 0x86: append_ucs4be(text, 0xFFFE + (r.byte() & 1u)); break;
            case 0x87: append_ucs4be(text, 0); break;
            case 0x88: append_ucs4be(text, 0xF700 + uint32_t{r.byte()}); break;
            case 0x89: append_ucs4be(text, 0x3400 + r.be16() % 0x940); break;
            case 0x8A: text.push_back(static_cast<char>(r.byte())); break;
            case 0x8B: append_ucs4be(text, 0x10000 + (uint32_t{r.byte()} << 8)); break;
            case 0x8C:
            case 0x8D: {
                const uint8_t b = r.byte();
                for (char c : std::string(t == 0x8C ? "IL--" : "NI--"))
                    append_ucs4be(text, static_cast<uint32_t>(c));
                append_ucs4be(text, static_cast<uint32_t>(kHex[b >> 4]));
                append_ucs4be(text, static_cast<uint32_t>(kHex[b & 15]));
                break;
            }
            case 0x8E: append_ucs4be(text, 0x80000000u | r.byte()); break;
            case 0x8F: append_ucs4be(text, 0xE9); break;
            default:
                append_ucs4be(text, kInterestingValues[(t - 0x90u) % std::size(kInterestingValues)]);
                break;
        }
    }
    return text;
}

// A key of the JOHAP92 forward table, for decode_text.
inline uint32_t johap92_table_key(uint32_t index) {
    return utf2njh_tbl[index % JOHAP92_UTF2NJH_COUNT].key;
}

// Every kernel of a list on the same input, the first being the reference:
// each writes into the tail of `area` (room bytes, filled with a pattern first),
// may write nothing past the bytes it reports, and must report and write what
// the reference does. `run(kernel, out)` calls one kernel and checks its
// input count; `written(result)` is the output byte count of a result.
template <class Kernels, class Run, class Written>
void check_kernels_agree(const Kernels& kernels, GuardedBuffer& area, size_t room, Run run, Written written) {
    using Result = decltype(run(kernels[0], nullptr));
    std::vector<unsigned char> want;
    Result want_result{};
    for (size_t k = 0; k < kernels.size(); ++k) {
        unsigned char* out = area.tail(room);
        for (size_t i = 0; i < room; ++i) out[i] = static_cast<unsigned char>(0x5A ^ i);
        const Result result = run(kernels[k], out);
        const size_t bytes = written(result);
        ICVF_CHECK(bytes <= room);
        ICVF_CHECK(GuardedBuffer::canary_intact(out));
        for (size_t i = bytes; i < room; ++i) ICVF_CHECK(out[i] == static_cast<unsigned char>(0x5A ^ i));
        if (k == 0) {
            want_result = result;
            want.assign(out, out + bytes);
            continue;
        }
        ICVF_CHECK(result == want_result);
        ICVF_CHECK(std::vector<unsigned char>(out, out + bytes) == want);
    }
}

}  // namespace icvfuzz

#endif

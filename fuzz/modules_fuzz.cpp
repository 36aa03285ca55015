// Every module file, loaded as the framework loads it, on raw source bytes.
// Input layout:
//   1 byte    the module (by its line in modules/MODULES, modulo their number)
//   4 bytes   behaviour flags at open (big-endian)
//   1 byte    output room - 1 for the pieces, bit 7 of the next byte: string mode
//   2 bytes   n, then n bytes of source text
//   the rest  the lengths of the pieces
//
// Checks: every call leaves consistent positions, touches nothing outside its
// buffers and fails only as its input allows; the module's bound loop gives
// what the generic loop gives; converting in pieces gives what one call gives.
#include <dlfcn.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "fuzz/fuzz_support.h"
#include "fuzz/harnesses.h"
#include "generic_iconv/iconv_common_impl.h"
#include "generic_iconv/module_entry_points.h"
#include "module_list.h"

#ifndef ICV_FUZZ_MODULE_FILES_DIR
#error "ICV_FUZZ_MODULE_FILES_DIR must name the folder of the module files"
#endif

namespace icvfuzz {
namespace {

constexpr size_t kModules = std::size(icv::kModuleList);
// One source byte becomes at most one 6-character escape of 4-byte characters.
constexpr size_t kBytesPerSourceByte = 24;
constexpr size_t kMaxRoom = 4096;
// The longest character of any source: an incomplete one is shorter.
constexpr size_t kLongestChar = 4;
constexpr uint32_t kIllegalHandled = BEH_DISCARD_ILLEGAL | BEH_REPLACE_INVALID | BEH_HEX_ILLEGAL;

using LoadedModule = icv_module_entry_points;
using GenericFn = decltype(LoadedModule::generic_iconv);

const LoadedModule& module(size_t which) {
    static LoadedModule loaded[kModules];
    LoadedModule& m = loaded[which];
    if (m.iconv != nullptr) return m;
    const std::string path = std::string(ICV_FUZZ_MODULE_FILES_DIR) + "/" + icv::kModuleList[which].file;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) check_failed(dlerror(), __FILE__, __LINE__);
    constexpr unsigned kUsed =
        ICV_ENTRY_OPEN_ATTR | ICV_ENTRY_ICONV | ICV_ENTRY_GENERIC_ICONV | ICV_ENTRY_CLOSE;
    if (const char* missing = icv_resolve_entry_points(h, m, kUsed))
        check_failed(missing, __FILE__, __LINE__);
    return m;
}

GuardedBuffer& output_area() {
    static GuardedBuffer buffer(kBytesPerSourceByte * (1 << 16) + 64);
    return buffer;
}

struct Call {
    size_t result;
    int error;
    size_t consumed;
    std::string output;
};

// `fn` is _icv_iconv, or _generic_iconv on the same kind of state.
template <class Fn>
Call call(Fn fn, void* cd, const std::string& text, size_t pos, size_t len, size_t room, uint32_t flags,
          bool string_mode = false) {
    unsigned char* in = guarded_input(text.data() + pos, len);
    unsigned char* ob = output_area().tail(room);
    char* ip = reinterpret_cast<char*>(in);
    size_t in_left = len;
    char* op = reinterpret_cast<char*>(ob);
    size_t out_left = room;
    errno = EBADMSG;
    size_t r;
    if constexpr (std::is_same_v<Fn, GenericFn>)
        r = fn(static_cast<conv_state*>(cd), &ip, &in_left, &op, &out_left);
    else
        r = fn(cd, &ip, &in_left, &op, &out_left);
    const int e = errno;
    ICVF_CHECK(in_left <= len && out_left <= room);
    const size_t consumed = len - in_left;
    const size_t written = room - out_left;
    ICVF_CHECK(ip == reinterpret_cast<char*>(in) + consumed);
    ICVF_CHECK(op == reinterpret_cast<char*>(ob) + written);
    ICVF_CHECK(GuardedBuffer::canary_intact(ob));
    if (r != kFailed) {
        // Success takes all the input, or in string mode stops at a NUL.
        ICVF_CHECK(e == 0);
        ICVF_CHECK(in_left == 0 || (string_mode && (flags & BEH_SKIP_NUL) == 0 && in[consumed] == 0));
    } else if (e == EINVAL) {
        ICVF_CHECK(in_left >= 1 && in_left < kLongestChar);
    } else if (e == EILSEQ) {
        // Illegal input, or under BEH_STOP_NON_ID a character without a code.
        const bool non_identical = static_cast<conv_state*>(cd)->stop_reason == STOP_NON_IDENTICAL;
        ICVF_CHECK(non_identical ? (flags & BEH_STOP_NON_ID) != 0 : (flags & kIllegalHandled) == 0);
    } else {
        ICVF_CHECK(e == E2BIG && in_left != 0);
    }
    return {r, r == kFailed ? e : 0, consumed, std::string(reinterpret_cast<const char*>(ob), written)};
}

// Flushes with growing room; returns whether it ended well.
bool flush(const LoadedModule& m, void* cd, size_t room, std::string& out) {
    for (;;) {
        unsigned char* ob = output_area().tail(room);
        char* op = reinterpret_cast<char*>(ob);
        size_t out_left = room;
        const size_t r = m.iconv(cd, nullptr, nullptr, &op, &out_left);
        ICVF_CHECK(GuardedBuffer::canary_intact(ob));
        out.append(reinterpret_cast<const char*>(ob), room - out_left);
        if (r != kFailed) return true;
        if (errno != E2BIG || (room *= 2) > kMaxRoom) return false;
    }
}

}  // namespace

int modules_one(const uint8_t* data, size_t size) {
    Reader r = read_input(data, size);
    const size_t which = r.byte() % kModules;
    const uint32_t flags = r.be32();
    const size_t tight_room = 1 + r.byte();
    const bool string_mode = r.byte() & 0x80;
    size_t n = r.be16();
    if (n > r.size - r.pos) n = r.size - r.pos;
    const std::string text(reinterpret_cast<const char*>(r.data + r.pos), n);
    r.pos += n;
    const LoadedModule& m = module(which);
    const size_t room = kBytesPerSourceByte * text.size() + 64;

    // One call, bound loop and generic loop on states alike.
    Call whole[2];
    for (int k = 0; k < 2; ++k) {
        void* cd = m.open_attr(static_cast<int>(flags), nullptr);
        ICVF_CHECK(cd != ICV_INVALID_HANDLE);
        static_cast<conv_state*>(cd)->via_iconvstr = string_mode;
        whole[k] = k == 0 ? call(m.iconv, cd, text, 0, text.size(), room, flags, string_mode)
                          : call(m.generic_iconv, cd, text, 0, text.size(), room, flags, string_mode);
        m.close(cd);
    }
    ICVF_CHECK(whole[0].result == whole[1].result && whole[0].error == whole[1].error);
    ICVF_CHECK(whole[0].consumed == whole[1].consumed && whole[0].output == whole[1].output);
    if (string_mode || whole[0].result == kFailed) return 0;

    // The same text in pieces against one call and a flush.
    void* cd = m.open_attr(static_cast<int>(flags), nullptr);
    std::string whole_and_flush = call(m.iconv, cd, text, 0, text.size(), room, flags).output;
    const bool flushed = flush(m, cd, kMaxRoom, whole_and_flush);
    m.close(cd);
    if (!flushed) return 0;

    cd = m.open_attr(static_cast<int>(flags), nullptr);
    std::string pieces;
    std::string carry;
    size_t pos = 0;
    size_t piece_room = tight_room;
    bool ok = true;
    while (ok && (pos < text.size() || !carry.empty())) {
        size_t len = r.done() ? text.size() - pos : r.byte();
        if (len > text.size() - pos) len = text.size() - pos;
        carry += text.substr(pos, len);
        pos += len;
        const bool last = pos == text.size();
        while (!carry.empty()) {
            const Call c = call(m.iconv, cd, carry, 0, carry.size(), piece_room, flags);
            pieces += c.output;
            carry.erase(0, c.consumed);
            if (c.result != kFailed) break;
            if (c.error == EINVAL && !last) break;  // wait for the rest of the character
            if (c.error != E2BIG) {
                ok = false;
                break;
            }
            if (c.consumed == 0 && c.output.empty() && (piece_room *= 2) > kMaxRoom) {
                ok = false;
                break;
            }
        }
        if (last && !carry.empty()) ok = false;
    }
    ICVF_CHECK(ok);  // one call succeeded, so every piece must
    ICVF_CHECK(flush(m, cd, tight_room, pieces));
    m.close(cd);
    ICVF_CHECK(pieces == whole_and_flush);
    return 0;
}

}  // namespace icvfuzz

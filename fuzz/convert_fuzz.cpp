// The conversion call under fuzzed flags, output rooms, pieces and orders of
// calls. Input layout:
//   4 bytes   behaviour flags at open (big-endian)
//   1 byte    output room - 1
//   2 bytes   n, the length of the text tokens (fuzz_support.h), then n bytes
//   the rest  operations (below), also read as the pieces of the second run
//
// Run 1 applies the operations to one state and checks every call. Run 2
// converts the text in pieces, as an iconv caller would, and compares the
// result with one call over the whole text.
#include <cerrno>
#include <string>

#include "encodings/JOHAP92.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/harnesses.h"
#include "generic_iconv/iconv_common_impl.h"

namespace icvfuzz {
namespace {

// Output is at most 6 bytes a text byte (a 4-byte character written as a
// 24-byte escape).
constexpr size_t kMaxOutput = 6 * kMaxText + 64;
// The widest thing one step writes: the escape of a 4-byte character.
constexpr size_t kWidestUnit = 24;
// Rooms that are too small for the next unit are doubled up to this.
constexpr size_t kMaxRoom = 4096;
constexpr uint32_t kIllegalHandled = BEH_DISCARD_ILLEGAL | BEH_REPLACE_INVALID | BEH_HEX_ILLEGAL;

GuardedBuffer& output_area() {
    static GuardedBuffer buffer(kMaxOutput);
    return buffer;
}

struct Call {
    size_t result;
    int error;
    size_t consumed;
    size_t written;
};

// One conversion call over text[pos, pos + len) with `room` bytes of output,
// and the checks that every such call must pass.
Call convert_call(void* cd, const std::string& text, size_t pos, size_t len, size_t room, uint32_t flags,
                  std::string& out) {
    unsigned char* in = guarded_input(text.data() + pos, len);
    unsigned char* ob = output_area().tail(room);
    char* ip = reinterpret_cast<char*>(in);
    size_t in_left = len;
    char* op = reinterpret_cast<char*>(ob);
    size_t out_left = room;
    errno = EBADMSG;  // a call clears errno at its start
    const size_t r = _icv_iconv(cd, &ip, &in_left, &op, &out_left);
    const int e = errno;

    ICVF_CHECK(in_left <= len);
    ICVF_CHECK(out_left <= room);
    const size_t consumed = len - in_left;
    const size_t written = room - out_left;
    ICVF_CHECK(ip == reinterpret_cast<char*>(in) + consumed);
    ICVF_CHECK(op == reinterpret_cast<char*>(ob) + written);
    ICVF_CHECK(GuardedBuffer::canary_intact(ob));
    if (r != kFailed) {
        ICVF_CHECK(e == 0);
        ICVF_CHECK(in_left == 0);       // success means all input was taken
        ICVF_CHECK(r <= consumed / 4);  // at most one count per character
    } else if (e == EINVAL) {
        ICVF_CHECK(in_left >= 1 && in_left <= 3);  // only a cut character is incomplete
    } else if (e == EILSEQ && static_cast<conv_state*>(cd)->stop_reason == STOP_NON_IDENTICAL) {
        ICVF_CHECK((flags & BEH_STOP_NON_ID) != 0 && (flags & (BEH_DISCARD_NON_ID | BEH_HEX_NON_ID)) == 0);
        ICVF_CHECK(in_left >= 4 && !illegal_ucs4(load_be32(in + consumed)));
    } else if (e == EILSEQ) {
        ICVF_CHECK((flags & kIllegalHandled) == 0);
        ICVF_CHECK(in_left >= 4 && illegal_ucs4(load_be32(in + consumed)));
    } else {
        ICVF_CHECK(e == E2BIG);
        ICVF_CHECK(in_left != 0);
        ICVF_CHECK(out_left < kWidestUnit);  // anything that fits is written
    }
    out.append(reinterpret_cast<const char*>(ob), written);
    return {r, r == kFailed ? e : 0, consumed, written};
}

// A flush: null input, an output buffer of `room` bytes. `variant` picks a
// null input pointer or an input pointer that points to null.
Call flush_call(void* cd, size_t room, unsigned variant, std::string& out) {
    unsigned char* ob = output_area().tail(room);
    char* op = reinterpret_cast<char*>(ob);
    size_t out_left = room;
    char* null_input = nullptr;
    size_t ignored = 7;
    const size_t r =
        _icv_iconv(cd, variant & 1 ? &null_input : nullptr, variant & 2 ? &ignored : nullptr, &op, &out_left);
    const int e = errno;
    ICVF_CHECK(out_left <= room);
    const size_t written = room - out_left;
    ICVF_CHECK(op == reinterpret_cast<char*>(ob) + written);
    ICVF_CHECK(GuardedBuffer::canary_intact(ob));
    if (r == kFailed) {
        ICVF_CHECK(e == E2BIG);
        ICVF_CHECK(written == 0);  // what did not fit stays pending, none of it written
        ICVF_CHECK(out_left < kWidestUnit);
    } else {
        ICVF_CHECK(r == 0);
    }
    out.append(reinterpret_cast<const char*>(ob), written);
    return {r, r == kFailed ? e : 0, 0, written};
}

// Flushes until everything pending is out; the second flush writes nothing.
void flush_all(void* cd, size_t room, std::string& out) {
    for (;;) {
        const Call c = flush_call(cd, room, 0, out);
        if (c.result != kFailed) break;
        room *= 2;
        ICVF_CHECK(room <= kMaxRoom);
    }
    ICVF_CHECK(flush_call(cd, room, 3, out).written == 0);
}

// Converts text[pos, end) the way an iconv caller does: after E2BIG it makes
// room and calls again. Ends at the end, at a cut character (EINVAL) or at an
// illegal one (EILSEQ); returns 0 or that errno.
int drive(void* cd, const std::string& text, size_t& pos, size_t end, size_t& room, uint32_t flags,
          std::string& out, bool& all_succeeded, size_t& count) {
    for (;;) {
        const Call c = convert_call(cd, text, pos, end - pos, room, flags, out);
        pos += c.consumed;
        if (c.result != kFailed) {
            count += c.result;
            return 0;
        }
        all_succeeded = false;
        if (c.error != E2BIG) return c.error;
        if (c.consumed == 0 && c.written == 0) {
            room *= 2;  // the next unit is wider than the room: a caller would give more
            ICVF_CHECK(room <= kMaxRoom);
        }
    }
}

void check_queries(void* cd, uint32_t flags, uint8_t seed) {
    int v = -7;
    ICVF_CHECK(_icv_iconvctl(cd, CTL_GET_BEHAVIOR, &v) == 0 && static_cast<uint32_t>(v) == flags);
    ICVF_CHECK(_icv_iconvctl(cd, CTL_GET_DISCARD, &v) == 0 &&
               v == ((flags & (BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID)) != 0));
    ICVF_CHECK(_icv_iconvctl(cd, CTL_GET_TRANSLIT, &v) == 0 && v == ((flags & BEH_TRANSLIT) != 0));
    ICVF_CHECK(_icv_iconvctl(cd, CTL_GET_INFO, &v) == 0 && v == 0);
    for (const int report : {CTL_GET_STOP_REASON, CTL_GET_STOP_LENGTH, CTL_GET_NON_ID_COUNT})
        ICVF_CHECK(_icv_iconvctl(cd, report, &v) == 0);
    // Codes outside 1..7 and the stop report's are refused and leave the int alone.
    int refused = seed == 0 ? 0 : seed & 1 ? -static_cast<int>(seed) : 7 + seed;
    if (refused >= CTL_GET_STOP_REASON && refused <= CTL_GET_NON_ID_COUNT) refused = CTL_GET_NON_ID_COUNT + 1;
    v = 4242;
    errno = 0;
    ICVF_CHECK(_icv_iconvctl(cd, refused, &v) == -1 && errno == ENOTSUP && v == 4242);
}

// Run 1: the operations, in order, on one state.
//   op & 7 == 0  convert the next (byte) bytes of text      1  the next 4 * (byte) bytes
//             2  plain reset ((op >> 3) picks the null pointers)
//             3  flush       4  CTL_SET_BEHAVIOR (4 bytes)   5  CTL_SET_DISCARD / _TRANSLIT (byte)
//             6  new output room (byte, and a second when op & 8)   7  queries
// Whatever text is left is then converted, and the state flushed and closed.
void run_operations(uint32_t flags, size_t room, const std::string& text, Reader ops) {
    int reserved = 0;
    void* cd = _icv_open_attr(static_cast<int>(flags), flags & 0x10 ? &reserved : nullptr);
    ICVF_CHECK(cd != ICV_INVALID_HANDLE);
    uint32_t current = flags;
    size_t pos = 0;
    std::string out;
    for (int steps = 0; !ops.done() && steps < 512; ++steps) {
        const uint8_t op = ops.byte();
        switch (op & 7) {
            case 0:
            case 1: {
                size_t len = ops.byte();
                if (op & 1) len *= 4;
                if (len > text.size() - pos) len = text.size() - pos;
                pos += convert_call(cd, text, pos, len, room, current, out).consumed;
                break;
            }
            case 2: {
                char* null_output = nullptr;
                size_t ignored = 0;
                const unsigned variant = op >> 3;
                const size_t r =
                    _icv_iconv(cd, nullptr, variant & 1 ? &ignored : nullptr,
                               variant & 2 ? &null_output : nullptr, variant & 4 ? &ignored : nullptr);
                ICVF_CHECK(r == 0);
                break;
            }
            case 3: flush_call(cd, room, op >> 3, out); break;
            case 4: {
                int v = static_cast<int>(ops.be32());
                ICVF_CHECK(_icv_iconvctl(cd, CTL_SET_BEHAVIOR, &v) == 0);
                current = static_cast<uint32_t>(v);
                break;
            }
            case 5: {
                int v = static_cast<int8_t>(ops.byte());
                const bool translit = op & 8;
                ICVF_CHECK(_icv_iconvctl(cd, translit ? CTL_SET_TRANSLIT : CTL_SET_DISCARD, &v) == 0);
                const uint32_t bits =
                    translit ? uint32_t{BEH_TRANSLIT} : uint32_t{BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID};
                current = v != 0 ? current | bits : current & ~bits;
                break;
            }
            case 6:
                room = 1 + size_t{ops.byte()};
                if (op & 8) room += 256 * size_t{ops.byte()};
                break;
            case 7: check_queries(cd, current, ops.byte()); break;
        }
    }
    bool all_succeeded = true;
    size_t count = 0;
    drive(cd, text, pos, text.size(), room, current, out, all_succeeded, count);
    flush_all(cd, room, out);
    _icv_close(cd);
}

// Run 2: pieces against one call. Each piece is (length byte, room byte) from
// `pieces`; a character cut at a piece's end is carried into the next piece.
void run_pieces(uint32_t flags, const std::string& text, Reader pieces) {
    std::string whole;
    void* cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    ICVF_CHECK(cd != ICV_INVALID_HANDLE);
    const Call one = convert_call(cd, text, 0, text.size(), 6 * text.size() + 64, flags, whole);
    ICVF_CHECK(one.error != E2BIG);
    flush_all(cd, 64, whole);
    _icv_close(cd);

    std::string pieced;
    cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    ICVF_CHECK(cd != ICV_INVALID_HANDLE);
    size_t pos = 0, boundary = 0, count = 0;
    bool all_succeeded = true;
    int error = 0;
    for (;;) {
        size_t room = 1;
        if (pieces.done()) {
            boundary = text.size();
            room = 64;
        } else {
            const size_t len = pieces.byte();
            room += pieces.byte();
            boundary = boundary + len < text.size() ? boundary + len : text.size();
        }
        error = drive(cd, text, pos, boundary, room, flags, pieced, all_succeeded, count);
        if (error == EILSEQ) break;
        if (boundary == text.size()) break;
        error = 0;  // a cut character: its rest comes with the next piece
    }
    flush_all(cd, 64, pieced);
    _icv_close(cd);

    ICVF_CHECK(error == one.error);
    ICVF_CHECK(pos == one.consumed);
    ICVF_CHECK(pieced == whole);
    if (all_succeeded) ICVF_CHECK(count == one.result);
}

}  // namespace

int convert_one(const uint8_t* data, size_t size) {
    Reader r = read_input(data, size);
    const uint32_t flags = r.be32();
    const size_t room = 1 + size_t{r.byte()};
    const size_t text_len = r.be16();
    const std::string text = decode_text(r, text_len, johap92_table_key);
    const Reader ops{r.data + r.pos, r.pos < r.size ? r.size - r.pos : 0};
    run_operations(flags, room, text, ops);
    run_pieces(flags, text, ops);
    return 0;
}

}  // namespace icvfuzz

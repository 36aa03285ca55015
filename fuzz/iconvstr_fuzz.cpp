// The one-shot string conversion under fuzzed flags and output rooms, against
// the same conversion made through an opened state. Input layout:
//   4 bytes   flags (big-endian), passed unmasked
//   2 bytes   output room
//   the rest  text tokens (fuzz_support.h)
#include <cerrno>
#include <string>

#include "encodings/JOHAP92.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/harnesses.h"
#include "generic_iconv/iconv_common_impl.h"

namespace icvfuzz {
namespace {

constexpr size_t kMaxRoom = 0xFFFF;

GuardedBuffer& output_area() {
    static GuardedBuffer buffer(kMaxRoom);
    return buffer;
}

struct Outcome {
    size_t result;
    int error;
    size_t in_left;
    size_t out_left;
    std::string output;
};

// The string conversion as an opened state gives it: string mode, convert,
// flush unless the output ran out, close.
Outcome through_state(const std::string& text, size_t room, int flags) {
    std::string buffer(room, '\0');
    Outcome o{0, 0, text.size(), room, {}};
    void* cd = _icv_open_attr(flags & (BEH_SKIP_NUL | BEH_REPLACE_INVALID), nullptr);
    ICVF_CHECK(cd != ICV_INVALID_HANDLE);
    static_cast<conv_state*>(cd)->via_iconvstr = 1;
    std::string in_copy = text;
    char* ip = in_copy.data();
    char* op = buffer.data();
    o.result = _icv_iconv(cd, &ip, &o.in_left, &op, &o.out_left);
    o.error = o.result == kFailed ? errno : 0;
    const int status = static_cast<conv_state*>(cd)->status;
    if (status == 0 || status == EILSEQ || status == EINVAL) {
        const size_t flushed = _icv_iconv(cd, nullptr, nullptr, &op, &o.out_left);
        if (status == 0 && flushed == kFailed) {
            o.result = kFailed;
            o.error = errno;
        }
    }
    _icv_close(cd);
    o.output = buffer.substr(0, room - o.out_left);
    return o;
}

Outcome one_shot(const std::string& text, size_t room, int flags) {
    unsigned char* in = guarded_input(text.data(), text.size());
    unsigned char* ob = output_area().tail(room);
    Outcome o{0, 0, text.size(), room, {}};
    errno = EBADMSG;
    o.result = _icv_iconvstr(reinterpret_cast<char*>(in), &o.in_left, reinterpret_cast<char*>(ob),
                             &o.out_left, flags);
    o.error = o.result == kFailed ? errno : 0;
    if (o.result != kFailed) ICVF_CHECK(errno == 0);
    ICVF_CHECK(GuardedBuffer::canary_intact(ob));
    ICVF_CHECK(o.in_left <= text.size() && o.out_left <= room);
    // The input is read, never written.
    ICVF_CHECK(text.empty() || std::memcmp(in, text.data(), text.size()) == 0);
    o.output.assign(reinterpret_cast<const char*>(ob), room - o.out_left);
    return o;
}

// What every outcome must say about where the conversion stopped.
void check_stop(const std::string& text, const Outcome& o, int flags) {
    const size_t consumed = text.size() - o.in_left;
    const auto* rest = reinterpret_cast<const unsigned char*>(text.data()) + consumed;
    if (o.result != kFailed) {
        // Done, or stopped in front of a NUL that is not to be skipped.
        if (o.in_left != 0) {
            ICVF_CHECK((flags & BEH_SKIP_NUL) == 0);
            ICVF_CHECK(o.in_left >= 4 && load_be32(rest) == 0);
        }
        ICVF_CHECK(o.result <= consumed / 4);
        return;
    }
    switch (o.error) {
        case EINVAL:
            ICVF_CHECK((flags & BEH_REPLACE_INVALID) == 0);
            ICVF_CHECK(o.in_left >= 1 && o.in_left <= 3);
            break;
        case EILSEQ:
            ICVF_CHECK((flags & BEH_REPLACE_INVALID) == 0);
            ICVF_CHECK(o.in_left >= 4 && illegal_ucs4(load_be32(rest)));
            break;
        case E2BIG:
            // One character writes at most two bytes here: no escapes in string mode.
            ICVF_CHECK(o.in_left != 0 && o.out_left < 2);
            break;
        default: check_failed("an errno outside E2BIG, EINVAL, EILSEQ", __FILE__, __LINE__);
    }
}

void check_same(const Outcome& a, const Outcome& b) {
    ICVF_CHECK(a.result == b.result);
    ICVF_CHECK(a.error == b.error);
    ICVF_CHECK(a.in_left == b.in_left);
    ICVF_CHECK(a.out_left == b.out_left);
    ICVF_CHECK(a.output == b.output);
}

}  // namespace

int iconvstr_one(const uint8_t* data, size_t size) {
    Reader r = read_input(data, size);
    const int flags = static_cast<int>(r.be32());
    const size_t room = r.be16() % (kMaxRoom + 1);
    const std::string text = decode_text(r, r.size, johap92_table_key);

    const Outcome one = one_shot(text, room, flags);
    check_stop(text, one, flags);
    check_same(one, through_state(text, room, flags));
    // Only the two string-mode bits count.
    check_same(one, one_shot(text, room, flags & (BEH_SKIP_NUL | BEH_REPLACE_INVALID)));
    return 0;
}

}  // namespace icvfuzz

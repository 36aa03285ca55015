// Invalid bytes among decoded text, with the flags that drop or replace
// them: the decoding modules' bound loops (whose run takes such bytes
// itself) against the engine's generic loop on the same state, with the
// bytes at every lane and block edge of the kernels, at every room around
// them, in both targets and in string mode. Results, errno, positions,
// bytes and the stop report must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/iconv_common_impl.h"
#include "support/decoding_support.h"

namespace {

using icvtest::bytes;

// A lead byte whose code has no character, with the byte after it where
// that byte matters: the reader rejects the lead byte alone.
struct InvalidPiece {
    const char* name;
    std::string bytes;
};

const std::vector<InvalidPiece>& invalid_pieces() {
    static const std::vector<InvalidPiece> pieces = {
        {"stray 0x80", bytes({0x80})},
        {"stray 0xFF", bytes({0xFF})},
        {"user row, bad second byte", bytes({0xD8, 0x20})},
        {"user row lead before a stray 0xFF", bytes({0xD8, 0xFF})},
        {"unused syllable field", bytes({0x88, 0x80})},
        {"Hangul lead, ASCII second byte", bytes({0x88, 0x0A})},
    };
    return pieces;
}

// Valid text of exactly `n` bytes: ASCII, syllables (an ASCII byte first
// when `n` is odd), or both in turn.
std::string filler(size_t n, int kind) {
    std::string out;
    size_t k = 0;
    while (out.size() < n) {
        const bool ascii = kind == 0 || (n - out.size()) % 2 == 1 || (kind == 2 && k % 2 == 0);
        if (ascii)
            out.push_back(static_cast<char>('a' + k % 26));
        else
            out +=
                bytes({0x88 + static_cast<unsigned>(k % 0x4B), 0x61 + static_cast<unsigned>(k % 2) * 0x20});
        ++k;
    }
    return out;
}

struct Outcome {
    size_t result;
    int error;
    std::string output;
    size_t in_left;
    size_t out_left;
    int stop_reason;
    int stop_length;
    int non_id;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{result " << static_cast<long long>(o.result) << ", errno " << o.error << ", in left "
              << o.in_left << ", out left " << o.out_left << ", stop " << o.stop_reason << "/"
              << o.stop_length << ", non-identical " << o.non_id << ", output " << icvtest::hex(o.output)
              << "}";
}

constexpr char kFill = '\x5A';
using IconvFn = size_t (*)(conv_state*, char**, size_t*, char**, size_t*);

// One call on a state opened with `flags`, through the module's bound loop
// or the generic one.
Outcome one_call(icvtest::Module& m, bool bound, int flags, bool string_mode, const std::string& input,
                 size_t room) {
    void* cd = m.open_attr(flags, nullptr);
    EXPECT_NE(cd, reinterpret_cast<void*>(-1));
    static_cast<conv_state*>(cd)->via_iconvstr = string_mode;
    std::vector<char> out(room + 8, kFill);
    std::string in_copy = input;
    char* in = in_copy.data();
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = room;
    errno = EDOM;
    const size_t r = bound ? m.iconv(cd, &in, &in_left, &op, &out_left)
                           : m.generic_iconv(static_cast<conv_state*>(cd), &in, &in_left, &op, &out_left);
    const int e = errno;
    Outcome o{r, e, std::string(out.data(), room - out_left), in_left, out_left, -7, -7, -7};
    EXPECT_EQ(m.iconvctl(cd, CTL_GET_STOP_REASON, &o.stop_reason), 0);
    EXPECT_EQ(m.iconvctl(cd, CTL_GET_STOP_LENGTH, &o.stop_length), 0);
    EXPECT_EQ(m.iconvctl(cd, CTL_GET_NON_ID_COUNT, &o.non_id), 0);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(room - out_left), out.end(), [](char c) {
        return c == kFill;
    })) << "written past the output";
    m.close(cd);
    return o;
}

// A string conversion: _icv_iconvstr, or the same calls through the
// generic loop (a conversion, then a flush, on a state in string mode).
Outcome string_call(icvtest::Module& m, bool bound, int flags, const std::string& input, size_t room) {
    std::vector<char> out(room + 8, kFill);
    std::string in_copy = input;
    size_t in_left = input.size();
    size_t out_left = room;
    errno = EDOM;
    size_t r;
    if (bound) {
        r = m.iconvstr(in_copy.data(), &in_left, out.data(), &out_left, flags);
    } else {
        void* cd = m.open_attr(flags & (BEH_SKIP_NUL | BEH_REPLACE_INVALID), nullptr);
        EXPECT_NE(cd, reinterpret_cast<void*>(-1));
        auto* st = static_cast<conv_state*>(cd);
        st->via_iconvstr = 1;
        char* in = in_copy.data();
        char* op = out.data();
        r = m.generic_iconv(st, &in, &in_left, &op, &out_left);
        if (st->status == 0) {
            if (m.generic_iconv(st, nullptr, &in_left, &op, &out_left) == static_cast<size_t>(-1))
                r = static_cast<size_t>(-1);
        } else if (st->status == EILSEQ || st->status == EINVAL) {
            const int status = st->status;
            m.generic_iconv(st, nullptr, &in_left, &op, &out_left);
            errno = status;
        }
        const int e = errno;
        m.close(cd);
        errno = e;
    }
    const int e = errno;
    return {r, e, std::string(out.data(), room - out_left), in_left, out_left, 0, 0, 0};
}

// The output rooms to try: none, one byte, and every room near each mark
// (where an invalid byte's output goes, where the whole output ends).
std::vector<size_t> rooms_around(const std::vector<size_t>& marks) {
    std::set<size_t> rooms = {0, 1};
    for (size_t mark : marks)
        for (size_t r = mark < 4 ? 0 : mark - 4; r <= mark + 4; ++r) rooms.insert(r);
    return {rooms.begin(), rooms.end()};
}

struct Behaviour {
    const char* name;
    int flags;
};
constexpr Behaviour kBehaviours[] = {
    {"replace", BEH_REPLACE_INVALID},
    {"discard", BEH_DISCARD_ILLEGAL},
    {"both, discard first", BEH_DISCARD_ILLEGAL | BEH_REPLACE_INVALID},
};

// Byte offsets of the first invalid byte: the kernels' lanes, blocks of 16
// characters, reads of 32 bytes and windows of 64, and their neighbours.
constexpr size_t kEdges[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 127, 128};
// Characters of valid text between two invalid bytes: around the run's
// count of characters it takes one at a time after one.
constexpr size_t kGaps[] = {0, 1, 15, 16, 17, 40};

class DecodingInvalidBytes : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodingInvalidBytes, PiecesAreInvalidAtTheirFirstByte) {
    icvtest::Module& m = icvtest::module_file(GetParam());
    ASSERT_NE(m.handle, nullptr);
    for (const InvalidPiece& p : invalid_pieces()) {
        const Outcome o = one_call(m, true, 0, false, "ab" + p.bytes + "cd", 64);
        EXPECT_EQ(o.error, EILSEQ) << p.name;
        EXPECT_EQ(o.in_left, p.bytes.size() + 2) << p.name;
        EXPECT_EQ(o.stop_length, 1) << p.name;
    }
}

TEST_P(DecodingInvalidBytes, BoundLoopAgreesWithTheGenericLoop) {
    icvtest::Module& m = icvtest::module_file(GetParam());
    ASSERT_NE(m.handle, nullptr);
    ASSERT_NE(m.generic_iconv, nullptr);
    ASSERT_NE(m.iconvstr, nullptr);
    for (const InvalidPiece& piece : invalid_pieces()) {
        for (int kind = 0; kind < 3; ++kind) {
            for (size_t edge : kEdges) {
                const std::string prefix = filler(edge, kind);
                // Each input, and the text before each of its invalid pieces:
                // one at the end, one before text or a NUL (which ends a
                // string), two with text between them.
                std::vector<std::vector<std::string>> inputs = {
                    {prefix + piece.bytes, prefix},
                    {prefix + piece.bytes + filler(24, kind), prefix},
                    {prefix + piece.bytes + filler(3, 0) + std::string(1, '\0') + filler(24, kind), prefix}};
                for (size_t gap : kGaps) {
                    const std::string second = prefix + piece.bytes + filler(gap, 0);
                    inputs.push_back({second + piece.bytes + filler(70, kind), prefix, second});
                }
                for (const std::vector<std::string>& cuts : inputs) {
                    const std::string& input = cuts[0];
                    for (const Behaviour& b : kBehaviours) {
                        // Where each invalid piece's output goes, and where the output ends.
                        std::vector<size_t> marks;
                        for (size_t c = 0; c < cuts.size(); ++c)
                            marks.push_back(
                                one_call(m, false, b.flags, false, cuts[c], 8 * input.size()).output.size());
                        const std::vector<size_t> rooms = rooms_around(marks);
                        for (const bool string_mode : {false, true}) {
                            for (size_t room : rooms) {
                                SCOPED_TRACE(std::string(piece.name) + ", " + b.name +
                                             (string_mode ? ", string mode" : "") + ", filler " +
                                             std::to_string(kind) + ", room " + std::to_string(room) +
                                             ", input " + icvtest::hex(input));
                                ASSERT_EQ(one_call(m, true, b.flags, string_mode, input, room),
                                          one_call(m, false, b.flags, string_mode, input, room));
                                if (string_mode) {
                                    ASSERT_EQ(string_call(m, true, b.flags, input, room),
                                              string_call(m, false, b.flags, input, room));
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

std::string module_name(const ::testing::TestParamInfo<const char*>& param) {
    return param.param == std::string(icvtest::kJohap92ToUcs4be) ? "Johap92ToUcs4be" : "Johap92ToUtf8";
}

INSTANTIATE_TEST_SUITE_P(Modules, DecodingInvalidBytes,
                         ::testing::Values(icvtest::kJohap92ToUcs4be, icvtest::kJohap92ToUtf8), module_name);

}  // namespace

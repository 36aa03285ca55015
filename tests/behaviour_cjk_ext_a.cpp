// BEH_CJK_EXT_A: U+3400..U+3D2D as the CJK Extension A ideographs, which
// have no JOHAP92 code, in place of the Hangul syllables the flags-0 mapping
// gives them. The range's edges under every behaviour for a character
// without an identical target, with the bit and without, through the
// conversion call, the generic loop and the one-shot string conversion; and
// a module whose target is not JOHAP92, which the bit leaves alone.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "support/decoding_support.h"

namespace {

using icvtest::bytes;
using icvtest::kFailed;

// The edges of the range: the values just outside have no code either way.
struct Edge {
    uint32_t value;
    std::string code;  // its flags-0 code, empty for none
};
const Edge kEdges[] = {
    {0x33FF, ""},
    {0x3400, bytes({0x88, 0x61})},
    {0x3D2D, bytes({0xD3, 0xB7})},
    {0x3D2E, ""},
};

// What a behaviour writes for a character without a code, given the
// escape of its source bytes; `stops`: the call ends before it instead.
struct Behaviour {
    const char* name;
    int flags;
    bool escapes;
    std::string written;
    bool stops;
};
const Behaviour kBehaviours[] = {
    {"replacement", 0, false, "?", false},
    {"discard", BEH_DISCARD_NON_ID, false, "", false},
    {"hex", BEH_HEX_NON_ID, true, "", false},
    {"stop", BEH_STOP_NON_ID, false, "", true},
    {"translit", BEH_TRANSLIT, false, "*", false},  // the stand-in plug-in answers "*"
    {"translit before the stop", BEH_TRANSLIT | BEH_STOP_NON_ID, false, "*", false},
};

std::string escaped(const std::string& source) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : source) out += std::string("NI--") + kHex[b >> 4] + kHex[b & 15];
    return out;
}

// A source encoding's text builder; syllables before the value put it past
// the first vector blocks of a kernel.
struct Source {
    const char* module;
    std::string (*encode)(std::u32string_view);
};
const Source kSources[] = {
    {icvtest::kUcs4beToJohap92, [](std::u32string_view t) { return icvtest::ucs4be(t); }},
    {icvtest::kUtf8ToJohap92, icvtest::utf8},
};

// The module's conversion call (its kernels and bound loop), or the
// generic loop on the same state.
enum class Entry { bound, generic };

icvtest::CallResult convert(icvtest::Module& m, Entry entry, void* cd, const std::string& input) {
    if (entry == Entry::bound) return icvtest::call_iconv(m.iconv, cd, input, 256);
    return icvtest::call_iconv(m.generic_iconv, static_cast<conv_state*>(cd), input, 256);
}

const std::u32string kBefore = U"A" + std::u32string(37, U'\uAC00');

std::u32string text_around(uint32_t value) {
    return kBefore + static_cast<char32_t>(value) + U"B";
}

std::string johab_syllables() {
    std::string s = "A";
    for (int i = 0; i < 37; ++i) s += bytes({0x88, 0x61});
    return s;
}

void expect_edges_under_every_behaviour() {
    for (const Source& src : kSources) {
        icvtest::Module& m = icvtest::module_file(src.module);
        ASSERT_NE(m.handle, nullptr) << src.module;
        const std::vector<Entry> entries = {Entry::generic, Entry::bound};
        for (const Edge& e : kEdges) {
            const std::string input = src.encode(text_around(e.value));
            const std::string value_bytes = src.encode(std::u32string(1, static_cast<char32_t>(e.value)));
            const std::string before = johab_syllables();
            const size_t before_bytes = src.encode(kBefore).size();
            for (const int bit : {0, int{BEH_CJK_EXT_A}}) {
                const bool has_code = !e.code.empty() && bit == 0;
                for (const Behaviour& b : kBehaviours) {
                    for (const Entry entry : entries) {
                        SCOPED_TRACE(std::string(src.module) + " U+" + std::to_string(e.value) + " " +
                                     b.name + (bit != 0 ? " with the bit" : " flags 0") +
                                     (entry == Entry::bound ? " _icv_iconv" : " _generic_iconv"));
                        void* cd = m.open_attr(b.flags | bit, nullptr);
                        ASSERT_NE(cd, ICV_INVALID_HANDLE);
                        const auto r = convert(m, entry, cd, input);
                        int stop_reason = -1;
                        m.iconvctl(cd, CTL_GET_STOP_REASON, &stop_reason);
                        m.close(cd);
                        if (has_code) {
                            EXPECT_EQ(r.result, 0u);
                            EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(before + e.code + "B"));
                        } else if (b.stops) {
                            EXPECT_EQ(r.result, kFailed);
                            EXPECT_EQ(r.error, EILSEQ);
                            EXPECT_EQ(stop_reason, STOP_NON_IDENTICAL);
                            EXPECT_EQ(r.consumed, before_bytes);
                            EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(before));
                        } else {
                            const std::string instead = b.escapes ? escaped(value_bytes) : b.written;
                            EXPECT_EQ(r.result, 1u);
                            EXPECT_EQ(r.error, 0);
                            EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(before + instead + "B"));
                        }
                    }
                }
            }
        }
    }
}

TEST(CjkExtensionA, EdgesUnderEveryBehaviour) {
    icvtest::with_plugin(ICVTEST_TRANSLIT_STUB, expect_edges_under_every_behaviour);
}

// The one-shot string conversion takes its two bits only: with the bit, the
// range keeps the codes of the flags-0 mapping.
TEST(CjkExtensionA, StringConversionTakesOnlyItsTwoBits) {
    for (const Source& src : kSources) {
        icvtest::Module& m = icvtest::module_file(src.module);
        ASSERT_NE(m.handle, nullptr) << src.module;
        for (const Edge& e : kEdges) {
            for (const int bit : {0, int{BEH_CJK_EXT_A}}) {
                SCOPED_TRACE(std::string(src.module) + " U+" + std::to_string(e.value) + " bit " +
                             std::to_string(bit));
                std::string input = src.encode(text_around(e.value));
                std::string out(256, '\0');
                size_t in_left = input.size();
                size_t out_left = out.size();
                const size_t r = m.iconvstr(input.data(), &in_left, out.data(), &out_left, bit);
                const bool has_code = !e.code.empty();
                EXPECT_EQ(r, has_code ? 0u : 1u);
                EXPECT_EQ(in_left, 0u);
                EXPECT_EQ(icvtest::hex(out.substr(0, out.size() - out_left)),
                          icvtest::hex(johab_syllables() + (has_code ? e.code : "?") + "B"));
            }
        }
    }
}

// The bit concerns JOHAP92 alone: into UTF-8 and UCS-4BE the range is kept,
// the bit stored and read back as any other.
TEST(CjkExtensionA, OtherTargetsKeepTheRange) {
    const std::u32string text = U"\u33FF\u3400\u3D2D\u3D2E";
    struct Pair {
        const char* module;
        std::string input;
        std::string output;
    };
    const Pair pairs[] = {
        {icvtest::kUcs4beToUtf8, icvtest::ucs4be(text), icvtest::utf8(text)},
        {icvtest::kUtf8ToUcs4be, icvtest::utf8(text), icvtest::ucs4be(text)},
    };
    for (const Pair& p : pairs) {
        icvtest::Module& m = icvtest::module_file(p.module);
        ASSERT_NE(m.handle, nullptr) << p.module;
        for (const Entry entry : {Entry::bound, Entry::generic}) {
            void* cd = m.open_attr(0, nullptr);
            int flags = BEH_CJK_EXT_A | BEH_STOP_NON_ID;
            ASSERT_EQ(m.iconvctl(cd, CTL_SET_BEHAVIOR, &flags), 0);
            int stored = 0;
            m.iconvctl(cd, CTL_GET_BEHAVIOR, &stored);
            EXPECT_EQ(stored, flags);
            const auto r = convert(m, entry, cd, p.input);
            m.close(cd);
            EXPECT_EQ(r.result, 0u) << p.module;
            EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(p.output)) << p.module;
        }
    }
}

}  // namespace

// The module loaded the way the framework loads it: by file, with its entry
// points looked up by name, converting UCS-4BE to JOHAP92.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/iconv_common_impl.h"
#include "support/engine_support.h"
#include "support/test_support.h"

namespace {

using icvtest::kFailed;
using icvtest::ucs4be;

// The Johab code of a precomposed Hangul syllable, from its jamo indices.
uint32_t johab_syllable(uint32_t u) {
    // Indexed by medial number, 0 to 20. The codes run in groups with two values left out between
    // them (8 and 9, 16 and 17, 24 and 25), so an offset alone can't give them.
    static const uint32_t kMedial[21] = {3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15,
                                         18, 19, 20, 21, 22, 23, 26, 27, 28, 29};
    const uint32_t s = u - 0xAC00;
    // 588 is 21 medials times 28 finals, the number of syllables that share an initial. Initial
    // codes start at 2.
    const uint32_t initial = s / 588 + 2;
    const uint32_t medial = kMedial[(s % 588) / 28];
    const uint32_t final_index = s % 28;
    // Final index 0 means no final and has code 1. Code 18 is skipped, so index 16 gives 17 and
    // index 17 gives 19.
    const uint32_t final_code = final_index <= 16 ? final_index + 1 : final_index + 2;
    // The top bit is set and three 5-bit fields follow. For U+AC8C, s is 140: initial 2, medial
    // index 5 with code 10, final code 1, which gives 0x8941. The largest code is 29, so no field
    // spills into its neighbour.
    return 0x8000 | initial << 10 | medial << 5 | final_code;
}

// A code below 0x100 becomes one byte, anything else two with the high byte first, so ASCII and
// Johab codes can be mixed in one list.
std::string johab_bytes(uint32_t code) {
    if (code < 0x100) return std::string(1, static_cast<char>(code));
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string johab_text(std::initializer_list<uint32_t> codes) {
    std::string out;
    for (uint32_t c : codes) out += johab_bytes(c);
    return out;
}

// Each test gets a fresh fixture and so its own `m`. A failed assertion in SetUp keeps the test
// body from running, so the bodies call the entry points without checking them again.
class ModuleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NE(m.handle, nullptr) << dlerror();
        ASSERT_NE(m.open, nullptr);
        ASSERT_NE(m.open_attr, nullptr);
        ASSERT_NE(m.iconv, nullptr);
        ASSERT_NE(m.close, nullptr);
        ASSERT_NE(m.iconvctl, nullptr);
        ASSERT_NE(m.lib_version, nullptr);
    }

    // `cd` must be a handle that this module opened: it is cast to conv_state without a check.
    // `room` is the output space in bytes.
    icvtest::CallResult convert(void* cd, const std::string& input, size_t room) {
        return icvtest::call_iconv(m.iconv, static_cast<conv_state*>(cd), input, room);
    }

    icvtest::Module m;
};

// Anchors johab_syllable to fixed codes before the long text relies on it: the first and last
// syllables, final indices 1 and 17 (the latter past the skipped code), and a medial past the
// first gap in the table.
TEST_F(ModuleTest, SyllableArithmeticOfTheTestAgreesWithKnownCodes) {
    EXPECT_EQ(johab_syllable(0xAC00), 0x8861u);
    EXPECT_EQ(johab_syllable(0xAC01), 0x8862u);
    EXPECT_EQ(johab_syllable(0xAC11), 0x8873u);
    EXPECT_EQ(johab_syllable(0xAC8C), 0x8941u);
    EXPECT_EQ(johab_syllable(0xD7A3), 0xD3BDu);
}

TEST_F(ModuleTest, LibVersionIsOne) {
    EXPECT_EQ(*m.lib_version, 1);
}

// One call on a fresh handle. `result` is the return value, which counts replaced characters on
// success, and `error` is expected both in errno and in the state's status.
struct TextCase {
    const char* name;
    std::string input;
    size_t room;
    size_t result;
    int error;
    std::string output;
    size_t consumed;
    // The default of -1 matches no byte value and turns the check off.
    int lead_not_written = -1;  // first byte of a character that did not fit: must not follow the output
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

const size_t kBig = 256;

// Input takes four bytes a character, so `consumed` shows where a call stopped. In
// "two_bytes_after_ascii_do_not_fit", A uses one of the two bytes of room and the syllable needs
// two, so the call ends with "A" written and 4 bytes consumed. In "mixed_with_marks", all 24 bytes
// are consumed but the two U+FEFF give no output.
const TextCase kTextCases[] = {
    {"ascii", ucs4be(U"Johab, 1992!"), kBig, 0, 0, "Johab, 1992!", 48},
    {"nul_written", ucs4be({0x41, 0, 0x42}), kBig, 0, 0, std::string("A\0B", 3), 12},
    {"hangul", ucs4be({0xAC00, 0xD7A3, 0xAC01, 0xAC11, 0xAC8C}), kBig, 0, 0,
     johab_text({0x8861, 0xD3BD, 0x8862, 0x8873, 0x8941}), 20},
    {"hanja", ucs4be({0x4F3D, 0xF900, 0xFA0B}), kBig, 0, 0, johab_text({0xE031, 0xE0D0, 0xF939}), 12},
    {"symbols", ucs4be({0x3000, 0x3131, 0x3164, 0xFF5E, 0x02DC, 0xFFE6, 0x00A1}), kBig, 0, 0,
     johab_text({0xD931, 0xDAA1, 0xDAD4, 0xD93D, 0xD9A6, 0xDA6C, 0xD9AE}), 28},
    {"user_defined_row", ucs4be({0xF700, 0xF74D, 0xF74E, 0xF7BB}), kBig, 0, 0,
     johab_text({0xD831, 0xD87E, 0xD891, 0xD8FE}), 16},
    {"mixed_with_marks", ucs4be({0xFEFF, 0x41, 0xAC00, 0xFEFF, 0x3000, 0x42}), kBig, 0, 0,
     johab_text({0x41, 0x8861, 0xD931, 0x42}), 24},
    {"no_identical_target_replaced", ucs4be({0x41, 0x00A0, 0x10000}), kBig, 2, 0, "A??", 12},
    {"two_bytes_one_byte_of_room", ucs4be({0xAC00}), 1, kFailed, E2BIG, "", 0, 0x88},
    {"two_bytes_after_ascii_do_not_fit", ucs4be({0x41, 0xAC00}), 2, kFailed, E2BIG, "A", 4, 0x88},
    {"room_reaches_zero", ucs4be({0x41, 0xAC00, 0x42}), 3, kFailed, E2BIG, johab_text({0x41, 0x8861}), 8},
    {"incomplete", ucs4be({0x41}) + std::string("\x00\x00\xAC", 3), kBig, kFailed, EINVAL, "A", 4},
    {"invalid_surrogate", ucs4be({0x41, 0xD800, 0x42}), kBig, kFailed, EILSEQ, "A", 4},
    {"invalid_above_31_bits", ucs4be({0xAC00, 0x80000000}), kBig, kFailed, EILSEQ, johab_text({0x8861}), 4},
};

class ModuleText : public ModuleTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ModuleText, ConvertsAndStopsExactly) {
    const TextCase& c = GetParam();
    void* cd = m.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    const auto r = convert(cd, c.input, c.room);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, c.error);
    // Compared as hex so that a mismatch in NUL or non-ASCII bytes can be read in the failure
    // message.
    EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
    EXPECT_EQ(r.consumed, c.consumed);
    // The room past the output may hold scratch bytes, but none of a character
    // that was not converted.
    if (c.lead_not_written >= 0 && !r.after.empty()) {
        EXPECT_NE(static_cast<unsigned char>(r.after[0]), c.lead_not_written)
            << "part of the character was written";
    }
    m.close(cd);
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Johap92, ModuleText, ::testing::ValuesIn(kTextCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Every syllable, with ASCII runs of every length up to 40 between them (the
// module copies ASCII in blocks) and a few table characters, in UCS-4BE and
// as the Johab bytes expected.
struct LongText {
    std::string input, expected;
};

// Builds both strings side by side; whatever is appended to one needs its counterpart in the
// other, except for the marks, which convert to nothing.
LongText long_text() {
    LongText t;
    const uint32_t table_chars[][2] = {
        {0x3000, 0xD931}, {0x4F3D, 0xE031}, {0x3131, 0xDAA1}, {0xFF5E, 0xD93D}};
    unsigned run = 0;
    for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
        t.input += ucs4be({u});
        t.expected += johab_bytes(johab_syllable(u));
        if (u % 97 == 0) {
            // The range holds 116 multiples of 97, so the run length goes through 1 to 40 and then
            // 0 more than twice.
            run = (run + 1) % 41;
            for (unsigned i = 0; i < run; ++i) {
                // Stays within 0x20 to 0x7E, the printable ASCII characters, and changes with both
                // the syllable and the place in the run.
                const uint32_t c = 0x20 + (u + i) % 0x5F;
                t.input += ucs4be({c});
                t.expected += static_cast<char>(c);
            }
            // 97 is odd, so successive multiples of it differ modulo 4 and all four table rows get
            // used.
            const auto& tc = table_chars[u % 4];
            t.input += ucs4be({tc[0]});
            t.expected += johab_bytes(tc[1]);
        }
        // A mark goes into the input only: the converter must consume it and write nothing.
        if (u % 1001 == 0) t.input += ucs4be({0xFEFF});
    }
    return t;
}

TEST_F(ModuleTest, LongTextInOneCallAndInPieces) {
    const LongText t = long_text();
    void* cd = m.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    const auto whole = convert(cd, t.input, t.expected.size() + 16);
    EXPECT_EQ(whole.result, 0u);
    EXPECT_EQ(whole.error, 0);
    EXPECT_EQ(whole.consumed, t.input.size());
    // A plain comparison keeps a failure from printing both strings, which run to tens of
    // thousands of bytes.
    EXPECT_TRUE(whole.output == t.expected) << "the one-call conversion differs from the expected bytes";

    // Pieces of every small size, cut anywhere, into small output buffers.
    std::string pieces;
    size_t pos = 0;
    // The sizes cycle through 1 to 23 bytes of input and 1 to 7 of room. Since 23 and 7 share no
    // factor, every pairing comes up, so a call that can't progress, such as one with 3 bytes of
    // input or a syllable with 1 byte of room, is followed by one that can.
    size_t in_size = 1, room = 1;
    // The cap ends the loop if the converter stops making progress; the check of `pos` below then
    // fails.
    for (int calls = 0; pos < t.input.size() && calls < 1000000; ++calls) {
        const size_t n = std::min(in_size, t.input.size() - pos);
        const auto r = convert(cd, t.input.substr(pos, n), room);
        // Cut input and a full buffer are the expected ways to stop here. Any other error means
        // the converter misread text that is valid.
        if (r.result == kFailed) {
            ASSERT_TRUE(r.error == E2BIG || r.error == EINVAL) << "errno " << r.error;
        }
        if (HasFailure()) break;  // a broken call would corrupt the rest of the run
        // Only consumed bytes are skipped, so the unread tail of a cut character is passed again
        // with the next piece.
        pos += r.consumed;
        pieces += r.output;
        in_size = in_size % 23 + 1;
        room = room % 7 + 1;
    }
    EXPECT_EQ(pos, t.input.size());
    EXPECT_TRUE(pieces == t.expected) << "the conversion in pieces differs from the one-call conversion";
    m.close(cd);
}

// The module's own loop against the engine's generic one on the same input:
// a state bound to the same descriptors, but assembled by hand, which the
// module leaves to _generic_iconv.
TEST_F(ModuleTest, BoundLoopAgreesWithGenericLoop) {
    // The first 3000 characters, four bytes each, so the cut falls between characters.
    std::string input = long_text().input.substr(0, 4 * 3000);
    input += ucs4be({0x41, 0x00A0, 0x42, 0x10000, 0x20AC, 0x43, 0x3D2E, 0x3400, 0x0});
    // A surrogate is illegal in the source, so conversion ends here and these last 4 bytes are
    // never consumed.
    input += ucs4be({0xDFFF});
    void* cd = m.open();
    icvtest::EngineState generic(&ucs4be_desc, &johap92_desc);
    ASSERT_EQ(generic.open_result, 1);
    // Two bytes of room hold any one character, so every call makes progress.
    for (size_t room : {size_t{2}, size_t{3}, size_t{64}, input.size()}) {
        // Each loop keeps its own position, and the assertions below stop at the first call where
        // the two differ, before later calls could start from different places.
        size_t pos_bound = 0, pos_generic = 0;
        std::string out_bound, out_generic;
        for (int calls = 0; calls < 100000; ++calls) {
            const auto b = convert(cd, input.substr(pos_bound), room);
            const auto g = icvtest::engine_call(generic.st, input.substr(pos_generic), room);
            ASSERT_EQ(b.result, g.result) << "room " << room << " at " << pos_bound;
            ASSERT_EQ(b.error, g.error) << "room " << room << " at " << pos_bound;
            ASSERT_EQ(b.consumed, g.consumed) << "room " << room << " at " << pos_bound;
            ASSERT_EQ(b.output, g.output) << "room " << room << " at " << pos_bound;
            pos_bound += b.consumed;
            pos_generic += g.consumed;
            out_bound += b.output;
            out_generic += g.output;
            // Only a full buffer with some progress leads to another call. The surrogate's error,
            // or a call that consumed nothing, ends the run for this room.
            if (b.error != E2BIG || b.consumed == 0) break;
        }
        EXPECT_EQ(pos_bound, input.size() - 4) << "stops at the surrogate, room " << room;
    }
    m.close(cd);
}

// A state the module opened and then changed so that it no longer is the
// module's own pair as read and written plainly: the module's _icv_iconv
// must convert it as the generic loop does, not with the bound one.
int everything_to_z(uint32_t* out, uint32_t) {
    *out = 'Z';
    return 1;
}

TEST_F(ModuleTest, StateNotAsTheModuleOpenedItTakesTheGenericLoop) {
    // Composes "ab" into U+AC00, whose Johab bytes are 88 61. It is static so that the lambda
    // below can point the state at it without a capture, and it outlives the handle.
    static const comp_entry kTable[] = {{{'a', 'b'}, 2, 0xAC00}};
    const auto* module_johap92 = static_cast<const encoding_desc*>(dlsym(m.handle, "johap92_desc"));
    ASSERT_NE(module_johap92, nullptr);
    struct Case {
        const char* name;
        // A plain function pointer, which only lambdas without captures convert to; that is why
        // the module's descriptor is passed as an argument.
        void (*change)(conv_state*, const encoding_desc*);
        std::string input;
        std::string expected;
    };
    // Each expected output differs from what the plain pair would give. In the last case "AB" is
    // read as two one-byte characters, whereas as UCS-4BE it would be half a character.
    const Case cases[] = {
        {"with a composition table",
         [](conv_state* st, const encoding_desc*) {
             st->comp_table = kTable;
             st->comp_table_len = 1;
         },
         ucs4be(U"ab"), "\x88\x61"},
        {"with a direct converter",
         [](conv_state* st, const encoding_desc*) { st->inc_to_inc = everything_to_z; }, ucs4be(U"ab"), "ZZ"},
        {"with another source", [](conv_state* st, const encoding_desc* johap92) { st->from_enc = johap92; },
         "AB", "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle for each case, as a change made to a state would carry over into the next
        // one.
        void* cd = m.open();
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        c.change(static_cast<conv_state*>(cd), module_johap92);
        const auto r = convert(cd, c.input, 16);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.output, c.expected);
        EXPECT_EQ(r.consumed, c.input.size());
        m.close(cd);
    }
}

TEST_F(ModuleTest, CloseOfNullHandleIsBadHandle) {
    errno = 0;
    m.close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(ModuleTest, IconvOfNullHandleIsBadHandle) {
    // The input and the room are both valid, so the null handle is the only reason to fail, and
    // both counts must stay as they were.
    std::string input = ucs4be({0x41});
    char out[4];
    char* in = input.data();
    char* op = out;
    size_t in_left = input.size(), out_left = sizeof out;
    errno = 0;
    EXPECT_EQ(m.iconv(nullptr, &in, &in_left, &op, &out_left), kFailed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(in_left, input.size());
    EXPECT_EQ(out_left, sizeof out);
}

TEST_F(ModuleTest, OpenGivesStateBoundToTheModulesEncodings) {
    void* cd = m.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    ASSERT_NE(cd, nullptr);
    const auto* st = static_cast<const conv_state*>(cd);
    EXPECT_EQ(st->flags, 0u);
    EXPECT_EQ(st->status, 0);
    EXPECT_NE(st->from_enc_udata, nullptr) << "UCS-4 keeps its byte order in private data";
    EXPECT_EQ(st->to_enc_udata, nullptr) << "JOHAP92 has none";
    // Looked up through the module's own handle, so the state must point at the descriptors inside
    // the module file.
    EXPECT_EQ(st->from_enc, dlsym(m.handle, "ucs4be_desc"));
    EXPECT_EQ(st->to_enc, dlsym(m.handle, "johap92_desc"));
    m.close(cd);
}

// Handles opened one after another each start a cache line and share none,
// and every field the open does not set is zero.
TEST_F(ModuleTest, OpenedStatesOwnTheirCacheLines) {
    // All eight stay open until the end; a handle closed earlier could have its memory reused by
    // the next open.
    void* handles[8];
    for (void*& cd : handles) {
        cd = m.open_attr(0, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
    }
    for (size_t i = 0; i < std::size(handles); ++i) {
        const auto at = reinterpret_cast<uintptr_t>(handles[i]);
        EXPECT_EQ(at % ICV_CACHE_LINE, 0u) << "handle " << i;
        const auto* st = static_cast<const conv_state*>(handles[i]);
        EXPECT_EQ(st->comp_table, nullptr);
        EXPECT_EQ(st->restore_len, 0u);
        EXPECT_EQ(st->raw_len, 0u);
        // The line that holds the state's last byte. Without the -1, a state ending exactly on a
        // line boundary would seem to reach into the next line.
        const uintptr_t last_line = (at + sizeof(conv_state) - 1) / ICV_CACHE_LINE;
        for (size_t j = 0; j < std::size(handles); ++j) {
            if (j == i) continue;
            const auto other = reinterpret_cast<uintptr_t>(handles[j]);
            const uintptr_t other_last = (other + sizeof(conv_state) - 1) / ICV_CACHE_LINE;
            // Two states are apart when one's last line comes before the other's first.
            EXPECT_TRUE(last_line < other / ICV_CACHE_LINE || other_last < at / ICV_CACHE_LINE)
                << "handles " << i << " and " << j << " share a cache line";
        }
    }
    for (void* cd : handles) m.close(cd);
}

// The flags are stored whole; the pointer argument is never read, so a
// pointer to a page that cannot be read changes nothing.
TEST_F(ModuleTest, OpenAttrStoresAllBitsAndIgnoresPointer) {
    const long page = sysconf(_SC_PAGESIZE);
    // Any read through this address would fault and end the test program, so merely returning from
    // the open shows that the pointer was not followed.
    void* unreadable =
        mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    for (void* reserved : {static_cast<void*>(nullptr), unreadable}) {
        // Covers the sign bit alone, no bits, a behavior flag together with a high bit, and all
        // bits.
        for (int flags : {INT_MIN, 0, BEH_DISCARD_NON_ID | 0x00010000, -1}) {
            void* cd = m.open_attr(flags, reserved);
            ASSERT_NE(cd, ICV_INVALID_HANDLE);
            // Equal to none of the flags tried, so a call that left `v` untouched would be
            // noticed.
            int v = 12345;
            EXPECT_EQ(m.iconvctl(cd, CTL_GET_BEHAVIOR, &v), 0);
            EXPECT_EQ(v, flags);
            EXPECT_EQ(static_cast<conv_state*>(cd)->flags, static_cast<uint32_t>(flags));
            m.close(cd);
        }
    }
    munmap(unreadable, static_cast<size_t>(page));
}

TEST_F(ModuleTest, OpenAttrWithoutFlagsConvertsAsOpen) {
    void* a = m.open();
    void* b = m.open_attr(0, nullptr);
    ASSERT_NE(a, ICV_INVALID_HANDLE);
    ASSERT_NE(b, ICV_INVALID_HANDLE);
    // Takes both handles through a plain character, one replaced for lack of a code, a syllable,
    // and a surrogate that stops the call.
    const std::string input = ucs4be({0x41, 0x00A0, 0xAC00, 0xD800});
    const auto ra = convert(a, input, kBig);
    const auto rb = convert(b, input, kBig);
    EXPECT_EQ(ra.result, rb.result);
    EXPECT_EQ(ra.error, rb.error);
    EXPECT_EQ(ra.output, rb.output);
    EXPECT_EQ(ra.consumed, rb.consumed);
    m.close(a);
    m.close(b);
}

}  // namespace

// Restoration of "IL--xx" / "NI--xx" escapes through the module: UCS-4BE in,
// JOHAP92 out, one call or spread over several.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/test_support.h"

namespace {

using icvtest::hex;
using icvtest::ucs4be;

constexpr size_t kAll = SIZE_MAX;

struct Conversion {
    conv_state* st;
    explicit Conversion(int flags) : st(static_cast<conv_state*>(_icv_open_attr(flags, nullptr))) {
        EXPECT_NE(static_cast<void*>(st), ICV_INVALID_HANDLE);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion() { _icv_close(st); }
};

enum class Kind { convert, flush, reset, set_flags };

// One call and what it must do: `out` as hex bytes, `err` 0 for success,
// `consumed` in input bytes.
struct Call {
    Kind kind;
    std::string in;
    size_t room;
    std::string out;
    int err;
    size_t consumed;
    int flags;
    size_t non_identical = 0;  // the result of a successful call
};

Call convert(std::u32string_view text, std::string out, size_t room = 64, int err = 0,
             size_t consumed = kAll) {
    return {Kind::convert, ucs4be(text), room, std::move(out), err, consumed, 0};
}
Call flush(std::string out, size_t room = 64, int err = 0) {
    return {Kind::flush, "", room, std::move(out), err, 0, 0};
}
Call reset() {
    return {Kind::reset, "", 0, "", 0, 0, 0};
}
Call set_flags(int flags) {
    return {Kind::set_flags, "", 0, "", 0, 0, flags};
}
Call counting(Call c, size_t non_identical) {
    c.non_identical = non_identical;
    return c;
}

void run_call(conv_state* st, const Call& c, size_t index) {
    SCOPED_TRACE("call " + std::to_string(index + 1));
    if (c.kind == Kind::set_flags) {
        int value = c.flags;
        ASSERT_EQ(_icv_iconvctl(st, CTL_SET_BEHAVIOR, &value), 0);
        return;
    }
    const icvtest::CallResult r = c.kind == Kind::convert ? icvtest::call_iconv(_icv_iconv, st, c.in, c.room)
                                  : c.kind == Kind::flush ? icvtest::flush_call(_icv_iconv, st, c.room)
                                                          : icvtest::reset_call(_icv_iconv, st);
    EXPECT_EQ(hex(r.output), c.out);
    icvtest::expect_call_result(r, c.err, c.non_identical);
    if (c.kind == Kind::convert) {
        EXPECT_EQ(r.consumed, c.consumed == kAll ? c.in.size() : c.consumed);
    }
}

struct Script {
    const char* name;
    int flags;
    std::vector<Call> calls;
};

void run(const Script& s) {
    SCOPED_TRACE(s.name);
    Conversion conv(s.flags);
    for (size_t i = 0; i < s.calls.size(); ++i) run_call(conv.st, s.calls[i], i);
}

void run_all(const std::vector<Script>& scripts) {
    for (const Script& s : scripts) run(s);
}

constexpr int kIllegal = BEH_UNHEX_ILLEGAL;
constexpr int kNonId = BEH_UNHEX_NON_ID;
constexpr int kBoth = BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID;

// A text with a NUL between two parts, which a literal cannot hold.
std::u32string text_with_nul(std::u32string_view before, std::u32string_view after) {
    std::u32string t(before);
    t.push_back(U'\0');
    t += after;
    return t;
}

TEST(Restore, WithinOneCall) {
    run_all({
        {"IL--41", kIllegal, {convert(U"IL--41", "41"), flush("")}},
        {"lower-case digits", kIllegal, {convert(U"IL--e9", "E9"), flush("")}},
        {"a bad second digit", kIllegal, {convert(U"IL--4G", "49 4C 2D 2D 34 47"), flush("")}},
        {"a bad first digit", kIllegal, {convert(U"IL--G4", "49 4C 2D 2D 47 34"), flush("")}},
        {"IIL--41", kIllegal, {convert(U"IIL--41", "49 41"), flush("")}},
        {"IL-IL--41", kIllegal, {convert(U"IL-IL--41", "49 4C 2D 41"), flush("")}},
        {"NI--41 under the illegal flag", kIllegal, {convert(U"NI--41", "4E 49 2D 2D 34 31"), flush("")}},
        {"IL--41 under the non-identical flag", kNonId, {convert(U"IL--41", "49 4C 2D 2D 34 31"), flush("")}},
        {"NI--41 under the non-identical flag", kNonId, {convert(U"NI--41", "41"), flush("")}},
        {"two bytes forming one character", kIllegal, {convert(U"IL--D9IL--AE", "D9 AE"), flush("")}},
        {"both flags", kBoth, {convert(U"IL--41NI--42", "41 42"), flush("")}},
        {"text around an escape", kIllegal, {convert(U"aIL--00b", "61 00 62"), flush("")}},
        {"a Hangul syllable inside",
         kIllegal,
         {convert(U"IL-\uAC00-41", "49 4C 2D 88 61 2D 34 31"), flush("")}},
        {"a byte-order mark inside", kIllegal, {convert(U"IL\uFEFF-41", "49 4C 2D 34 31"), flush("")}},
        {"a byte-order mark before", kIllegal, {convert(U"\uFEFFIL--41", "41"), flush("")}},
        {"a NUL inside",
         kIllegal,
         {convert(text_with_nul(U"IL-", U"-41"), "49 4C 2D 00 2D 34 31"), flush("")}},
        {"no flag: escapes stay text", 0, {convert(U"IL--41", "49 4C 2D 2D 34 31")}},
    });
}

TEST(Restore, AcrossCalls) {
    run_all({
        {"AIL- then -D9B", kIllegal, {convert(U"AIL-", "41"), convert(U"-D9B", "D9 42"), flush("")}},
        {"AIL- then X", kIllegal, {convert(U"AIL-", "41"), convert(U"X", "49 4C 2D 58"), flush("")}},
        {"AIL- then a flush", kIllegal, {convert(U"AIL-", "41"), flush("49 4C 2D"), flush("")}},
        {"one character a call",
         kIllegal,
         {convert(U"I", ""), convert(U"L", ""), convert(U"-", ""), convert(U"-", ""), convert(U"4", ""),
          convert(U"1", "41"), flush("")}},
        {"a lone I waits", kIllegal, {convert(U"AI", "41"), flush("49")}},
        {"a lone N waits", kNonId, {convert(U"AN", "41"), flush("4E")}},
        {"a lone I, then the rest", kIllegal, {convert(U"I", ""), convert(U"L--7a", "7A")}},
        {"a byte-order mark after a pending part",
         kIllegal,
         {convert(U"IL-", ""), convert(U"\uFEFF-41", "49 4C 2D 2D 34 31"), flush("")}},
        {"a NUL after a pending part",
         kIllegal,
         {convert(U"IL", ""), convert(text_with_nul(U"", U"x"), "49 4C 00 78"), flush("")}},
        {"a flush with room for part of it",
         kIllegal,
         {convert(U"IL-", ""), flush("", 2, E2BIG), flush("49 4C 2D", 3)}},
        // A break at a character that begins a sequence of its own: that
        // sequence is restored as it would be in one call.
        {"I, then IL--41", kIllegal, {convert(U"I", ""), convert(U"IL--41", "49 41"), flush("")}},
        {"IL-, then IL--41", kIllegal, {convert(U"IL-", ""), convert(U"IL--41", "49 4C 2D 41"), flush("")}},
        // The second pending value may begin the sequence itself.
        {"NI, then L--41, both flags", kBoth, {convert(U"NI", ""), convert(U"L--41", "4E 41"), flush("")}},
    });
}

TEST(Restore, OutputRoom) {
    run_all({
        {"a complete sequence in one byte of room", kIllegal, {convert(U"IL--41", "41", 1)}},
        {"one byte of room and input after it",
         kIllegal,
         {convert(U"IL--41B", "41", 1, E2BIG, 24), convert(U"B", "42")}},
        // The broken-off pending part needs four bytes: nothing of this call is
        // consumed and the next call with room repeats the attempt.
        {"pending values that do not fit",
         kIllegal,
         {convert(U"IL--", ""), convert(U"XY", "", 3, E2BIG, 0), convert(U"XY", "49 4C 2D 2D 58 59", 8)}},
        // The broken-off "N" fills the room exactly: the call ends there,
        // before the sequence that follows is even looked at.
        {"pending values that fill the room",
         kNonId,
         {convert(U"N", "", 8), convert(U"NI--41BCD", "4E", 1, E2BIG, 0),
          convert(U"NI--41BCD", "41 42 43 44")}},
    });
}

TEST(Restore, PendingValuesStayPendingWhenTheyDoNotFit) {
    Conversion conv(kIllegal);
    run_call(conv.st, convert(U"IL--", ""), 0);
    run_call(conv.st, convert(U"X", "", 3, E2BIG, 0), 1);
    ASSERT_EQ(conv.st->restore_len, 4u);
    EXPECT_EQ(conv.st->restore_buf[0], uint32_t{'I'});
    EXPECT_EQ(conv.st->restore_buf[3], uint32_t{'-'});
}

// Pending values of a sequence keep their place in the text when both flags
// are cleared before the next call.
TEST(Restore, FlagsClearedWithValuesPending) {
    run_all({
        {"clear, then B",
         kIllegal,
         {convert(U"AIL-", "41"), set_flags(0), convert(U"B", "49 4C 2D 42"), flush("")}},
        {"clear, then B without room for the pending values",
         kIllegal,
         {convert(U"AIL-", "41"), set_flags(0), convert(U"B", "", 2, E2BIG, 0),
          convert(U"B", "49 4C 2D 42", 4), flush("")}},
        {"clear, keeping other flags",
         kIllegal | BEH_DISCARD_NON_ID,
         {convert(U"IL", ""), set_flags(BEH_DISCARD_NON_ID), counting(convert(U"\U0001F600-", "49 4C 2D"), 1),
          flush("")}},
        {"switch to the other flag",
         kIllegal,
         {convert(U"IL-", ""), set_flags(kNonId), convert(U"-41", "49 4C 2D 2D 34 31")}},
    });
}

TEST(Restore, PlainResetDiscardsThePendingValues) {
    run_all({
        {"AIL-, reset, -41",
         kIllegal,
         {convert(U"AIL-", "41"), reset(), convert(U"-41", "2D 34 31"), flush("")}},
        {"IL--4, reset, flush", kIllegal, {convert(U"IL--4", ""), reset(), flush("")}},
    });
}

// The caller of iconv keeps the bytes of a character cut at the end of its
// buffer and passes them again with what follows; a sequence that spans the
// cut is restored as in one call.
TEST(Restore, CharacterCutInsideASequence) {
    Conversion conv(kIllegal);
    const std::string input = ucs4be(U"IL--41B");
    const size_t cut = 4 * 5 + 2;  // inside the "1"
    std::string out(16, '\0');
    char* in = const_cast<char*>(input.data());
    char* op = out.data();
    size_t out_left = out.size();
    size_t in_left = cut;
    errno = 0;
    const size_t r = _icv_iconv(conv.st, &in, &in_left, &op, &out_left);
    if (r == static_cast<size_t>(-1)) {
        EXPECT_EQ(errno, EINVAL);
    }
    in_left += input.size() - cut;
    EXPECT_EQ(_icv_iconv(conv.st, &in, &in_left, &op, &out_left), 0u);
    EXPECT_EQ(in_left, 0u);
    EXPECT_EQ(_icv_iconv(conv.st, nullptr, nullptr, &op, &out_left), 0u);
    EXPECT_EQ(hex(std::string(out.data(), out.size() - out_left)), "41 42");
}

}  // namespace

// The control requests of _icv_iconvctl on an open conversion.
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module_support.h"

namespace {

using icvtest::module;
using icvtest::ucs4be;

// What the int behind the pointer holds before a request, to see whether it was touched.
constexpr int kUntouched = 0x5A5A5A5A;

// One row makes one request on a conversion of its own. In the rows that set something and in
// those refused, value_after equals value, as the caller's int is only read or left alone. In the
// rows that get something and in those refused, flags_after equals flags_before.
struct CtlCase {
    const char* name;
    uint32_t flags_before;  // given at open
    int request;
    int value;  // the int behind the pointer going in
    int result;
    int error;  // errno when refused
    int value_after;
    uint32_t flags_after;
};

// Discarding covers two bits, 0x0100 and 0x0800, and a set request writes both while keeping the
// rest. Setting 2 on 0x1203 gives 0x1203 | 0x0900 = 0x1B03, and setting 0 on 0x4900 leaves 0x4000.
// Any nonzero value, -1 included, counts as on, and the matching get answers 1 if either bit is
// set.
TEST(BehaviourControl, RequestTable) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    // The get rows go in with kUntouched, so an answer that was never written would show. All 32
    // flag bits set read back as the int -1, and bits without a meaning here, such as 0x12340000,
    // are stored as they come.
    const std::vector<CtlCase> cases = {
        {"get behaviour", 0x1234, CTL_GET_BEHAVIOR, kUntouched, 0, 0, 0x1234, 0x1234},
        {"get behaviour, every bit", 0xFFFFFFFF, CTL_GET_BEHAVIOR, kUntouched, 0, 0, -1, 0xFFFFFFFF},
        {"get discard, non-identical bit", 0x0800, CTL_GET_DISCARD, kUntouched, 0, 0, 1, 0x0800},
        {"get discard, illegal bit", 0x0100, CTL_GET_DISCARD, kUntouched, 0, 0, 1, 0x0100},
        {"get discard, both bits", 0x4900, CTL_GET_DISCARD, kUntouched, 0, 0, 1, 0x4900},
        {"get discard, neither", 0xFFFFF6FF, CTL_GET_DISCARD, kUntouched, 0, 0, 0, 0xFFFFF6FF},
        {"get translit, set", 0x4003, CTL_GET_TRANSLIT, kUntouched, 0, 0, 1, 0x4003},
        {"get translit, clear", 0xFFFFBFFF, CTL_GET_TRANSLIT, kUntouched, 0, 0, 0, 0xFFFFBFFF},
        {"set behaviour", 0x0001, CTL_SET_BEHAVIOR, 0x0800, 0, 0, 0x0800, 0x0800},
        {"set behaviour, every bit", 0, CTL_SET_BEHAVIOR, -1, 0, 0, -1, 0xFFFFFFFF},
        {"set behaviour, unknown bits", 0, CTL_SET_BEHAVIOR, 0x12340000, 0, 0, 0x12340000, 0x12340000},
        {"set discard 2", 0x1203, CTL_SET_DISCARD, 2, 0, 0, 2, 0x1B03},
        {"set discard -1", 0, CTL_SET_DISCARD, -1, 0, 0, -1, 0x0900},
        {"set discard 0 after 0x4900", 0x4900, CTL_SET_DISCARD, 0, 0, 0, 0, 0x4000},
        {"set discard 0, every bit", 0xFFFFFFFF, CTL_SET_DISCARD, 0, 0, 0, 0, 0xFFFFF6FF},
        {"set translit 2", 0x0102, CTL_SET_TRANSLIT, 2, 0, 0, 2, 0x4102},
        {"set translit -1", 0, CTL_SET_TRANSLIT, -1, 0, 0, -1, 0x4000},
        {"set translit 0, every bit", 0xFFFFFFFF, CTL_SET_TRANSLIT, 0, 0, 0, 0, 0xFFFFBFFF},
        {"get info", 0x4900, CTL_GET_INFO, kUntouched, 0, 0, 0, 0x4900},
        {"code 0", 0x4900, 0, 1, -1, ENOTSUP, 1, 0x4900},
        {"code 8", 0x4900, 8, 1, -1, ENOTSUP, 1, 0x4900},
        {"code -1", 0x4900, -1, 1, -1, ENOTSUP, 1, 0x4900},
        {"code 1000", 0x4900, 1000, kUntouched, -1, ENOTSUP, kUntouched, 0x4900},
        {"code INT_MIN", 0x4900, INT_MIN, kUntouched, -1, ENOTSUP, kUntouched, 0x4900},
    };
    for (const CtlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new conversion for each row keeps the flags one request leaves from reaching the next
        // row.
        void* cd = module().open_attr(static_cast<int>(c.flags_before), nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        int value = c.value;
        errno = 0;
        EXPECT_EQ(module().iconvctl(cd, c.request, &value), c.result);
        // errno says something only after a refusal, so the error column of the successful rows is
        // not compared.
        if (c.result != 0) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(value, c.value_after);
        // The flags are read from the state itself and not through CTL_GET_BEHAVIOR, so a set and
        // a get that were wrong in the same way could not hide each other.
        EXPECT_EQ(static_cast<conv_state*>(cd)->flags, c.flags_after);
        module().close(cd);
    }
}

// Requests read back what earlier requests stored.
TEST(BehaviourControl, SetThenGet) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    void* cd = module().open_attr(0, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    // `value` is the lambda's own copy: a get overwrites it and the new value is returned, while
    // for a set the returned value is of no use. The check is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    auto request = [&](int code, int value) {
        EXPECT_EQ(module().iconvctl(cd, code, &value), 0) << "request " << code;
        return value;
    };
    request(CTL_SET_BEHAVIOR, -1);
    EXPECT_EQ(request(CTL_GET_BEHAVIOR, 0), -1);
    request(CTL_SET_BEHAVIOR, 0x800);
    // Going in with 7, which is never a right answer, shows that the request wrote its result. One
    // of the two discard bits, here 0x800, is enough for a 1.
    EXPECT_EQ(request(CTL_GET_DISCARD, 7), 1);
    EXPECT_EQ(request(CTL_GET_TRANSLIT, 7), 0);
    request(CTL_SET_BEHAVIOR, 0x4900);
    // Clearing the discard bits must leave transliteration alone: 0x4900 without 0x0900 is 0x4000.
    request(CTL_SET_DISCARD, 0);
    EXPECT_EQ(request(CTL_GET_BEHAVIOR, 0), 0x4000);
    EXPECT_EQ(request(CTL_GET_DISCARD, 7), 0);
    // The transliteration bit is still set from 0x4900, so it is cleared first; otherwise a
    // following set that did nothing would go unnoticed. The 2 then reads back as 1, since only
    // the bit is kept.
    request(CTL_SET_TRANSLIT, 0);
    request(CTL_SET_TRANSLIT, 2);
    EXPECT_EQ(request(CTL_GET_TRANSLIT, 7), 1);
    EXPECT_EQ(request(CTL_GET_INFO, 7), 0);
    module().close(cd);
}

// A change takes effect from the next conversion call.
TEST(BehaviourControl, SetDiscardActsOnNextCall) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    void* cd = module().open_attr(0, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    // With flags 0, U+00E9 becomes "?" and the surrogate 0xD800 ends the call, so U+0042 is not
    // reached.
    const std::string input = ucs4be({0x41, 0xE9, 0xD800, 0x42});
    auto r = icvtest::call_iconv(module().iconv, cd, input, 16);
    EXPECT_EQ(r.result, static_cast<size_t>(-1));
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(r.output, "A?");
    int on = 1;
    ASSERT_EQ(module().iconvctl(cd, CTL_SET_DISCARD, &on), 0);
    // The whole input is given again on the same conversion. Both characters are now dropped, but
    // the result is 1, as only U+00E9 counts as non-identical and the illegal one does not.
    r = icvtest::call_iconv(module().iconv, cd, input, 16);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.output, "AB");
    module().close(cd);
}

// ---- The stop report: BEH_STOP_NON_ID and the requests on the last call ----

using GenericFn = size_t (*)(conv_state*, char**, size_t*, char**, size_t*);

// The module's own _generic_iconv, which takes every state through the loop
// that reaches the encodings by their descriptors.
GenericFn generic_loop() {
    // The lookup goes by name, so the cast must match the function's real signature, and dlsym
    // gives null if the module does not export it; the table test checks for that before calling.
    return reinterpret_cast<GenericFn>(dlsym(module().handle, "_generic_iconv"));
}

// The reason is STOP_COMPLETED, STOP_NON_IDENTICAL or the errno value of the stop. The length is
// that of the character stopped at, or of the bytes left of a cut one, and 0 when the call
// completed or ran out of room. The count is kept even when the call returns -1 and so cannot give
// it.
struct StopReport {
    int reason;
    int length;
    int non_id;
    bool operator==(const StopReport&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints the three fields by name
// instead of the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const StopReport& r) {
    return os << "{reason " << r.reason << ", length " << r.length << ", non-identical " << r.non_id << "}";
}

// No expected report holds -7, so a request that returned 0 without writing its int would show as
// a mismatch.
StopReport stop_report(void* cd) {
    StopReport r{-7, -7, -7};
    EXPECT_EQ(module().iconvctl(cd, CTL_GET_STOP_REASON, &r.reason), 0);
    EXPECT_EQ(module().iconvctl(cd, CTL_GET_STOP_LENGTH, &r.length), 0);
    EXPECT_EQ(module().iconvctl(cd, CTL_GET_NON_ID_COUNT, &r.non_id), 0);
    return r;
}

// `room` is the output space in bytes. `consumed` counts source bytes, four to a whole UCS-4
// character, so a stop at the second character gives 4.
struct StopCase {
    const char* name;
    uint32_t flags;
    std::string input;
    size_t room;
    size_t result;  // kFailed for -1
    int error;
    std::string output;
    size_t consumed;
    StopReport report;
};

// A character cut after `bytes` of its four.
std::string cut(uint32_t c, size_t bytes) {
    // The bytes are big-endian: cut(0xAC00, 3) is 00 00 AC, and cut(0x41, 1) is a single zero
    // byte.
    return ucs4be({c}).substr(0, bytes);
}

TEST(BehaviourControl, StopReportTable) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    ASSERT_NE(generic_loop(), nullptr);
    using icvtest::kFailed;
    const uint32_t stop = BEH_STOP_NON_ID;
    // U+00E9 and U+10000 have no JOHAP92 code, U+D800 is illegal UCS-4.
    const std::string a_e_b = ucs4be({0x41, 0xE9, 0x42});
    // The stop flag acts only where nothing else handles the character: discarding and escapes win
    // over it, and transliteration is tried first. A character is counted once its replacement is
    // written: with 10 bytes of room, "A" leaves 9, the 24-byte escape does not fit, and the count
    // stays 0. Likewise "?" in 2 bytes of room leaves 1, too little for a two-byte Hangul code,
    // and the count is 1. Illegal input is not counted even when replaced.
    const std::vector<StopCase> cases = {
        {"completed, one replaced", 0, a_e_b, 16, 1, 0, "A?B", 12, {STOP_COMPLETED, 0, 1}},
        {"completed, nothing to convert", stop, "", 16, 0, 0, "", 0, {STOP_COMPLETED, 0, 0}},
        {"stop at a character without a code",
         stop,
         a_e_b,
         16,
         kFailed,
         EILSEQ,
         "A",
         4,
         {STOP_NON_IDENTICAL, 4, 0}},
        {"stop at the first character",
         stop,
         ucs4be({0xE9, 0x41}),
         16,
         kFailed,
         EILSEQ,
         "",
         0,
         {STOP_NON_IDENTICAL, 4, 0}},
        {"stop beyond the BMP, after Hangul",
         stop,
         ucs4be({0xAC00, 0x10000}),
         16,
         kFailed,
         EILSEQ,
         "\x88\x61",
         4,
         {STOP_NON_IDENTICAL, 4, 0}},
        {"stop after kernel-sized run",
         stop,
         ucs4be(U"abcdefghijklmnopqrstuvwxyz\u00E9"),
         64,
         kFailed,
         EILSEQ,
         "abcdefghijklmnopqrstuvwxyz",
         104,
         {STOP_NON_IDENTICAL, 4, 0}},
        {"stop yields to discarding",
         stop | BEH_DISCARD_NON_ID,
         a_e_b,
         16,
         1,
         0,
         "AB",
         12,
         {STOP_COMPLETED, 0, 1}},
        {"stop yields to escapes",
         stop | BEH_HEX_NON_ID,
         ucs4be({0xE9}),
         32,
         1,
         0,
         "NI--00NI--00NI--00NI--E9",
         4,
         {STOP_COMPLETED, 0, 1}},
        {"stop when transliteration finds nothing",
         stop | BEH_TRANSLIT,
         a_e_b,
         16,
         kFailed,
         EILSEQ,
         "A",
         4,
         {STOP_NON_IDENTICAL, 4, 0}},
        {"illegal input is no non-identical stop",
         stop,
         ucs4be({0x41, 0xD800, 0xE9}),
         16,
         kFailed,
         EILSEQ,
         "A",
         4,
         {EILSEQ, 4, 0}},
        {"illegal replaced, then the stop",
         stop | BEH_REPLACE_INVALID,
         ucs4be({0xD800, 0xE9}),
         16,
         kFailed,
         EILSEQ,
         "?",
         4,
         {STOP_NON_IDENTICAL, 4, 0}},
        {"illegal after a replacement: its count on -1",
         0,
         ucs4be({0xE9, 0x41, 0xD800}),
         16,
         kFailed,
         EILSEQ,
         "?A",
         8,
         {EILSEQ, 4, 1}},
        {"cut character: its bytes left",
         0,
         ucs4be({0xE9, 0x41}) + cut(0xAC00, 3),
         16,
         kFailed,
         EINVAL,
         "?A",
         8,
         {EINVAL, 3, 1}},
        {"cut character, one byte", stop, cut(0x41, 1), 16, kFailed, EINVAL, "", 0, {EINVAL, 1, 0}},
        {"no room after two replaced",
         0,
         ucs4be({0xE9, 0xE9, 0x42}),
         2,
         kFailed,
         E2BIG,
         "??",
         8,
         {E2BIG, 0, 2}},
        {"no room for an escape: not counted",
         BEH_HEX_NON_ID,
         a_e_b,
         10,
         kFailed,
         E2BIG,
         "A",
         4,
         {E2BIG, 0, 0}},
        {"no room for Hangul after a replacement",
         0,
         ucs4be({0xE9, 0xAC00}),
         2,
         kFailed,
         E2BIG,
         "?",
         4,
         {E2BIG, 0, 1}},
        {"no room at all", stop, a_e_b, 0, kFailed, E2BIG, "", 0, {E2BIG, 0, 0}},
    };
    for (const StopCase& c : cases) {
        // Both loops must give the same result, output, consumed length and report for a row, so a
        // change to one of them has to be made in the other too.
        for (const bool bound : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bound ? ", bound loop" : ", generic loop"));
            void* cd = module().open_attr(static_cast<int>(c.flags), nullptr);
            ASSERT_NE(cd, ICV_INVALID_HANDLE);
            const icvtest::CallResult r =
                bound ? icvtest::call_iconv(module().iconv, cd, c.input, c.room)
                      : icvtest::call_iconv(generic_loop(), static_cast<conv_state*>(cd), c.input, c.room);
            // The helper takes the error before the result, the reverse of their order in
            // StopCase.
            icvtest::expect_call_result(r, c.error, c.result);
            EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.output));
            EXPECT_EQ(r.consumed, c.consumed);
            // The report is read through the handle, so it has to be asked for before the close.
            EXPECT_EQ(stop_report(cd), c.report);
            module().close(cd);
        }
    }
}

// The report is of the last call: a later call, a flush or a reset replaces
// it, and the requests change nothing.
TEST(BehaviourControl, StopReportIsOfTheLastCall) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    void* cd = module().open_attr(BEH_STOP_NON_ID, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    // The parentheses keep the commas inside the braces from being taken as separators of the
    // macro's arguments.
    EXPECT_EQ(stop_report(cd), (StopReport{STOP_COMPLETED, 0, 0}));  // as opened
    const std::string stops = ucs4be({0xE9, 0x41});
    auto r = icvtest::call_iconv(module().iconv, cd, stops, 16);
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(stop_report(cd), (StopReport{STOP_NON_IDENTICAL, 4, 0}));
    EXPECT_EQ(stop_report(cd), (StopReport{STOP_NON_IDENTICAL, 4, 0}));  // asking twice
    // A call that completes must clear the reason and length left by the stop before it.
    r = icvtest::call_iconv(module().iconv, cd, ucs4be({0x41}), 16);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(stop_report(cd), (StopReport{STOP_COMPLETED, 0, 0}));

    int flags = 0;
    ASSERT_EQ(module().iconvctl(cd, CTL_SET_BEHAVIOR, &flags), 0);
    // Without the stop flag U+00E9 becomes "?", which with "A" fills the 2 bytes, so U+0042 finds
    // no room and the report carries a count of 1 for the flush to clear.
    r = icvtest::call_iconv(module().iconv, cd, ucs4be({0xE9, 0x41, 0x42}), 2);
    EXPECT_EQ(r.error, E2BIG);
    EXPECT_EQ(stop_report(cd), (StopReport{E2BIG, 0, 1}));
    r = icvtest::flush_call(module().iconv, cd, 16);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(stop_report(cd), (StopReport{STOP_COMPLETED, 0, 0}));

    flags = BEH_STOP_NON_ID;
    ASSERT_EQ(module().iconvctl(cd, CTL_SET_BEHAVIOR, &flags), 0);
    // The stop is made again so that the reset has a report to clear; after the flush it was
    // already empty and the last check would prove nothing.
    r = icvtest::call_iconv(module().iconv, cd, stops, 16);
    EXPECT_EQ(stop_report(cd), (StopReport{STOP_NON_IDENTICAL, 4, 0}));
    icvtest::reset_call(module().iconv, cd);
    EXPECT_EQ(stop_report(cd), (StopReport{STOP_COMPLETED, 0, 0}));
    module().close(cd);
}

}  // namespace

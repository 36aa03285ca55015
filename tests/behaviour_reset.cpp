// Reset and flush: a conversion call with a null input pointer, with and
// without an output buffer.
#include <cerrno>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module_support.h"

namespace {

using icvtest::Conversion;
using icvtest::kFailed;
using icvtest::module;
using icvtest::ucs4be;

// errno before a reset or flush, which must leave it alone when it succeeds.
constexpr int kErrnoSentinel = EDOM;

// The two spellings of "no input": a null pointer argument, or a pointer to null.
enum class NullInput { argument, target };

struct Flushed {
    size_t result;
    int error;
    std::string output;
    size_t in_count;  // the input count argument afterwards (never read, never written)
};

Flushed flush(const Conversion& conv, size_t room, NullInput form = NullInput::argument) {
    std::vector<char> out(room + 1, '#');
    char* op = out.data();
    size_t left = room;
    char* null_in = nullptr;
    size_t in_count = 5;
    errno = kErrnoSentinel;
    const size_t r =
        module().iconv(conv.cd, form == NullInput::argument ? nullptr : &null_in, &in_count, &op, &left);
    const int e = errno;
    EXPECT_EQ(out[room], '#') << "written past the room";
    return {r, e, std::string(out.data(), room - left), in_count};
}

// A plain reset in either of its forms: no output pointer, or one that points to null.
size_t plain_reset(const Conversion& conv, bool null_output_argument, int* error) {
    char* null_out = nullptr;
    size_t left = 8;
    errno = kErrnoSentinel;
    const size_t r =
        module().iconv(conv.cd, nullptr, nullptr, null_output_argument ? nullptr : &null_out, &left);
    *error = errno;
    EXPECT_EQ(left, 8u);
    EXPECT_EQ(null_out, nullptr);
    return r;
}

class BehaviourReset : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_NE(module().handle, nullptr) << dlerror(); }
};

TEST_F(BehaviourReset, FlushWithNothingPendingWritesNothing) {
    for (NullInput form : {NullInput::argument, NullInput::target}) {
        Conversion conv(0);
        ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
        auto f = flush(conv, 8, form);
        EXPECT_EQ(f.result, 0u);
        EXPECT_EQ(f.error, kErrnoSentinel);
        EXPECT_EQ(f.output, "");
        EXPECT_EQ(f.in_count, 5u);

        // After a call that counted a non-identical character: no count returned.
        ASSERT_EQ(conv.run(ucs4be({0x41, 0xE9}), 8).result, 1u);
        f = flush(conv, 8, form);
        EXPECT_EQ(f.result, 0u);
        EXPECT_EQ(f.error, kErrnoSentinel);
        EXPECT_EQ(f.output, "");
    }
}

// The status a failed call left behind plays no part in the flush.
TEST_F(BehaviourReset, FlushAfterFailedCallIsLikeAfterSuccess) {
    Conversion conv(0);
    ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
    const std::string input = ucs4be({0x41, 0x42, 0x43});
    auto r = conv.run(input, 1);
    ASSERT_EQ(r.result, kFailed);
    ASSERT_EQ(r.error, E2BIG);
    ASSERT_EQ(conv.state()->status, E2BIG);

    const Flushed f = flush(conv, 8);
    EXPECT_EQ(f.result, 0u);
    EXPECT_EQ(f.error, kErrnoSentinel);
    EXPECT_EQ(f.output, "");
    EXPECT_EQ(conv.state()->status, 0);

    r = conv.run(input.substr(r.consumed), 8);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.output, "BC");
}

// Pending escape characters kept by a call that failed for lack of room are
// written by the next flush like any others.
TEST_F(BehaviourReset, FlushAfterFailedCallWritesPending) {
    Conversion conv(BEH_UNHEX_ILLEGAL);
    ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
    ASSERT_EQ(conv.run(ucs4be(U"IL-"), 8).result, 0u);
    // "X" breaks the sequence off; its three pending characters need 3 bytes.
    const auto r = conv.run(ucs4be(U"X"), 2);
    ASSERT_EQ(r.result, kFailed);
    ASSERT_EQ(r.error, E2BIG);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.consumed, 0u);

    const Flushed f = flush(conv, 8);
    EXPECT_EQ(f.result, 0u);
    EXPECT_EQ(f.error, kErrnoSentinel);
    EXPECT_EQ(f.output, "IL-");
}

TEST_F(BehaviourReset, FlushWritesPendingEscapeStartOnlyWhenAllFits) {
    Conversion conv(BEH_UNHEX_ILLEGAL);
    ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
    const auto r = conv.run(ucs4be(U"IL-"), 8);
    ASSERT_EQ(r.result, 0u);
    ASSERT_EQ(r.output, "");
    ASSERT_EQ(r.consumed, 12u);

    Flushed f = flush(conv, 2);
    EXPECT_EQ(f.result, kFailed);
    EXPECT_EQ(f.error, E2BIG);
    EXPECT_EQ(f.output, "");
    EXPECT_EQ(conv.state()->restore_len, 3u);

    f = flush(conv, 2);  // still nothing half-written
    EXPECT_EQ(f.result, kFailed);
    EXPECT_EQ(f.output, "");

    f = flush(conv, 3);
    EXPECT_EQ(f.result, 0u);
    EXPECT_EQ(f.error, kErrnoSentinel);
    EXPECT_EQ(f.output, "IL-");
    EXPECT_EQ(conv.state()->restore_len, 0u);

    // Nothing pending any more.
    EXPECT_EQ(flush(conv, 8).output, "");
    EXPECT_EQ(conv.run(ucs4be(U"X"), 8).output, "X");
}

// A plain reset never fails, writes nothing and leaves errno alone, whatever
// the state is in.
TEST_F(BehaviourReset, PlainResetNeverFails) {
    struct Before {
        const char* name;
        int flags;
        std::string input;
        size_t room;
    };
    const std::vector<Before> befores = {
        {"fresh", 0, "", 8},
        {"after E2BIG", 0, ucs4be({0x41, 0x42}), 1},
        {"after EILSEQ", 0, ucs4be({0xD800}), 8},
        {"after EINVAL", 0, std::string(2, '\0'), 8},
        {"with an escape start pending", BEH_UNHEX_ILLEGAL, ucs4be(U"IL-"), 8},
    };
    for (const Before& b : befores) {
        for (bool null_output_argument : {true, false}) {
            SCOPED_TRACE(std::string(b.name) + (null_output_argument ? ", null outbuf" : ", *outbuf null"));
            Conversion conv(b.flags);
            ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
            if (!b.input.empty()) conv.run(b.input, b.room);
            int error = 0;
            EXPECT_EQ(plain_reset(conv, null_output_argument, &error), 0u);
            EXPECT_EQ(error, kErrnoSentinel);
            EXPECT_EQ(conv.state()->status, 0);
            EXPECT_EQ(static_cast<int>(conv.state()->flags), b.flags);
        }
    }
}

// A reset returns the conversion to its state after open: pending escape
// characters are dropped, not carried into the next call.
TEST_F(BehaviourReset, PlainResetDiscardsPendingEscapeStart) {
    Conversion conv(BEH_UNHEX_ILLEGAL);
    ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
    ASSERT_EQ(conv.run(ucs4be(U"IL-"), 8).consumed, 12u);
    int error = 0;
    ASSERT_EQ(plain_reset(conv, true, &error), 0u);
    EXPECT_EQ(conv.state()->restore_len, 0u);
    const auto r = conv.run(ucs4be(U"X"), 8);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.output, "X");
    EXPECT_EQ(flush(conv, 8).output, "");
}

// The same for a composition left undecided: "A" could begin "AB" of the table.
TEST_F(BehaviourReset, PlainResetDiscardsPendingComposition) {
    static const comp_entry kTable[] = {{{0x41, 0x42, 0, 0}, 2, 0x43}};
    for (bool reset_first : {false, true}) {
        SCOPED_TRACE(reset_first ? "reset" : "flush");
        Conversion conv(0);
        ASSERT_NE(conv.cd, ICV_INVALID_HANDLE);
        conv_state* st = conv.state();
        st->comp_table = kTable;
        st->comp_table_len = 1;
        st->comp_mode = 0;
        const auto r = conv.run(ucs4be(U"A"), 8);
        ASSERT_EQ(r.result, 0u);
        ASSERT_EQ(r.output, "");
        ASSERT_EQ(st->comp_buf_len, 1u);
        if (reset_first) {
            int error = 0;
            ASSERT_EQ(plain_reset(conv, false, &error), 0u);
            EXPECT_EQ(st->comp_buf_len, 0u);
            EXPECT_EQ(conv.run(ucs4be(U"X"), 8).output, "X");
        } else {
            // Without the reset the "A" is really pending: the flush writes it.
            EXPECT_EQ(flush(conv, 8).output, "A");
        }
    }
}

}  // namespace

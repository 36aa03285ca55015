// Composition and decomposition on states assembled by hand, with two small
// byte encodings of our own, so that every case reads as plain letters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "tests/support/test_support.h"

namespace {

// ---- Source: one byte a character --------------------------------------
// 0x0E toggles a shift mode and makes no character; '^' toggles it and is a
// character of its own; while shifted, a-z read as A-Z. 0xFF is illegal.
struct ShiftData {
    int shifted;
    int saved;
};

int shift_init(void** udata) {
    if (*udata == nullptr) {
        *udata = std::malloc(sizeof(ShiftData));
        if (*udata == nullptr) return -1;
    }
    auto* d = static_cast<ShiftData*>(*udata);
    d->shifted = 0;
    d->saved = 0;
    return 1;
}

void shift_save(void* udata) {
    auto* d = static_cast<ShiftData*>(udata);
    d->saved = d->shifted;
}

void shift_restore(void* udata) {
    auto* d = static_cast<ShiftData*>(udata);
    d->shifted = d->saved;
}

int shift_read(conv_state* st, const unsigned char* in, size_t, uint32_t* inc) {
    auto* d = static_cast<ShiftData*>(st->from_enc_udata);
    const unsigned char b = in[0];
    if (b == 0xFF) {
        st->status = EILSEQ;
        return 1;
    }
    if (b == 0x0E) {
        d->shifted ^= 1;
        *inc = ICV_NO_CHAR;
        return 1;
    }
    if (b == '^') {
        d->shifted ^= 1;
        *inc = b;
        return 1;
    }
    *inc = (d->shifted && b >= 'a' && b <= 'z') ? b - 0x20u : b;
    return 1;
}

int identity_to_ucs4(uint32_t* ucs4, size_t* len, uint32_t inc) {
    if (inc == ICV_NO_CHAR) return -1;
    *ucs4 = inc;
    *len = 4;
    return 4;
}

const encoding_desc shift_source = {
    .non_id_chars = nullptr,
    .non_id_chars_len = 0,
    .non_id_prefix = nullptr,
    .non_id_prefix_len = 0,
    .illegal_prefix = nullptr,
    .illegal_prefix_len = 0,
    .hex_to_int = nullptr,
    .init_udata = shift_init,
    .save_udata = shift_save,
    .restore_udata = shift_restore,
    .read_char = shift_read,
    .read_wchar = nullptr,
    .output_char = nullptr,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = identity_to_ucs4,
    .ucs4_to_inc = nullptr,
};

// ---- Target: values below 0x100 as one byte, others as four ---------------
// 'k' becomes the composite K, 'j' a composite that no table names.
constexpr uint32_t kCompositeK = 0xFFFF0001u;
constexpr uint32_t kUnnamedComposite = 0xFFFF0002u;
const uint32_t kQuestionMark[1] = {'?'};

int byte_from_ucs4(uint32_t* inc, const uint32_t* ucs4, size_t len) {
    if (len < 4) return 0;
    const uint32_t v = ucs4[0];
    if (v == 'k')
        *inc = kCompositeK;
    else if (v == 'j')
        *inc = kUnnamedComposite;
    else if (v < 0x100)
        *inc = v;
    else
        return 0;
    return 4;
}

int byte_write(conv_state* st, uint32_t inc, unsigned char* out, size_t left) {
    const size_t need = inc < 0x100 ? 1 : 4;
    if (left < need) {
        st->status = E2BIG;
        return 0;
    }
    for (size_t i = 0; i < need; ++i) out[i] = static_cast<unsigned char>(inc >> (8 * (need - 1 - i)));
    return static_cast<int>(need);
}

const encoding_desc byte_target = {
    .non_id_chars = kQuestionMark,
    .non_id_chars_len = 4,
    .non_id_prefix = nullptr,
    .non_id_prefix_len = 0,
    .illegal_prefix = nullptr,
    .illegal_prefix_len = 0,
    .hex_to_int = nullptr,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = nullptr,
    .read_wchar = nullptr,
    .output_char = byte_write,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = nullptr,
    .ucs4_to_inc = byte_from_ucs4,
};

// ---- Tables -----------------------------------------------------------------
const comp_entry kPairTable[] = {{{'p', 'q'}, 2, 'X'}};
const comp_entry kTripleTable[] = {{{'p', 'q', 'r'}, 3, 'Y'}};
// The longer entry first: it decides for every input that begins with p q.
const comp_entry kFirstFitTable[] = {{{'p', 'q', 'r'}, 3, 'Y'}, {{'p', 'q'}, 2, 'X'}};
const comp_entry kDecomposeTable[] = {{{'u', 'v'}, 2, kCompositeK}, {{'x', 'y'}, 2, 'c'}};

// ---- Harness ------------------------------------------------------------------
struct Table {
    const comp_entry* entries;
    size_t len;
};
template <size_t N>
constexpr Table table(const comp_entry (&t)[N]) {
    return {t, N};
}

struct Engine {
    conv_state* st;
    Engine(Table t, int mode, uint32_t flags)
        : st(static_cast<conv_state*>(std::calloc(1, sizeof(conv_state)))) {
        st->from_enc = &shift_source;
        st->to_enc = &byte_target;
        st->comp_table = t.entries;
        st->comp_table_len = t.len;
        st->comp_mode = mode;
        st->flags = flags;
        EXPECT_EQ(_generic_iconv_open(st), 1);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        _generic_iconv_close(st);
        std::free(st);
    }
};

constexpr size_t kAll = SIZE_MAX;

enum class Kind { convert, flush, reset };

// One call and what it must do. `err` 0 means success; `consumed` counts bytes.
struct Call {
    Kind kind;
    std::string in;
    size_t room;
    std::string out;
    int err;
    size_t consumed;
};

Call convert(std::string in, std::string out, size_t room = 64, int err = 0, size_t consumed = kAll) {
    return {Kind::convert, std::move(in), room, std::move(out), err, consumed};
}
Call flush(std::string out, size_t room = 64, int err = 0) {
    return {Kind::flush, "", room, std::move(out), err, 0};
}
Call reset() {
    return {Kind::reset, "", 0, "", 0, 0};
}

void run_call(conv_state* st, const Call& c, size_t index) {
    SCOPED_TRACE("call " + std::to_string(index + 1) + " input \"" + icvtest::hex(c.in) + "\"");
    const icvtest::CallResult r = c.kind == Kind::convert
                                      ? icvtest::call_iconv(_generic_iconv, st, c.in, c.room)
                                  : c.kind == Kind::flush ? icvtest::flush_call(_generic_iconv, st, c.room)
                                                          : icvtest::reset_call(_generic_iconv, st);
    EXPECT_EQ(icvtest::hex(r.output), icvtest::hex(c.out));
    icvtest::expect_call_result(r, c.err, 0);
    if (c.kind == Kind::convert) {
        EXPECT_EQ(r.consumed, c.consumed == kAll ? c.in.size() : c.consumed);
    }
}

struct Script {
    const char* name;
    Table table;
    int mode;
    uint32_t flags;
    std::vector<Call> calls;
};

void run(const Script& s) {
    SCOPED_TRACE(s.name);
    Engine eng(s.table, s.mode, s.flags);
    for (size_t i = 0; i < s.calls.size(); ++i) run_call(eng.st, s.calls[i], i);
}

// ---- Composing --------------------------------------------------------------

TEST(Compose, SequencesWithinOneCall) {
    const std::vector<Script> scripts = {
        {"P Q R gives X then R", table(kPairTable), 0, 0, {convert("pqr", "Xr"), flush("")}},
        // One byte of room: X is the whole first iteration, covering both P and Q.
        {"X consumes P and Q",
         table(kPairTable),
         0,
         0,
         {convert("pqr", "X", 1, E2BIG, 2), convert("r", "r")}},
        {"P R: P alone, R read again", table(kPairTable), 0, 0, {convert("pr", "pr"), flush("")}},
        {"first fit: P Q S", table(kFirstFitTable), 0, 0, {convert("pqs", "pqs")}},
        {"first fit: P Q R", table(kFirstFitTable), 0, 0, {convert("pqr", "Y")}},
        {"characters of no entry", table(kPairTable), 0, 0, {convert("aqpr", "aqpr")}},
        {"composite-range target codes pass unchanged",
         table(kPairTable),
         0,
         0,
         {convert("ak", std::string("a\xFF\xFF\x00\x01", 5))}},
    };
    for (const Script& s : scripts) run(s);
}

TEST(Compose, PendingSequenceAcrossCalls) {
    const std::vector<Script> scripts = {
        {"P then Q", table(kPairTable), 0, 0, {convert("p", ""), convert("q", "X"), flush("")}},
        {"P then a flush", table(kPairTable), 0, 0, {convert("p", ""), flush("p"), flush("")}},
        {"P Q pending under P Q R, then a flush",
         table(kFirstFitTable),
         0,
         0,
         {convert("pq", ""), flush("pq")}},
        {"P, Q, R over three calls",
         table(kTripleTable),
         0,
         0,
         {convert("p", ""), convert("q", ""), convert("rq", "Yq")}},
        {"flush without room keeps P",
         table(kPairTable),
         0,
         0,
         {convert("ap", "a"), flush("", 0, E2BIG), flush("p", 1)}},
    };
    for (const Script& s : scripts) run(s);
}

TEST(Compose, PendingSequenceStateIsInComp_buf) {
    Engine eng(table(kPairTable), 0, 0);
    run_call(eng.st, convert("p", ""), 0);
    ASSERT_EQ(eng.st->comp_buf_len, 1u);
    EXPECT_EQ(eng.st->comp_buf[0], uint32_t{'p'});
}

// Values carried from an earlier call that begin no entry with the new
// character are written first, never dropped.
TEST(Compose, CarriedValuesAreWrittenBeforeANewCharacter) {
    const std::vector<Script> scripts = {
        {"P, then R", table(kPairTable), 0, 0, {convert("p", ""), convert("r", "pr"), flush("")}},
        {"P, then R S", table(kPairTable), 0, 0, {convert("p", ""), convert("rs", "prs"), flush("")}},
        {"P Q of P Q R, then S",
         table(kFirstFitTable),
         0,
         0,
         {convert("pq", ""), convert("s", "pqs"), flush("")}},
        {"P, then P Q", table(kPairTable), 0, 0, {convert("p", ""), convert("pq", "pX"), flush("")}},
        // Room for P only: R is left for the next call, P is not written twice.
        {"P, then R without room for both",
         table(kPairTable),
         0,
         0,
         {convert("p", ""), convert("r", "p", 1, E2BIG, 0), convert("r", "r"), flush("")}},
        {"P, then an illegal byte replaced",
         table(kPairTable),
         0,
         BEH_REPLACE_INVALID,
         {convert("p", ""), convert("\xFF", "p?"), flush("")}},
        {"P, then an illegal byte and Q",
         table(kPairTable),
         0,
         BEH_REPLACE_INVALID,
         {convert("p", ""), convert("\xFFq", "p?q"), flush("")}},
        {"P, then an illegal byte discarded",
         table(kPairTable),
         0,
         BEH_DISCARD_ILLEGAL,
         {convert("p", ""), convert("\xFFr", "pr"), flush("")}},
    };
    for (const Script& s : scripts) run(s);
}

// Without a flag for it, the illegal byte ends the call; the carried P still
// reaches the output exactly once, now or at the flush.
TEST(Compose, CarriedValueMeetingAnUnhandledIllegalByteIsWrittenOnce) {
    Engine eng(table(kPairTable), 0, 0);
    run_call(eng.st, convert("p", ""), 0);
    std::string out(8, '\0');
    char* in = const_cast<char*>("\xFF");
    size_t in_left = 1;
    char* op = out.data();
    size_t out_left = out.size();
    EXPECT_EQ(_generic_iconv(eng.st, &in, &in_left, &op, &out_left), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(in_left, 1u);
    // As a caller does: skip the bad byte, then finish.
    EXPECT_EQ(_generic_iconv(eng.st, nullptr, nullptr, &op, &out_left), 0u);
    EXPECT_EQ(std::string(out.data(), out.size() - out_left), "p");
}

// An attempt broken off by an illegal character that ends the input: every
// character before it is written once, and the call stops at the bad byte.
TEST(Compose, AttemptInterruptedAtTheEndOfTheInput) {
    const std::vector<Script> scripts = {
        {"P Q then an illegal byte",
         table(kTripleTable),
         0,
         0,
         {convert("pq\xFF", "pq", 64, EILSEQ, 2), flush("")}},
        {"P Q then an illegal byte, replaced",
         table(kTripleTable),
         0,
         BEH_REPLACE_INVALID,
         {convert("pq\xFF", "pq?"), flush("")}},
        {"P carried, Q then an illegal byte",
         table(kTripleTable),
         0,
         0,
         {convert("p", ""), convert("q\xFF", "pq", 64, EILSEQ, 1), flush("")}},
        {"P carried, Q then an illegal byte, replaced",
         table(kTripleTable),
         0,
         BEH_REPLACE_INVALID,
         {convert("p", ""), convert("q\xFF", "pq?"), flush("")}},
    };
    for (const Script& s : scripts) run(s);
}

// The caller repeats the call after the error as an iconv caller does: the
// characters before the bad byte must not come out a second time.
TEST(Compose, RepeatedCallAfterAnInterruptedAttemptWritesNothingTwice) {
    Engine eng(table(kTripleTable), 0, 0);
    const std::string input = "pq\xFFr";
    std::string out(16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size() - 1;  // the bad byte ends this call's input
    char* op = out.data();
    size_t out_left = out.size();
    EXPECT_EQ(_generic_iconv(eng.st, &in, &in_left, &op, &out_left), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    ASSERT_EQ(in, input.data() + 2);  // at the bad byte
    ++in;                             // skipped by the caller
    in_left = 1;
    EXPECT_EQ(_generic_iconv(eng.st, &in, &in_left, &op, &out_left), 0u);
    EXPECT_EQ(_generic_iconv(eng.st, nullptr, nullptr, &op, &out_left), 0u);
    EXPECT_EQ(std::string(out.data(), out.size() - out_left), "pqr");
}

// Characters read again after a failed or interrupted attempt are read in
// the shift state that held before the attempt.
TEST(Compose, ReadsAgainFromTheSourcesSnapshot) {
    const std::vector<Script> scripts = {
        {"shift byte interrupts P", table(kPairTable), 0, 0, {convert("p\x0Eq", "pQ"), flush("")}},
        {"shifting character fails P's entry", table(kPairTable), 0, 0, {convert("p^q", "p^Q"), flush("")}},
        {"shifting character after a carried P",
         table(kPairTable),
         0,
         0,
         {convert("p", ""), convert("^q", "p^Q"), flush("")}},
        {"shift byte after a carried P",
         table(kPairTable),
         0,
         0,
         {convert("p", ""), convert("\x0Eqa", "pQA"), flush("")}},
        {"shifted P Q does not compose", table(kPairTable), 0, 0, {convert("\x0Epq^pq", "PQ^X")}},
    };
    for (const Script& s : scripts) run(s);
}

TEST(Compose, PlainResetDiscardsThePendingSequence) {
    run({"P, reset, Q", table(kPairTable), 0, 0, {convert("p", ""), reset(), convert("q", "q"), flush("")}});
    Engine eng(table(kPairTable), 0, 0);
    run_call(eng.st, convert("p", ""), 0);
    run_call(eng.st, reset(), 1);
    EXPECT_EQ(eng.st->comp_buf_len, 0u);
}

// ---- Decomposing ------------------------------------------------------------

TEST(Decompose, CompositeCodesOnOutput) {
    const std::vector<Script> scripts = {
        // K becomes U V; an unnamed composite writes nothing; 'c' is below the
        // composite range and stays itself although an entry names it.
        {"K, unnamed, c", table(kDecomposeTable), 1, 0, {convert("akjc", "auvc")}},
        {"input sequences are not composed", table(kDecomposeTable), 1, 0, {convert("xyuv", "xyuv")}},
        {"room for U only",
         table(kDecomposeTable),
         1,
         0,
         {convert("ak", "a", 2, E2BIG, 1), convert("k", "uv", 2)}},
        {"room for neither", table(kDecomposeTable), 1, 0, {convert("k", "", 1, E2BIG, 0)}},
        {"no table: composite codes pass unchanged",
         {nullptr, 0},
         0,
         0,
         {convert("kc", std::string("\xFF\xFF\x00\x01", 4) + "c")}},
    };
    for (const Script& s : scripts) run(s);
}

}  // namespace

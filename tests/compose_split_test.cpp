// Composition on UCS-4BE to JOHAP92 states with a composition table: the
// input cut into calls anywhere (inside characters too), with any output
// rooms, gives what one call and a flush give: the same bytes, the same error
// at the same input position, and nothing lost when a composite does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "encodings/JOHAP92.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/generic_iconv.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_support.h"

namespace {

using icvtest::hex;
using icvtest::ucs4be;

// A state of the two encodings of this module with a composition table.
struct ComposingState {
    icvtest::EngineState engine{&ucs4be_desc, &johap92_desc};
    std::vector<comp_entry> table;

    ComposingState(std::vector<comp_entry> entries, uint32_t flags) : table(std::move(entries)) {
        EXPECT_EQ(engine.open_result, 1);
        engine.st->comp_table = table.data();
        engine.st->comp_table_len = table.size();
        engine.st->comp_mode = 0;
        engine.st->flags = flags;
    }
    conv_state* st() const { return engine.st; }
};

comp_entry entry(std::u32string_view seq, uint32_t composite) {
    comp_entry e{};
    for (size_t i = 0; i < seq.size(); ++i) e.seq[i] = seq[i];
    e.seq_len = seq.size();
    e.composite = composite;
    return e;
}

// One call and what it must report: output as hex, errno (0: success with
// result 0), input bytes consumed.
struct Expect {
    std::string input;  // UCS-4BE bytes; empty: a flush
    size_t room;
    std::string out;
    int error;
    size_t consumed;
};

Expect call(std::string input, size_t room, std::string out, int error, size_t consumed) {
    return {std::move(input), room, std::move(out), error, consumed};
}
Expect flush(size_t room, std::string out) {
    return {"", room, std::move(out), 0, 0};
}

void run(const char* name, std::vector<comp_entry> table, uint32_t flags, const std::vector<Expect>& calls) {
    SCOPED_TRACE(name);
    ComposingState s(std::move(table), flags);
    for (size_t i = 0; i < calls.size(); ++i) {
        const Expect& c = calls[i];
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const icvtest::CallResult r = c.input.empty()
                                          ? icvtest::flush_call(_generic_iconv, s.st(), c.room)
                                          : icvtest::call_iconv(_generic_iconv, s.st(), c.input, c.room);
        EXPECT_EQ(hex(r.output), c.out);
        icvtest::expect_call_result(r, c.error, 0);
        EXPECT_EQ(r.consumed, c.consumed);
    }
}

// The three ways the composing read used to lose or reorder input.
TEST(ComposeSplit, CompositeThatDoesNotFitKeepsItsCarriedValues) {
    // U+AC00 is two bytes in JOHAP92; one byte of room cannot take it.
    run("a, then b without room", {entry(U"ab", 0xAC00)}, 0,
        {call(ucs4be(U"a"), 10, "", 0, 4), call(ucs4be(U"b"), 1, "", E2BIG, 0),
         call(ucs4be(U"b"), 10, "88 61", 0, 4), flush(10, "")});
}

TEST(ComposeSplit, CompositionPendingBeforeAnEscapeComesFirst) {
    const std::vector<comp_entry> table = {entry(U"ab", 'Y')};
    // "I" decides that "a" stands alone, so "a" is written before the
    // escape's first characters are even looked at.
    run("a, IL-, flush", table, BEH_UNHEX_ILLEGAL,
        {call(ucs4be(U"a"), 10, "", 0, 4), call(ucs4be(U"IL-"), 10, "61", 0, 12), flush(10, "49 4C 2D")});
    run("a, IL-, X", table, BEH_UNHEX_ILLEGAL,
        {call(ucs4be(U"a"), 10, "", 0, 4), call(ucs4be(U"IL-"), 10, "61", 0, 12),
         call(ucs4be(U"X"), 10, "49 4C 2D 58", 0, 4), flush(10, "")});
    run("aIL-X in one call", table, BEH_UNHEX_ILLEGAL,
        {call(ucs4be(U"aIL-X"), 20, "61 49 4C 2D 58", 0, 20), flush(10, "")});
}

TEST(ComposeSplit, CutOrBrokenOffSequencesComposeAsInOneCall) {
    const std::string b = ucs4be(U"b");
    run("a and half of b, then the rest", {entry(U"ab", 'X')}, 0,
        {call(ucs4be(U"a") + b.substr(0, 2), 10, "", EINVAL, 4), call(b, 10, "58", 0, 4), flush(10, "")});
    // After p stands alone, q is searched again and composes by itself.
    run("pq, then s", {entry(U"pqr", 'Y'), entry(U"q", 'Z')}, 0,
        {call(ucs4be(U"pq"), 10, "", 0, 8), call(ucs4be(U"s"), 10, "70 5A 73", 0, 4), flush(10, "")});
    run("pqs in one call", {entry(U"pqr", 'Y'), entry(U"q", 'Z')}, 0,
        {call(ucs4be(U"pqs"), 10, "70 5A 73", 0, 12)});
}

// ---- The property: pieces against one call ---------------------------------

// Letters that tables are made of, the characters of escapes among them.
constexpr char32_t kLetters[] = {U'a', U'b', U'I', U'L', U'-'};
// Composites: one and two bytes in JOHAP92, and a letter of the tables.
constexpr uint32_t kComposites[] = {'X', 'Y', 0xAC01, 0xD7A3, 'a'};

struct Case {
    std::vector<comp_entry> table;
    uint32_t flags;
    std::vector<uint32_t> chars;
};

class CaseGenerator {
   public:
    explicit CaseGenerator(uint32_t seed) : rng_(seed) {}
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    Case next() {
        Case c;
        for (size_t n = 1 + below(3); n != 0; --n) {
            std::u32string seq;
            for (size_t k = 1 + below(below(2) == 0 ? 2 : 4); k != 0; --k)
                seq.push_back(kLetters[below(std::size(kLetters))]);
            c.table.push_back(entry(seq, kComposites[below(std::size(kComposites))]));
        }
        static constexpr uint32_t kFlags[] = {BEH_UNHEX_ILLEGAL,  BEH_UNHEX_NON_ID,    BEH_HEX_NON_ID,
                                              BEH_DISCARD_NON_ID, BEH_REPLACE_INVALID, BEH_HEX_ILLEGAL,
                                              BEH_DISCARD_ILLEGAL};
        c.flags = 0;
        for (uint32_t f : kFlags)
            if (below(3) == 0) c.flags |= f;
        for (size_t n = 1 + below(16); n != 0; --n) add(c);
        return c;
    }

   private:
    void add(Case& c) {
        switch (below(20)) {
            case 0: {  // an escape, whole or cut short
                std::u32string s = below(2) == 0 ? U"IL--4a" : U"NI--0F";
                s.resize(1 + below(6));
                for (char32_t ch : s) c.chars.push_back(ch);
                break;
            }
            case 1: c.chars.push_back(0xAC00 + static_cast<uint32_t>(below(11172))); break;
            case 2: c.chars.push_back(below(2) == 0 ? 0xE9 : 0x1F600); break;  // no identical target
            case 3: c.chars.push_back(0xFEFF); break;
            case 4:
                c.chars.push_back(0xD800);
                break;  // illegal: ends the conversion unless a flag handles it
            case 5: c.chars.push_back(0); break;
            case 6: c.chars.push_back(U'N'); break;
            default: c.chars.push_back(kLetters[below(std::size(kLetters))]);
        }
    }

    std::mt19937 rng_;
};

std::string to_bytes(const std::vector<uint32_t>& chars) {
    std::string out;
    for (uint32_t ch : chars) out += ucs4be({ch});
    return out;
}

// What a whole conversion gave: the bytes, and where and why it stopped.
struct Outcome {
    std::string output;
    int error = 0;          // errno of the call that ended the conversion, 0 when none did
    size_t stopped_at = 0;  // input offset where it ended
    std::string trouble;    // a broken rule of the iconv contract, if any
    bool operator==(const Outcome&) const = default;
};

Outcome one_call(const Case& c, const std::string& input) {
    ComposingState s(c.table, c.flags);
    Outcome o;
    const icvtest::CallResult r = icvtest::call_iconv(_generic_iconv, s.st(), input, 8 * input.size() + 64);
    o.output = r.output;
    o.stopped_at = r.consumed;
    if (r.result == icvtest::kFailed) o.error = r.error;
    o.output += icvtest::flush_call(_generic_iconv, s.st(), 64).output;
    return o;
}

Outcome in_pieces(const Case& c, const std::string& input, const std::vector<size_t>& cuts,
                  CaseGenerator& gen) {
    ComposingState s(c.table, c.flags);
    Outcome o;
    const bool tight = gen.below(4) != 0;
    size_t room = tight ? 1 + gen.below(8) : 4096;
    std::string carry;  // bytes handed over and not yet consumed
    size_t fed = 0;     // input bytes handed over so far
    for (size_t k = 0; k <= cuts.size() && o.error == 0; ++k) {
        const size_t to = k < cuts.size() ? cuts[k] : input.size();
        carry += input.substr(fed, to - fed);
        fed = to;
        while (!carry.empty()) {
            const icvtest::CallResult r = icvtest::call_iconv(_generic_iconv, s.st(), carry, room);
            o.output += r.output;
            if (o.output.size() > 64 * input.size() + 1024) {
                o.trouble = "output without end";
                return o;
            }
            carry.erase(0, r.consumed);
            if (r.result != icvtest::kFailed) {
                if (!carry.empty()) o.trouble = "success with input left";
                break;
            }
            if (r.error == EINVAL && carry.size() < 4 && fed < input.size()) break;  // a cut character
            if (r.error != E2BIG) {
                o.error = r.error;
                o.stopped_at = fed - carry.size();
                break;
            }
            if (!r.output.empty() || r.consumed != 0) {
                room = tight ? 1 + gen.below(8) : 4096;
            } else if ((room *= 2) > 4096) {
                o.trouble = "no progress with any room";
                return o;
            }
        }
    }
    if (o.error == 0) o.stopped_at = fed - carry.size();
    for (;;) {
        const icvtest::CallResult r = icvtest::flush_call(_generic_iconv, s.st(), room);
        o.output += r.output;
        if (r.result != icvtest::kFailed) break;
        if (r.error != E2BIG || (room *= 2) > 4096) {
            o.trouble = "flush failed";
            break;
        }
    }
    return o;
}

std::string describe(const Case& c, const std::vector<size_t>& cuts) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "flags 0x%04X, table", c.flags);
    std::string s = buf;
    for (const comp_entry& e : c.table) {
        s += " {";
        for (size_t i = 0; i < e.seq_len; ++i) {
            std::snprintf(buf, sizeof buf, i == 0 ? "%X" : " %X", e.seq[i]);
            s += buf;
        }
        std::snprintf(buf, sizeof buf, " -> %X}", e.composite);
        s += buf;
    }
    s += ", input";
    for (uint32_t ch : c.chars) {
        std::snprintf(buf, sizeof buf, " %X", ch);
        s += buf;
    }
    s += ", cuts at bytes";
    s += icvtest::spaced_numbers(cuts);
    return s;
}

TEST(ComposeSplit, PiecesGiveWhatOneCallGives) {
    CaseGenerator gen(0xC0DE5EEDu);
    int mismatches = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        const Case c = gen.next();
        const std::string input = to_bytes(c.chars);
        const Outcome whole = one_call(c, input);
        std::vector<size_t> cuts(1 + gen.below(12));
        for (size_t& cut : cuts) cut = gen.below(input.size() + 1);
        std::sort(cuts.begin(), cuts.end());
        const Outcome pieces = in_pieces(c, input, cuts, gen);
        if (pieces == whole) continue;
        if (++mismatches <= 5) {
            ADD_FAILURE() << "case " << iteration << ": " << describe(c, cuts)
                          << "\n  one call: " << hex(whole.output) << " errno " << whole.error << " at "
                          << whole.stopped_at << "\n  pieces:   " << hex(pieces.output) << " errno "
                          << pieces.error << " at " << pieces.stopped_at
                          << (pieces.trouble.empty() ? "" : "\n  " + pieces.trouble);
        }
    }
    EXPECT_EQ(mismatches, 0) << "of 20000";
}

}  // namespace

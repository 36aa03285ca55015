// Cutting the input into pieces must not change the output: converting a text
// in one call and a flush gives the same bytes as converting it piece by piece
// (cuts anywhere, also inside a character) with the output room cut up too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/test_support.h"

namespace {

using icvtest::hex;

// An illegal value in the text needs one of these flags. Without them add_token writes a plain "I"
// instead, because an error would end the one-call conversion and leave nothing to compare.
constexpr int kIllegalHandling = BEH_DISCARD_ILLEGAL | BEH_REPLACE_INVALID | BEH_HEX_ILLEGAL;

// Characters are raw 32-bit values, not char32_t text, because add_token also puts in values such
// as 0x80000041 that are not Unicode.
struct Case {
    int flags;
    std::vector<uint32_t> chars;
};

// Makes random cases from a fixed seed. The test and RoomPlan draw from the same generator, so one
// draw more or less anywhere changes every later case. Tight plans draw again after progress, so
// the conversion's own behaviour also shifts what follows.
class TextGenerator {
   public:
    explicit TextGenerator(uint32_t seed) : rng_(seed) {}

    Case next() {
        Case c;
        // The flags come first because add_token reads them to decide whether illegal input is
        // allowed.
        c.flags = pick_flags();
        // One to twelve tokens, each adding at least one character, so the input is never empty.
        const size_t tokens = 1 + below(12);
        for (size_t i = 0; i < tokens; ++i) add_token(c);
        return c;
    }

    // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

   private:
    int pick_flags() {
        static constexpr int kRestore[] = {BEH_UNHEX_ILLEGAL, BEH_UNHEX_NON_ID,
                                           BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID, 0};
        static constexpr int kOther[] = {0,
                                         BEH_HEX_NON_ID,
                                         BEH_HEX_ILLEGAL,
                                         BEH_HEX_ILLEGAL | BEH_HEX_NON_ID,
                                         BEH_REPLACE_INVALID,
                                         BEH_DISCARD_ILLEGAL,
                                         BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID,
                                         BEH_REPLACE_INVALID | BEH_HEX_NON_ID};
        // Mostly with restoration on: that is where pieces matter.
        const int restore = kRestore[below(8) < 7 ? below(3) : 3];
        // The two draws are independent, so every restore choice can meet every way of handling
        // illegal or non-identical characters.
        return restore | kOther[below(std::size(kOther))];
    }

    void add_text(Case& c, const char* s) {
        for (; *s != '\0'; ++s) c.chars.push_back(static_cast<unsigned char>(*s));
    }

    char digit() {
        static constexpr char kDigits[] = "0123456789ABCDEFabcdef";
        // The - 1 leaves out the literal's closing NUL.
        return kDigits[below(sizeof kDigits - 1)];
    }

    void add_token(Case& c) {
        const char* prefix = below(2) == 0 ? "IL--" : "NI--";
        switch (below(10)) {
            case 0:
            case 1: {  // a whole escape
                add_text(c, prefix);
                c.chars.push_back(static_cast<unsigned char>(digit()));
                c.chars.push_back(static_cast<unsigned char>(digit()));
                break;
            }
            case 2: {  // an escape broken off early, or with a bad digit
                // Keeps 1 to 5 of the six characters, so the escape always lacks its end: 5 leaves
                // "IL--4", 2 leaves "IL".
                const size_t keep = 1 + below(5);
                std::string s = std::string(prefix) + digit() + digit();
                s.resize(keep);
                // These are the ASCII neighbours of the hex digit ranges: "/" and ":" around 0-9,
                // "G" after "F" and "g" after "f". They catch a range check that is off by one.
                // After four kept characters they stand as a bad first digit, after five as a bad
                // second.
                if (below(2) == 0) s.push_back("Gg/:"[below(4)]);
                add_text(c, s.c_str());
                break;
            }
            case 3:
            case 4: {  // ASCII, heavy on the characters of escapes
                static constexpr char kAscii[] = "ILN-ILN-0941aEfGxyz .";
                const size_t n = 1 + below(4);
                for (size_t i = 0; i < n; ++i)
                    c.chars.push_back(static_cast<unsigned char>(kAscii[below(sizeof kAscii - 1)]));
                break;
            }
            // Reaches from 0xAC00 to 0xD7A3, all the precomposed syllables.
            case 5: c.chars.push_back(0xAC00 + static_cast<uint32_t>(below(11172))); break;  // Hangul
            case 6: {  // no Johab code: beyond the BMP, or CJK that KS X 1001 may lack
                c.chars.push_back(below(2) == 0 ? 0x1F600 + static_cast<uint32_t>(below(64))
                                                : 0x4E00 + static_cast<uint32_t>(below(0x5200)));
                break;
            }
            case 7: c.chars.push_back(below(2) == 0 ? 0xFEFF : 0); break;  // byte-order mark, NUL
            case 8: {  // illegal input, only where a flag handles it
                // The first and last surrogate, a noncharacter, and a value whose low byte is "A",
                // which would pass for a letter if the high bits were dropped.
                static constexpr uint32_t kIllegal[] = {0xD800, 0xDFFF, 0xFFFE, 0x80000041};
                if (c.flags & kIllegalHandling)
                    c.chars.push_back(kIllegal[below(std::size(kIllegal))]);
                else
                    c.chars.push_back('I');
                break;
            }
            default: c.chars.push_back(0x3131 + static_cast<uint32_t>(below(0x33)));  // compatibility jamo
        }
    }

    std::mt19937 rng_;
};

std::string to_bytes(const std::vector<uint32_t>& chars) {
    std::string out;
    for (uint32_t c : chars) out += icvtest::ucs4be({c});
    return out;
}

struct Outcome {
    bool ok = true;
    std::string output;
    std::string trouble;  // why the conversion stopped, when it did
};

// Owns one conversion state from open to close. Each run gets a new one, so no pending part of an
// escape leaks into the next; copying is off because two owners would close the same state twice.
struct Conversion {
    conv_state* st;
    explicit Conversion(int flags) : st(static_cast<conv_state*>(_icv_open_attr(flags, nullptr))) {}
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion() { _icv_close(st); }
};

Outcome convert_whole(int flags, const std::string& input) {
    Conversion conv(flags);
    Outcome o;
    // Allows 96 output bytes per four-byte character, plus 64. Running out here would count as an
    // error and drop the case from the comparison.
    std::string out(24 * input.size() + 64, '\0');
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = out.size();
    // The flush runs only if the conversion succeeded. It writes out what is still pending, such
    // as a lone "I" at the end of the text.
    if (_icv_iconv(conv.st, &in, &in_left, &op, &out_left) == static_cast<size_t>(-1) ||
        _icv_iconv(conv.st, nullptr, nullptr, &op, &out_left) == static_cast<size_t>(-1)) {
        o.ok = false;
        o.trouble = "errno " + std::to_string(errno);
    }
    o.output.assign(out.data(), out.size() - out_left);
    return o;
}

// Output room handed out in small chunks; a chunk in which nothing at all
// happened is doubled, as a caller that grows its buffer would.
class RoomPlan {
   public:
    // Keeps a reference to the generator, which must outlive the plan.
    RoomPlan(TextGenerator& gen, bool tight) : gen_(gen), tight_(tight) { renew(); }
    size_t room() const { return room_; }
    void progressed() { renew(); }
    // Doubles the room and returns false once it exceeds 4096, which ends the retries. From 3 it
    // goes 6, 12 and so on to 3072, then gives up at 6144; a plan that is not tight starts at 4096
    // and gives up at the first stall.
    bool stalled() {
        room_ *= 2;
        return room_ <= 4096;
    }

   private:
    void renew() { room_ = tight_ ? 1 + gen_.below(8) : 4096; }
    TextGenerator& gen_;
    bool tight_;
    size_t room_ = 0;
};

// Feeds the input piece by piece, as a caller of iconv would: unconsumed bytes stay in carry and
// go in front of the next piece. The cuts must be sorted, or to - from would wrap around. Equal
// cuts give an empty piece, which makes no call if carry is empty too.
Outcome convert_in_pieces(int flags, const std::string& input, const std::vector<size_t>& cuts,
                          RoomPlan& plan) {
    Conversion conv(flags);
    Outcome o;
    std::string carry;
    size_t from = 0;
    // Runs once more than there are cuts; the last pass takes what follows the last cut.
    for (size_t k = 0; k <= cuts.size() && o.ok; ++k) {
        const size_t to = k < cuts.size() ? cuts[k] : input.size();
        carry += input.substr(from, to - from);
        from = to;
        while (!carry.empty()) {
            std::string out(plan.room(), '\0');
            char* in = carry.data();
            size_t in_left = carry.size();
            char* op = out.data();
            size_t out_left = out.size();
            errno = 0;
            const size_t r = _icv_iconv(conv.st, &in, &in_left, &op, &out_left);
            // Saved at once, since the string operations below may change errno.
            const int e = errno;
            const size_t written = out.size() - out_left;
            const size_t consumed = carry.size() - in_left;
            // Output and consumed input count even when the call failed: with E2BIG, part of the
            // work may be done, and the retry must start after it.
            o.output.append(out.data(), written);
            carry.erase(0, consumed);
            if (r != static_cast<size_t>(-1)) {
                if (!carry.empty()) o = {false, o.output, "success with input left"};
                break;
            }
            // With a cut at byte 6, for example, the second character's first two bytes stay in
            // carry. EINVAL with a whole character left is a failure.
            if (e == EINVAL && carry.size() < 4) break;  // a cut character: wait for the rest
            if (e != E2BIG) {
                o = {false, o.output,
                     "errno " + std::to_string(e) + " with " + std::to_string(carry.size()) + " bytes left"};
                break;
            }
            // Either kind of movement is progress, as an escape's start can be consumed with
            // nothing written. Nothing moves when a broken-off "IL--" needs four bytes and the
            // room is 3; the next try has 6.
            if (written != 0 || consumed != 0)
                plan.progressed();
            else if (!plan.stalled()) {
                o = {false, o.output, "no progress with any room"};
                break;
            }
        }
    }
    // The input is a whole number of characters, so a cut one must have been completed by now.
    if (o.ok && !carry.empty()) o = {false, o.output, "bytes left at the end"};
    // Repeats the flush with doubled room until the pending values fit. Any other error, or too
    // much room, ends it as a failure.
    while (o.ok) {
        std::string out(plan.room(), '\0');
        char* op = out.data();
        size_t out_left = out.size();
        const size_t r = _icv_iconv(conv.st, nullptr, nullptr, &op, &out_left);
        o.output.append(out.data(), out.size() - out_left);
        if (r != static_cast<size_t>(-1)) break;
        if (errno != E2BIG || !plan.stalled()) o = {false, o.output, "flush failed"};
    }
    return o;
}

std::string describe(const Case& c, const std::vector<size_t>& cuts) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "flags 0x%04X, input", c.flags);
    std::string s = buf;
    for (uint32_t ch : c.chars) {
        std::snprintf(buf, sizeof buf, " %X", ch);
        s += buf;
    }
    s += ", cuts at bytes";
    s += icvtest::spaced_numbers(cuts);
    return s;
}

TEST(RestoreSplit, PiecesGiveTheSameOutputAsOneCall) {
    TextGenerator gen(0x5EED1234u);
    constexpr int kIterations = 20000;
    // Both counts are checked at the end: if every one-call conversion failed, there would be no
    // mismatches either.
    int compared = 0, mismatches = 0;
    for (int iter = 0; iter < kIterations; ++iter) {
        const Case c = gen.next();
        const std::string input = to_bytes(c.chars);
        const Outcome whole = convert_whole(c.flags, input);
        if (!whole.ok) continue;  // an error ends the conversion: nothing to compare

        std::vector<size_t> cuts(1 + gen.below(6));
        // Zero and the full length are possible, and so are repeats, so empty pieces are tested
        // too.
        for (size_t& cut : cuts) cut = gen.below(input.size() + 1);
        std::sort(cuts.begin(), cuts.end());
        RoomPlan plan(gen, gen.below(2) == 0);
        const Outcome pieces = convert_in_pieces(c.flags, input, cuts, plan);
        ++compared;
        if (pieces.ok && pieces.output == whole.output) continue;
        // Only the first five mismatches are described in full; the rest are just counted.
        if (++mismatches <= 5) {
            ADD_FAILURE() << "case " << iter << ": " << describe(c, cuts)
                          << "\n  one call: " << hex(whole.output) << "\n  pieces:   " << hex(pieces.output)
                          << (pieces.ok ? "" : "\n  stopped: " + pieces.trouble);
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared << " cases compared";
    // The generator only makes illegal input that a flag handles, so nearly
    // every case is compared.
    EXPECT_GT(compared, kIterations * 9 / 10);
}

}  // namespace

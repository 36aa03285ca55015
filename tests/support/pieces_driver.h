// Feeds a text to a conversion in pieces, as a caller reading it in chunks
// would: the input cut at given offsets (inside characters and escapes too)
// and the output room cut up as well, then flushed. The split tests compare
// what this gives with what one call and a flush give.
#ifndef ICV_TEST_PIECES_DRIVER_H
#define ICV_TEST_PIECES_DRIVER_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace icvtest {

// What a conversion in pieces gave: the bytes, and where and why it stopped.
struct PiecesOutcome {
    std::string output;
    int error = 0;          // errno of the call that ended the conversion, 0 when none did
    size_t stopped_at = 0;  // input offset where it ended
    std::string trouble;    // a broken rule of the iconv contract, if any
    bool operator==(const PiecesOutcome&) const = default;

    bool ok() const { return error == 0 && trouble.empty(); }
    // Why the conversion stopped, for a failure message.
    std::string why() const {
        if (!trouble.empty()) return trouble;
        return "errno " + std::to_string(error) + " at input byte " + std::to_string(stopped_at);
    }
};

// The longest character of any source: a cut one is shorter.
inline constexpr size_t kPiecesLongestChar = 4;
// The largest room a call is given: a call that does nothing with it is stuck.
inline constexpr size_t kPiecesMaxRoom = 4096;

// Up to `most` (at least one) sorted cut offsets into an input of `size`
// bytes, drawn with `gen.below(n)` (a number below n).
template <class Generator>
std::vector<size_t> random_cuts(Generator& gen, size_t most, size_t size) {
    std::vector<size_t> cuts(1 + gen.below(most));
    for (size_t& cut : cuts) cut = gen.below(size + 1);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// How a failure names a case: ", input" and its characters in hex, then
// ", cuts at bytes" and the offsets.
inline std::string describe_split(const std::vector<uint32_t>& chars, const std::vector<size_t>& cuts) {
    std::string s = ", input";
    char buf[16];
    for (uint32_t ch : chars) {
        std::snprintf(buf, sizeof buf, " %X", ch);
        s += buf;
    }
    return s + ", cuts at bytes" + spaced_numbers(cuts);
}

// Converts `input` with `fn` on `cd` in one call with `room` bytes of output,
// then flushes.
template <class Fn, class Handle>
PiecesOutcome convert_in_one_call(Fn fn, Handle cd, const std::string& input, size_t room) {
    PiecesOutcome o;
    const CallResult r = call_iconv(fn, cd, input, room);
    o.output = r.output;
    o.stopped_at = r.consumed;
    if (r.result == kFailed) o.error = r.error;
    const CallResult f = flush_call(fn, cd, room);
    o.output += f.output;
    if (f.result == kFailed) o.trouble = "flush failed";
    return o;
}

// Converts `input` with `fn` (a module's _icv_iconv or _generic_iconv) on
// `cd`, handing it over piece by piece up to each offset of `cuts` (sorted).
// `fresh_room` gives the output room of the first call and of each call after
// one that progressed; a call in which nothing at all happened gets twice the
// room, as a caller that grows its buffer would. A cut character (EINVAL
// before the end of the input) waits for the next piece; any other error but
// E2BIG ends the conversion, which is flushed all the same.
template <class Fn, class Handle>
PiecesOutcome convert_in_pieces(Fn fn, Handle cd, const std::string& input, const std::vector<size_t>& cuts,
                                const std::function<size_t()>& fresh_room) {
    PiecesOutcome o;
    size_t room = fresh_room();
    std::string carry;  // bytes handed over and not yet consumed
    size_t fed = 0;     // input bytes handed over so far
    for (size_t k = 0; k <= cuts.size() && o.error == 0; ++k) {
        const size_t to = k < cuts.size() ? cuts[k] : input.size();
        carry += input.substr(fed, to - fed);
        fed = to;
        while (!carry.empty()) {
            const CallResult r = call_iconv(fn, cd, carry, room);
            o.output += r.output;
            if (o.output.size() > 64 * input.size() + 1024) {
                o.trouble = "output without end";
                return o;
            }
            carry.erase(0, r.consumed);
            if (r.result != kFailed) {
                if (!carry.empty()) o.trouble = "success with input left";
                break;
            }
            if (r.error == EINVAL && carry.size() < kPiecesLongestChar && fed < input.size()) break;
            if (r.error != E2BIG) {
                o.error = r.error;
                o.stopped_at = fed - carry.size();
                break;
            }
            if (!r.output.empty() || r.consumed != 0) {
                room = fresh_room();
            } else if ((room *= 2) > kPiecesMaxRoom) {
                o.trouble = "no progress with any room";
                return o;
            }
        }
    }
    if (o.error == 0) o.stopped_at = fed - carry.size();
    for (;;) {
        const CallResult r = flush_call(fn, cd, room);
        o.output += r.output;
        if (r.result != kFailed) break;
        if (r.error != E2BIG || (room *= 2) > kPiecesMaxRoom) {
            o.trouble = "flush failed";
            break;
        }
    }
    return o;
}

}  // namespace icvtest

#endif

/*
 * Times the module's conversion from UCS-4BE against the C library's iconv and prints one table
 * row per comparison. Each case becomes a Work closure that does one unit and tells whether it
 * finished; interleave runs two such closures in alternating samples and reduces them to medians
 * and a ratio, which Printer::row scales, holds against a goal and prints. run_comparison builds
 * the inputs, picks the groups of rows and returns the missed goals, counted in the one Printer
 * that all groups share. The closures mostly hold references to descriptors, inputs and buffers,
 * so those must outlive the interleave call that runs them.
 */
#include "bench/compare.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generic_iconv/generic_iconv.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTheirCode = "JOHAB";
constexpr const char* kTheirIgnoreCode = "JOHAB//IGNORE";
constexpr const char* kTheirTranslitCode = "JOHAB//TRANSLIT";
// Size in bytes of the small inputs, and also the limit up to which the pure ASCII row has a goal.
constexpr size_t kCacheResident = size_t{4} << 20;
constexpr size_t kLarge = size_t{64} << 20;
constexpr size_t kFailed = static_cast<size_t>(-1);
// Each timed sample of the faster side lasts at least this long.
constexpr double kSampleNs = 4e6;

// One unit of work of a side; false when it did not do all of it.
using Work = std::function<bool()>;

struct Paired {
    // Stays false when any unit fell short; if that happened in the first run of either side, the
    // numbers below stay zero as well.
    bool ok = false;
    double a_ns = 0, b_ns = 0;         // per unit, medians
    double ratio = 0, lo = 0, hi = 0;  // b time / a time, pair by pair
};

// Returns the total time of all units, not the time per unit; the caller divides.
double time_units(const Work& work, size_t units, bool& ok) {
    const auto start = Clock::now();
    // work() stands before ok so that it still runs after an earlier failure; ok can only go from
    // true to false here.
    for (size_t i = 0; i < units; ++i) ok = work() && ok;
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Takes a copy because it sorts. Needs at least one value, which makes one round the minimum for
// interleave. An even count averages the middle two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A then B, `rounds` times, the same number of units each.
Paired interleave(const Work& a, const Work& b, int rounds) {
    Paired p;
    bool ok = true;
    // One of each first: warms caches and tells how many units a sample needs.
    const double a1 = time_units(a, 1, ok);
    const double b1 = time_units(b, 1, ok);
    // A unit that stopped early has a meaningless time, so no sample size is derived from it.
    if (!ok) return p;
    // The faster side sets the count and both sides use it. With a1 = 1.5e6 ns and b1 = 9e6 ns,
    // 4e6 / 1.5e6 rounds up to 3 units, so a sample of A lasts about 4.5 ms and one of B about 27
    // ms. The inner max keeps a clock reading of zero out of the division.
    const size_t units =
        static_cast<size_t>(std::max(1.0, std::ceil(kSampleNs / std::max(1.0, std::min(a1, b1)))));
    std::vector<double> as, bs, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double ta = time_units(a, units, ok);
        const double tb = time_units(b, units, ok);
        as.push_back(ta / static_cast<double>(units));
        bs.push_back(tb / static_cast<double>(units));
        // Both samples hold the same number of units, so the totals divide directly. The two ran
        // next to each other, so a slow drift of the machine touches both and largely cancels; the
        // median of these ratios need not equal b_ns / a_ns.
        ratios.push_back(tb / ta);
    }
    p.ok = ok;
    p.a_ns = median(as);
    p.b_ns = median(bs);
    p.ratio = median(ratios);
    p.lo = *std::min_element(ratios.begin(), ratios.end());
    p.hi = *std::max_element(ratios.begin(), ratios.end());
    return p;
}

// ---- The two sides ---------------------------------------------------------

struct Ours {
    // Only a reference: the module has to outlive the descriptor, since the destructor closes
    // through it.
    const Module& m;
    void* cd;
    Ours(const Module& module, int flags) : m(module), cd(module.open_attr(flags, nullptr)) {}
    // A copy would close the same descriptor a second time.
    Ours(const Ours&) = delete;
    Ours& operator=(const Ours&) = delete;
    ~Ours() {
        if (ok()) m.close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<void*>(-1); }
    size_t iconv(char** in, size_t* in_left, char** out, size_t* out_left) const {
        return m.iconv(cd, in, in_left, out, out_left);
    }
    void reset() const { m.iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

struct Theirs {
    iconv_t cd;
    // iconv_open takes the target encoding first, so this converts from UCS-4BE to `code`.
    explicit Theirs(const char* code) : cd(iconv_open(code, "UCS-4BE")) {}
    Theirs(const Theirs&) = delete;
    Theirs& operator=(const Theirs&) = delete;
    ~Theirs() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
    // With //IGNORE the C library ends a call in EILSEQ after each stretch in
    // which it skipped something; the caller goes on.
    size_t iconv(char** in, size_t* in_left, char** out, size_t* out_left) const {
        for (;;) {
            // Calls again only when the stop was EILSEQ, input remains and the last call consumed
            // some. The progress test ends the loop at a character the library will not pass;
            // E2BIG and EINVAL go straight to the caller. If the last skipped stretch reaches the
            // end of the input, the result is still kFailed although in_left is 0.
            const size_t before = *in_left;
            const size_t n = ::iconv(cd, in, in_left, out, out_left);
            if (n != kFailed || errno != EILSEQ || *in_left == 0 || *in_left == before) return n;
        }
    }
    // A call without input is iconv's way to return a descriptor to its initial state, so nothing
    // carries over into the next unit.
    void reset() const { ::iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

// The whole input in one call.
template <class Side>
Work one_call(const Side& side, const Corpus& c, std::vector<char>& out) {
    return [&side, &c, &out] {
        // iconv's signature wants a non-const pointer although the input is only read.
        char* in = const_cast<char*>(c.bytes.data());
        size_t in_left = c.bytes.size();
        char* op = out.data();
        size_t out_left = out.size();
        side.iconv(&in, &in_left, &op, &out_left);
        side.reset();
        // Judged by the input consumed and not by the return value, because //IGNORE can report
        // failure after going through everything. An output buffer that is too small leaves input
        // over and so counts as a failure.
        return in_left == 0;
    };
}

// The whole input through an output buffer of `room` bytes, emptied whenever
// a call ends in E2BIG.
template <class Side>
Work small_output(const Side& side, const Corpus& c, size_t room) {
    return [&side, &c, room] {
        char* in = const_cast<char*>(c.bytes.data());
        size_t in_left = c.bytes.size();
        // Allocated in every unit, so its cost is part of the measured time.
        std::vector<char> buffer(room);
        // Each pass rewinds the output to the start of the buffer and overwrites what was there.
        // `room` must hold the longest output of a single character, or E2BIG would come back
        // without progress and the loop would not end.
        while (in_left != 0) {
            char* op = buffer.data();
            size_t out_left = room;
            const size_t n = side.iconv(&in, &in_left, &op, &out_left);
            if (n == kFailed && errno != E2BIG) return false;
        }
        side.reset();
        return true;
    };
}

// The input handed over in pieces of `piece` bytes, as a reader of a stream
// would: what a call leaves of a cut character goes with the next piece.
template <class Side>
Work pieces(const Side& side, const Corpus& c, size_t piece, std::vector<char>& out) {
    return [&side, &c, piece, &out] {
        const char* const end = c.bytes.data() + c.bytes.size();
        char* in = const_cast<char*>(c.bytes.data());
        size_t carried = 0;
        char* op = out.data();
        size_t out_left = out.size();
        while (in != end) {
            // `in` already points at the first byte left over, so adding `carried` presents those
            // bytes again with `piece` new ones. With 13-byte pieces and 4-byte characters the
            // calls get 13, 14, 15 and 16 bytes and leave 1, 2, 3 and 0, then the cycle starts
            // over; the last call gets whatever remains.
            const size_t given = std::min(carried + piece, static_cast<size_t>(end - in));
            size_t in_left = given;
            const size_t n = side.iconv(&in, &in_left, &op, &out_left);
            // EINVAL is the expected stop at a cut character. A call that consumes nothing ends
            // the unit as failed, which also covers an input that ends inside a character. The
            // output is not rewound between pieces, so `out` must hold the whole result.
            if ((n == kFailed && errno != EINVAL) || in_left == given) return false;
            carried = in_left;
        }
        side.reset();
        return true;
    };
}

// ---- Printing ----------------------------------------------------------------

struct Printer {
    // Adds up over all groups of rows; run_comparison returns it.
    int missed = 0;

    void header(const char* unit) {
        std::printf("\n%-46s | %10s | %10s | %-22s | %6s | %s\n", "", ("ours " + std::string(unit)).c_str(),
                    ("theirs " + std::string(unit)).c_str(), "ratio (min-max)", "goal", "note");
        std::printf("%s\n", std::string(120, '-').c_str());
    }

    // `per`: what a unit is divided into for the ns columns (characters, or 1).
    // `at_least`: a goal on the ratio, `at_most`: a goal that the ratio stays under.
    void row(const std::string& label, const Paired& p, double per, double at_least, double at_most,
             const std::string& note) {
        // A row that failed to convert prints dashes and does not count as a missed goal.
        if (!p.ok) {
            std::printf("%-46s | %10s | %10s | %-22s | %6s | did not convert the whole input\n",
                        label.c_str(), "-", "-", "-", "");
            return;
        }
        char ratio[64], goal[16] = "", verdict[16] = "";
        std::snprintf(ratio, sizeof ratio, "%.2fx (%.2f-%.2f)", p.ratio, p.lo, p.hi);
        // Zero means no goal, and at_least wins if both are given. The verdict uses the unrounded
        // ratio: 4.996 prints as 5.00x yet misses a goal of 5.0.
        if (at_least > 0) {
            std::snprintf(goal, sizeof goal, ">=%.1fx", at_least);
            std::snprintf(verdict, sizeof verdict, "%s", p.ratio >= at_least ? "met" : "MISSED");
        } else if (at_most > 0) {
            std::snprintf(goal, sizeof goal, "<=%.1fx", at_most);
            std::snprintf(verdict, sizeof verdict, "%s", p.ratio <= at_most ? "met" : "MISSED");
        }
        if (std::strcmp(verdict, "MISSED") == 0) ++missed;
        std::string text = verdict;
        if (!note.empty()) text += (text.empty() ? "" : "; ") + note;
        // The times are per unit and `per` scales them: 2097152 ns for a unit of 1048576
        // characters prints as 2.000.
        std::printf("%-46s | %10.3f | %10.3f | %-22s | %6s | %s\n", label.c_str(), p.a_ns / per, p.b_ns / per,
                    ratio, goal, text.c_str());
        // Shows each row as soon as it is measured, even when the output is a pipe.
        std::fflush(stdout);
    }
};

struct Inputs {
    std::unique_ptr<Corpus> mix, ascii, hangul, hanja, no_target, third_no_target;
};

// Every corpus gets a different seed, derived from the one given.
Inputs make_inputs(const Repertoire& rep, size_t bytes, uint64_t seed) {
    Inputs in;
    in.mix = std::make_unique<Corpus>(korean_mix(rep, bytes, seed));
    in.ascii = std::make_unique<Corpus>(pure_ascii(rep, bytes, seed + 1));
    in.hangul = std::make_unique<Corpus>(pure_hangul(rep, bytes, seed + 2));
    in.hanja = std::make_unique<Corpus>(hanja_and_symbols(rep, bytes, seed + 3));
    in.no_target = std::make_unique<Corpus>(no_identical_target(rep, bytes, seed + 4));
    in.third_no_target = std::make_unique<Corpus>(a_third_without_target(rep, bytes, seed + 5));
    return in;
}

// Counts in units of 2^20 bytes and rounds down, so 4194304 gives "4 MB".
std::string size_name(size_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

void whole_buffer_rows(const Module& m, const Inputs& in, size_t bytes, int rounds, Printer& out) {
    // `flags` sets what our side does with characters that have no identical target and
    // `their_code` picks the library's handling for the same row. A goal of 0 prints none.
    struct Case {
        const char* label;
        const Corpus* corpus;
        int flags;
        const char* their_code;
        double goal;
        const char* note;
    };
    const bool cache_resident = bytes <= kCacheResident;
    const Case cases[] = {
        {"Korean mix", in.mix.get(), 0, kTheirCode, 5.0, ""},
        {"pure ASCII", in.ascii.get(), 0, kTheirCode, cache_resident ? 12.0 : 0, ""},
        {"pure Hangul", in.hangul.get(), 0, kTheirCode, 6.0, ""},
        {"Hanja and symbols", in.hanja.get(), 0, kTheirCode, 0, ""},
        {"no identical target, \"?\"", in.no_target.get(), 0, kTheirIgnoreCode, 0,
         "theirs //IGNORE: writes nothing"},
        {"no identical target, hex escapes", in.no_target.get(), BEH_HEX_NON_ID, kTheirIgnoreCode, 0,
         "theirs //IGNORE: writes nothing"},
        {"no identical target, dropped", in.no_target.get(), BEH_DISCARD_NON_ID, kTheirIgnoreCode, 2.0,
         "theirs //IGNORE"},
        {"a third without target, dropped", in.third_no_target.get(), BEH_DISCARD_NON_ID, kTheirIgnoreCode,
         2.0, "theirs //IGNORE"},
        {"no identical target, \"?\" vs //TRANSLIT", in.no_target.get(), 0, kTheirTranslitCode, 3.0,
         "theirs //TRANSLIT"},
    };
    // Ours gets six bytes per input byte, or 24 per character, to leave room for the hex escapes.
    // The vectors are zero-filled here, so their pages are already touched before any timing
    // starts.
    std::vector<char> ours_out(bytes * 6 + 64), their_out(bytes + 64);
    for (const Case& c : cases) {
        // Opened outside the timed work, so these rows measure conversion only.
        Ours ours(m, c.flags);
        Theirs theirs(c.their_code);
        const std::string label = std::string(c.label) + ", " + size_name(bytes) + ", one call";
        // Skips just this row, and the missed goals stay as they are.
        if (!ours.ok() || !theirs.ok()) {
            std::printf("%-46s | cannot open\n", label.c_str());
            continue;
        }
        const Paired p =
            interleave(one_call(ours, *c.corpus, ours_out), one_call(theirs, *c.corpus, their_out), rounds);
        out.row(label, p, static_cast<double>(c.corpus->chars), c.goal, 0, c.note);
    }
    // The memory limit: a copy of the input against one call of ours.
    Ours ours(m, 0);
    std::vector<char> copy(in.mix->bytes.size());
    const Work memcpy_input = [&] {
        std::memcpy(copy.data(), in.mix->bytes.data(), copy.size());
        // Reading a byte back gives the copy a visible use, so it cannot be dropped as dead work.
        // Needs a non-empty input.
        return copy[0] == in.mix->bytes[0];
    };
    // Ours is the A side, so the ratio is memcpy time / our time: the goal of 0.5 allows the
    // conversion twice the time of the plain copy.
    const Paired p = interleave(one_call(ours, *in.mix, ours_out), memcpy_input, rounds);
    out.row("Korean mix, " + size_name(bytes) + ", ours vs memcpy of input", p,
            static_cast<double>(in.mix->chars), 0.5, 0, "theirs column: memcpy");
}

void call_shape_rows(const Module& m, const Inputs& in, int rounds, Printer& out) {
    const Corpus& mix = *in.mix;
    const double chars = static_cast<double>(mix.chars);
    std::vector<char> out_buf(mix.bytes.size() + 64);
    {
        Ours one(m, 0), small(m, 0);
        // Both sides are ours here, with the single call as A, so a ratio of 1.30 means the small
        // buffer costs 30% more time. It is a cost and not a speedup, hence no goal.
        const Paired p = interleave(one_call(one, mix, out_buf), small_output(small, mix, 64), rounds);
        out.row("64-byte output buffer vs one call (ours)", p, chars, 0, 0,
                "columns: one call, 64-byte buffer; ratio = cost factor");
    }
    {
        Ours ours(m, 0);
        Theirs theirs(kTheirCode);
        const Paired p = interleave(small_output(ours, mix, 64), small_output(theirs, mix, 64), rounds);
        out.row("64-byte output buffer", p, chars, 100.0, 0, "theirs through the same buffer");
    }
    {
        Ours ours(m, 0);
        Theirs theirs(kTheirCode);
        // 13 is not a multiple of the 4-byte character, so most calls end inside one. Both sides
        // can write to the same buffer because they run in turn.
        const Paired p = interleave(pieces(ours, mix, 13, out_buf), pieces(theirs, mix, 13, out_buf), rounds);
        out.row("13-byte input pieces", p, chars, 3.0, 0, "");
    }
}

// 16-character strings cut from the Korean mix.
std::vector<std::string> short_strings(const Corpus& mix) {
    constexpr size_t kChars = 16, kCount = 256;
    std::vector<std::string> strings;
    // Strings of 64 bytes start 448 bytes apart, both multiples of 4, so no character is cut. The
    // last one starts at 255 * 448 = 114240; substr throws if the corpus ends before a start.
    for (size_t i = 0; i < kCount; ++i) strings.push_back(mix.bytes.substr(i * kChars * 4 * 7, kChars * 4));
    return strings;
}

void per_call_rows(const Module& m, const Inputs& in, int rounds, const CompareOptions& options,
                   Printer& out) {
    std::vector<std::string> strings = short_strings(*in.mix);
    char out_buf[64];
    // Each side walks the strings with its own counter. interleave gives both the same number of
    // units, so they convert the same sequence, also when the counters run on into the next rows.
    size_t next_ours = 0, next_theirs = 0;
    const Work ours_iconvstr = [&] {
        std::string& s = strings[next_ours++ % strings.size()];
        size_t in_len = s.size(), out_len = sizeof out_buf;
        // in_len goes in as the length and comes back as what is left, so zero means the whole
        // string was converted.
        return m.iconvstr(s.data(), &in_len, out_buf, &out_len, 0) != kFailed && in_len == 0;
    };
    const Work theirs_open_iconv_close = [&] {
        std::string& s = strings[next_theirs++ % strings.size()];
        iconv_t cd = iconv_open(kTheirCode, "UCS-4BE");
        char* ip = s.data();
        char* op = out_buf;
        size_t in_left = s.size(), out_left = sizeof out_buf;
        const size_t n = ::iconv(cd, &ip, &in_left, &op, &out_left);
        iconv_close(cd);
        return n != kFailed && in_left == 0;
    };
    out.row("16 chars: iconvstr vs open+iconv+close",
            interleave(ours_iconvstr, theirs_open_iconv_close, rounds), 1, 1.0, 0, "ns a call");

    Ours ours(m, 0);
    Theirs theirs(kTheirCode);
    // Generic because Ours and Theirs share no base type. The returned closure refers to the
    // caller's side and counter, not to anything local to this lambda, so it stays valid after the
    // return. Unlike one_call it does not reset the descriptor between calls.
    const auto on_open = [&](const auto& side, size_t& next) {
        return [&side, &next, &strings, &out_buf] {
            std::string& s = strings[next++ % strings.size()];
            char* ip = s.data();
            char* op = out_buf;
            size_t in_left = s.size(), out_left = sizeof out_buf;
            return side.iconv(&ip, &in_left, &op, &out_left) != kFailed && in_left == 0;
        };
    };
    out.row("16 chars: iconv on an open descriptor",
            interleave(on_open(ours, next_ours), on_open(theirs, next_theirs), rounds), 1, 0, 0, "ns a call");

    const Work ours_open_close = [&] {
        void* cd = m.open();
        if (cd == reinterpret_cast<void*>(-1)) return false;
        m.close(cd);
        return true;
    };
    const Work theirs_open_close = [] {
        iconv_t cd = iconv_open(kTheirCode, "UCS-4BE");
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv_close(cd);
        return true;
    };
    // Without the plug-in first: once an open has loaded it, the process keeps it.
    const auto open_close_row = [&](bool installed) {
        out.row(std::string("open+close, plug-in ") + (installed ? "installed" : "not installed"),
                interleave(ours_open_close, theirs_open_close, rounds), 1, 1.0, 0, "ns a call");
    };
    const char* path = options.plugin_path;
    // With a plug-in already in place there is no way to time the other state without touching it,
    // so only the installed row is printed.
    if (path != nullptr && access(path, F_OK) == 0) {
        open_close_row(true);
        return;
    }
    open_close_row(false);
    // The second row needs both a place for the link and a built plug-in to point it at; otherwise
    // the comparison ends with the first row.
    if (path == nullptr || options.plugin_built == nullptr || access(options.plugin_built, F_OK) != 0) return;
    // Cuts the last component, so /a/b/c.so gives /a/b; the path needs a slash.
    const std::string dir = std::string(path).substr(0, std::string(path).rfind('/'));
    // The result is ignored because the directory often exists already. Only the last level is
    // created; if that fails for another reason, symlink fails next and reports it.
    mkdir(dir.c_str(), 0755);
    // symlink refuses to replace an existing entry, so nothing already at the path is overwritten.
    if (symlink(options.plugin_built, path) != 0) {
        std::printf("cannot link the plug-in at %s: %s\n", path, std::strerror(errno));
        return;
    }
    open_close_row(true);
    // Removes only the link made above; the built plug-in and the directory stay.
    unlink(path);
}

// Eight threads each converting short strings on a handle of its own: handles
// opened back to back against handles with other allocations between them.
void thread_rows(const Module& m, const Inputs& in, int rounds, Printer& out) {
    constexpr int kThreads = 8;
    constexpr int kCallsPerThread = 20000;
    const std::vector<std::string> strings = short_strings(*in.mix);
    // The spacers only influence where later handles are placed. They are freed on return while
    // the handles stay open at their addresses.
    const auto open_handles = [&](bool apart) {
        std::vector<void*> handles;
        std::vector<std::unique_ptr<char[]>> spacers;
        for (int t = 0; t < kThreads; ++t) {
            handles.push_back(m.open_attr(0, nullptr));
            if (apart) spacers.push_back(std::make_unique<char[]>(1024));
        }
        return handles;
    };
    // Opened before the spaced set, whose freed spacers would otherwise leave gaps that these
    // handles could land in.
    const std::vector<void*> back_to_back = open_handles(false);
    const std::vector<void*> apart = open_handles(true);
    const auto run_threads = [&](const std::vector<void*>& handles) {
        // The closure keeps its own copy of the handle list but refers to the module and the
        // strings. One unit starts the threads, runs all their calls and joins them, so thread
        // start-up is part of the time, spread over 20000 calls a thread.
        return [&m, &strings, handles] {
            // Atomic because several threads may clear it at once; none sets it back to true.
            std::atomic<bool> ok{true};
            std::vector<std::thread> threads;
            for (void* cd : handles) {
                // `cd` is captured by value, as the loop variable changes while the threads start.
                threads.emplace_back([&m, &strings, &ok, cd] {
                    char out_buf[64];
                    for (int i = 0; i < kCallsPerThread; ++i) {
                        const std::string& s = strings[static_cast<size_t>(i) % strings.size()];
                        char* ip = const_cast<char*>(s.data());  // the call only reads it
                        char* op = out_buf;
                        size_t in_left = s.size(), out_left = sizeof out_buf;
                        if (m.iconv(cd, &ip, &in_left, &op, &out_left) == kFailed) ok = false;
                    }
                });
            }
            // All threads must finish before `ok` is read and goes out of scope, since they hold a
            // reference to it.
            for (std::thread& t : threads) t.join();
            return ok.load();
        };
    };
    // Ratio: time apart / time back to back, the per-thread speed of back to back relative to apart.
    const Paired p = interleave(run_threads(back_to_back), run_threads(apart), rounds);
    // Divides wall time by all 160000 calls, though the threads run in parallel: 8 ms prints as 50
    // ns while each thread spends 400 ns a call. The goal of 0.9 lets back-to-back handles take
    // about 11% longer than spaced ones.
    out.row("8 threads, handles back to back vs apart", p, kThreads * kCallsPerThread, 0.9, 0,
            "ns a call; columns: back to back, apart");
    // These are raw handles without an Ours around them, so they are closed by hand once the last
    // sample is done.
    for (void* cd : back_to_back) m.close(cd);
    for (void* cd : apart) m.close(cd);
}

}  // namespace

// Commas around both the list and the name make only whole names match: "calls,shapes" becomes
// ",calls,shapes,", which contains ",calls," but not ",call,". Spaces are not trimmed, so "calls,
// shapes" does not select shapes.
static bool wanted(const CompareOptions& options, const char* group) {
    if (options.groups == nullptr) return true;
    const std::string list = std::string(",") + options.groups + ",";
    return list.find(std::string(",") + group + ",") != std::string::npos;
}

int run_comparison(const Module& module, const Repertoire& rep, const CompareOptions& options) {
    Printer out;
    std::printf(
        "Side by side, A B A B, %d pairs a row; ratio = theirs time / ours time, median of the pairs\n",
        options.rounds);
    // Built whichever groups are wanted, since all of them draw on these inputs.
    const Inputs small = make_inputs(rep, kCacheResident, options.seed);
    if (wanted(options, "whole")) {
        out.header("ns/char");
        whole_buffer_rows(module, small, kCacheResident, options.rounds, out);
        if (options.large) {
            // Built only when needed and released at the end of this block, before the other
            // groups run, because six inputs of this size take much memory.
            const Inputs large = make_inputs(rep, kLarge, options.seed);
            whole_buffer_rows(module, large, kLarge, options.rounds, out);
        }
    }
    if (wanted(options, "shapes")) {
        out.header("ns/char");
        call_shape_rows(module, small, options.rounds, out);
    }
    // These two groups share one heading, printed once if either is wanted.
    if (wanted(options, "calls") || wanted(options, "threads")) out.header("ns");
    if (wanted(options, "calls")) per_call_rows(module, small, options.rounds, options, out);
    if (wanted(options, "threads")) thread_rows(module, small, options.rounds, out);
    std::printf("\n%d goal%s missed\n", out.missed, out.missed == 1 ? "" : "s");
    return out.missed;
}

}  // namespace bench

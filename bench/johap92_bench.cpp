// The module against the C library's own UCS-4BE to JOHAB converter, on the
// same buffers in the same run. The module is loaded as the framework loads
// it: dlopen of the module file and dlsym of its entry points.
//
// After the run a summary compares the two: ns per character, and the ratio
// of our throughput to theirs. `--corpus FILE` adds a UCS-4BE file of the
// user's own.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <elf.h>
#include <iconv.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/inputs.h"
#include "bench/module.h"
#include "generic_iconv/generic_iconv.h"

namespace {

// The Korean mix uses this seed itself; the other generated texts add 1 to 4 to it, so each draws
// its own sequence.
constexpr uint64_t kSeed = 20240917;
// 4194304 bytes, which is 1048576 characters of four bytes each.
constexpr size_t kInputBytes = size_t{4} << 20;
constexpr size_t kShortChars = 16;
constexpr size_t kShortStrings = 256;
constexpr const char* kTheirCode = "JOHAB";
constexpr const char* kTheirIgnoreCode = "JOHAB//IGNORE";

using bench::Module;

// Loaded once at the start of main; the checks and the benchmarks of our side all call through it,
// so nothing here may run before that load succeeds.
Module g_module;

// ---- Inputs ------------------------------------------------------------------

struct Row {
    std::string name;   // benchmark name suffix
    std::string label;  // as the summary shows it
    // Not owned: it points into g_corpora or g_sized, which keep their texts until the program
    // ends.
    const bench::Corpus* corpus;
    int our_flags;
    // check_rows may also set it to null, when the C library does not get through the text.
    const char* their_code;  // null: the C library is not timed
    std::string note;
    double goal;  // required throughput ratio, 0 for none
};

// Held by pointer so that a Corpus stays at its address when the vector grows; g_rows and the
// registered benchmarks keep raw pointers to them.
std::vector<std::unique_ptr<bench::Corpus>> g_corpora;
std::vector<Row> g_rows;
// One output buffer shared by the timed conversions of both sides, so neither gains from a fresher
// or warmer one of its own.
std::vector<char> g_out;

const bench::Corpus* keep(bench::Corpus c) {
    g_corpora.push_back(std::make_unique<bench::Corpus>(std::move(c)));
    return g_corpora.back().get();
}

// Grows the shared buffer but never shrinks it. Growing may move it, so a pointer from an earlier
// call must not be used after a larger request. The benchmarks call it before their timed loop,
// which keeps the allocation out of the result.
char* output_room(size_t bytes) {
    if (g_out.size() < bytes) g_out.resize(bytes);
    return g_out.data();
}

// Output bytes one input character can need: "NI--XX" four times for the
// hexadecimal escapes, two bytes otherwise.
size_t out_bytes_for(const bench::Corpus& c, int flags) {
    // For 1048576 characters this is 2097216 bytes, or 25165888 with the hexadecimal flag; the 64
    // is spare room.
    return c.chars * ((flags & BEH_HEX_NON_ID) ? 24 : 2) + 64;
}

// One timed conversion of a whole buffer by our module, then a reset for the
// next round; false when the module stopped before the end.
bool convert_whole(void* cd, const char* bytes, size_t len, char* out, size_t room) {
    char* in = const_cast<char*>(bytes);
    size_t in_left = len;
    char* op = out;
    size_t out_left = room;
    const size_t n = g_module.iconv(cd, &in, &in_left, &op, &out_left);
    // Without these two lines the compiler could treat the result and the written bytes as unused
    // and drop or move work out of the timed region.
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    g_module.iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Judged by the input left over, not by n, so a call that read everything counts as complete
    // whatever it returned.
    return in_left == 0;
}

// What one untimed conversion gave. error holds the errno seen after the open or the conversion
// and matters only when done is false.
struct Result {
    bool done = false;
    size_t in_left = 0;
    int error = 0;
    std::string out;
};

Result run_ours_once(const bench::Corpus& c, int flags) {
    Result r;
    void* cd = g_module.open_attr(flags, nullptr);
    if (cd == reinterpret_cast<void*>(-1)) {
        r.error = errno;
        return r;
    }
    const size_t room = out_bytes_for(c, flags);
    std::string out(room, '\0');
    char* in = const_cast<char*>(c.bytes.data());
    size_t in_left = c.bytes.size();
    char* op = out.data();
    size_t out_left = room;
    // Cleared first, because a successful call need not touch errno and an older value would then
    // be reported.
    errno = 0;
    const size_t n = g_module.iconv(cd, &in, &in_left, &op, &out_left);
    // Saved before the flush and the close, either of which may change errno.
    r.error = errno;
    // Null input with a real output pointer asks for any bytes still held back. op and out_left
    // carry on from the conversion, so such bytes land behind the text and are counted in the size
    // below.
    g_module.iconv(cd, nullptr, nullptr, &op, &out_left);
    g_module.close(cd);
    r.done = n != static_cast<size_t>(-1) && in_left == 0;
    r.in_left = in_left;
    // Cuts the string from the full room to the bytes written: with 100 bytes of room and 30 left,
    // 70 remain.
    out.resize(room - out_left);
    r.out = std::move(out);
    return r;
}

// One conversion of a whole buffer by the C library. With //IGNORE it ends a
// call in EILSEQ after every stretch in which it skipped something, so the
// buffer takes a call for each such stretch.
size_t their_convert(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left) {
    // Goes on only after an EILSEQ that still moved the input forward and left some of it. The
    // comparison with before ends the loop: at a character the converter refuses for good, the
    // next call reads nothing and its failure is returned. Any other error, or a success, is
    // returned at once.
    for (;;) {
        const size_t before = *in_left;
        errno = 0;
        const size_t n = iconv(cd, in, in_left, out, out_left);
        if (n != static_cast<size_t>(-1) || errno != EILSEQ || *in_left == 0 || *in_left == before) return n;
    }
}

Result run_theirs_once(const bench::Corpus& c, const char* code) {
    Result r;
    iconv_t cd = iconv_open(code, "UCS-4BE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        r.error = errno;
        return r;
    }
    // Two bytes a character are enough for JOHAB, which writes one or two; the 64 is spare room.
    const size_t room = c.chars * 2 + 64;
    std::string out(room, '\0');
    char* in = const_cast<char*>(c.bytes.data());
    size_t in_left = c.bytes.size();
    char* op = out.data();
    size_t out_left = room;
    their_convert(cd, &in, &in_left, &op, &out_left);
    // Taken before iconv_close, which may change errno.
    r.error = errno;
    iconv_close(cd);
    // With //IGNORE the last call ends in EILSEQ; all input read is what counts.
    r.done = in_left == 0;
    r.in_left = in_left;
    out.resize(room - out_left);
    r.out = std::move(out);
    return r;
}

// Gives the zero-based place of the first unequal byte: "abc" against "abd" differs from byte 2.
// If one output is the beginning of the other, the place is the length of the shorter.
std::string describe_difference(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return "outputs identical";
    size_t i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
    char text[96];
    std::snprintf(text, sizeof text, "outputs differ from byte %zu (%zu vs %zu bytes)", i, ours.size(),
                  theirs.size());
    return text;
}

// ---- Benchmarks ------------------------------------------------------------

void report_volume(benchmark::State& state, const bench::Corpus& c) {
    // Counts input bytes, not output, so the rate is comparable between sides that write different
    // amounts.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes.size()));
    // The flags multiply the count by the iterations, divide by the time and then invert, which
    // gives seconds per character: 1000000 characters in 1 ms an iteration show as 1 ns.
    state.counters["per_char"] =
        benchmark::Counter(static_cast<double>(c.chars),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Corpora are passed by pointer: the registration keeps copies of its arguments.
void bm_ours(benchmark::State& state, const bench::Corpus* corpus, int flags) {
    // The descriptor and the output room are prepared before the loop, so an iteration covers just
    // the conversion and the reset that follows it.
    const bench::Corpus& c = *corpus;
    void* cd = g_module.open_attr(flags, nullptr);
    if (cd == reinterpret_cast<void*>(-1)) {
        state.SkipWithError("_icv_open_attr failed");
        return;
    }
    const size_t room = out_bytes_for(c, flags);
    char* const out = output_room(room);
    for (auto _ : state) {
        if (!convert_whole(cd, c.bytes.data(), c.bytes.size(), out, room)) {
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            state.SkipWithError("_icv_iconv stopped before the end of the input");
            break;
        }
    }
    g_module.close(cd);
    report_volume(state, c);
}

void bm_theirs(benchmark::State& state, const bench::Corpus* corpus, const char* code) {
    const bench::Corpus& c = *corpus;
    iconv_t cd = iconv_open(code, "UCS-4BE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    const size_t room = c.chars * 2 + 64;
    char* const out = output_room(room);
    for (auto _ : state) {
        // iconv moves all four values forward, so they are set afresh in every iteration;
        // otherwise the second round would start at the end of the text.
        char* in = const_cast<char*>(c.bytes.data());
        size_t in_left = c.bytes.size();
        char* op = out;
        size_t out_left = room;
        const size_t n = their_convert(cd, &in, &in_left, &op, &out_left);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        // The return value cannot decide here: with //IGNORE the call may report EILSEQ although
        // the whole text was read.
        if (in_left != 0) {
            state.SkipWithError("iconv stopped before the end of the input");
            break;
        }
        // Inside the timed loop, as the reset in convert_whole is, so both sides pay for it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    report_volume(state, c);
}

// 16-character strings cut from the Korean mix, each converted whole.
std::vector<std::string> g_short;

// Steps through the strings of g_short in turn, so the call does not see the same 16 characters
// each time. No descriptor is opened, as iconvstr takes the text directly.
void bm_ours_iconvstr(benchmark::State& state) {
    // 48 bytes: two for each of the 16 characters and 16 spare.
    char out[kShortChars * 2 + 16];
    size_t i = 0;
    for (auto _ : state) {
        std::string& s = g_short[i++ % g_short.size()];
        // Both lengths are passed by address, so each call gets fresh ones.
        size_t in_len = s.size(), out_len = sizeof out;
        const size_t n = g_module.iconvstr(s.data(), &in_len, out, &out_len, 0);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        if (n == static_cast<size_t>(-1) || in_len != 0) {
            state.SkipWithError("_icv_iconvstr failed");
            break;
        }
    }
}

// The counterpart of bm_ours_iconvstr: the C library needs a descriptor for a single string, so
// opening and closing it are part of the timed work.
void bm_theirs_open_convert_close(benchmark::State& state) {
    char out[kShortChars * 2 + 16];
    size_t i = 0;
    for (auto _ : state) {
        std::string& s = g_short[i++ % g_short.size()];
        iconv_t cd = iconv_open(kTheirCode, "UCS-4BE");
        char* in = s.data();
        size_t in_left = s.size(), out_left = sizeof out;
        char* op = out;
        const size_t n = iconv(cd, &in, &in_left, &op, &out_left);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        iconv_close(cd);
        if (n == static_cast<size_t>(-1) || in_left != 0) {
            state.SkipWithError("iconv failed");
            break;
        }
    }
}

void bm_ours_open_close(benchmark::State& state) {
    for (auto _ : state) {
        void* cd = g_module.open();
        benchmark::DoNotOptimize(cd);
        g_module.close(cd);
    }
}

void bm_theirs_open_close(benchmark::State& state) {
    for (auto _ : state) {
        iconv_t cd = iconv_open(kTheirCode, "UCS-4BE");
        benchmark::DoNotOptimize(cd);
        iconv_close(cd);
    }
}

// ---- Linear cost: the same text at three sizes -------------------------------

struct Sized {
    // Serves as the benchmark's name after "ours/" and as the key by which print_summary finds the
    // result, so the two uses cannot drift apart.
    std::string name;
    size_t bytes;
};
// Smallest first: print_summary compares each size with the first one that was measured.
const Sized kSizes[] = {{"korean_mix_1KB", size_t{1} << 10},
                        {"korean_mix_1MB", size_t{1} << 20},
                        {"korean_mix_64MB", size_t{64} << 20}};

// Filled in main before add_rows, since the text generators draw from it.
bench::Repertoire g_rep;
std::map<size_t, std::unique_ptr<bench::Corpus>> g_sized;

// Made on first use only, so a filtered run never holds the 64 MB text.
const bench::Corpus& korean_mix_of(size_t bytes) {
    // A size asked for the first time gets an empty pointer, which the next line fills. The Corpus
    // lives behind that pointer, so references handed out stay valid when other sizes are added.
    auto& slot = g_sized[bytes];
    if (!slot) slot = std::make_unique<bench::Corpus>(bench::korean_mix(g_rep, bytes, kSeed));
    return *slot;
}

// Each iteration converts the next window of `bytes` of a text at least
// kInputBytes long: one short window converted over and over would be learnt
// by the branch predictor and look cheaper than text is.
void bm_ours_windows(benchmark::State& state, size_t bytes) {
    // For 1 KB the pool is the 4 MB text with 4096 windows, for 1 MB the same text with 4 windows,
    // and for 64 MB a text of its own with one window.
    const bench::Corpus& pool = korean_mix_of(bytes > kInputBytes ? bytes : kInputBytes);
    // At least 1, because the pool is never shorter than a window; the modulo below relies on
    // that.
    const size_t windows = pool.bytes.size() / bytes;
    void* cd = g_module.open_attr(0, nullptr);
    if (cd == reinterpret_cast<void*>(-1)) {
        state.SkipWithError("_icv_open_attr failed");
        return;
    }
    // Four input bytes become at most two output bytes without the hexadecimal flag, hence half
    // the window plus spare room.
    const size_t room = bytes / 2 + 64;
    char* const out = output_room(room);
    size_t i = 0;
    for (auto _ : state) {
        // The sizes are multiples of four, so each window starts on a character boundary.
        if (!convert_whole(cd, pool.bytes.data() + (i++ % windows) * bytes, bytes, out, room)) {
            state.SkipWithError("_icv_iconv stopped before the end of the input");
            break;
        }
    }
    g_module.close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["per_char"] =
        benchmark::Counter(static_cast<double>(bytes / 4),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Capturing results for the summary -----------------------------------------

struct Measured {
    double ns = 0;  // per iteration
    // Once set, times of single repetitions no longer replace ns.
    bool from_median = false;
    std::string error;
};
std::map<std::string, Measured> g_results;

// Called for each group of finished runs. Single repetitions overwrite each other, so the last one
// stands until a median arrives and takes over; mean, deviation and other aggregates are ignored.
void capture(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    for (const auto& run : runs) {
        // The key is the name given at registration, such as "ours/pure_ascii", which is what
        // measured is asked for.
        Measured& m = g_results[run.run_name.function_name];
        if (run.error_occurred) {
            m.error = run.error_message;
            continue;
        }
        // The reported time is in the benchmark's own unit. 2.5 ms is divided by 1000 to give
        // 0.0025 s, then becomes 2500000 ns.
        const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
            if (run.aggregate_name == "median") {
                m.ns = ns;
                m.from_median = true;
            }
        } else if (!m.from_median) {
            m.ns = ns;
        }
    }
}

// Wraps either reporter so that results are recorded on their way to the normal output; the base
// class still prints them unchanged.
template <class Base>
struct Capturing : Base {
    using Base::Base;
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        capture(runs);
        Base::ReportRuns(runs);
    }
};

// Returns null for a benchmark that was filtered out, failed or has no positive time, so callers
// may divide by ns whenever they get a result.
const Measured* measured(const std::string& name) {
    auto it = g_results.find(name);
    if (it == g_results.end() || !it->second.error.empty() || it->second.ns <= 0) return nullptr;
    return &it->second;
}

// Reads only g_rows and g_results, so it has to come after the benchmarks have run. A cell without
// a measurement keeps its dash, and a ratio needs both sides.
void print_summary(std::FILE* f) {
    std::fprintf(f, "\nSummary (median of repetitions when there are several; real time)\n");
    std::fprintf(f, "%-34s | %12s | %14s | %8s | %6s | %s\n", "input", "ours ns/char", "theirs ns/char",
                 "ratio", "goal", "note");
    std::fprintf(f, "%s\n", std::string(110, '-').c_str());
    for (const Row& row : g_rows) {
        const Measured* ours = measured("ours/" + row.name);
        const Measured* theirs = row.their_code ? measured("theirs/" + row.name) : nullptr;
        const double chars = static_cast<double>(row.corpus->chars);
        char ours_text[32] = "-", theirs_text[32] = "-", ratio_text[32] = "-", goal_text[32] = "-";
        // Time for the whole text divided by its characters: 2500000 ns over 1048576 characters
        // prints 2.384.
        if (ours) std::snprintf(ours_text, sizeof ours_text, "%.3f", ours->ns / chars);
        if (theirs) std::snprintf(theirs_text, sizeof theirs_text, "%.3f", theirs->ns / chars);
        std::string verdict;
        if (ours && theirs) {
            // Both sides convert the same text, so the inverse ratio of times is the ratio of
            // throughputs: 1 ms for ours and 3 ms for theirs give 3.00x.
            const double ratio = theirs->ns / ours->ns;
            std::snprintf(ratio_text, sizeof ratio_text, "%.2fx", ratio);
            if (row.goal > 0) verdict = ratio >= row.goal ? "goal met" : "GOAL MISSED";
        }
        if (row.goal > 0) std::snprintf(goal_text, sizeof goal_text, ">=%.1fx", row.goal);
        std::string note = verdict;
        if (!row.note.empty()) note += (note.empty() ? "" : "; ") + row.note;
        std::fprintf(f, "%-34s | %12s | %14s | %8s | %6s | %s\n", row.label.c_str(), ours_text, theirs_text,
                     ratio_text, goal_text, note.c_str());
    }

    std::fprintf(f, "\n%-34s | %12s | %14s | %8s | %6s\n", "per call", "ours ns", "theirs ns", "ratio",
                 "goal");
    std::fprintf(f, "%s\n", std::string(84, '-').c_str());
    struct CallRow {
        const char* label;
        const char* ours;
        const char* theirs;
        double goal;
    };
    // These names must match the ones in register_benchmarks exactly; a name that does not match
    // shows up only as a dash.
    const CallRow calls[] = {
        {"16 chars: iconvstr vs open+iconv+close", "ours/iconvstr_16", "theirs/open_iconv_close_16", 1.0},
        {"open+close", "ours/open_close", "theirs/open_close", 0},
    };
    for (const CallRow& call : calls) {
        const Measured* ours = measured(call.ours);
        const Measured* theirs = measured(call.theirs);
        char ours_text[32] = "-", theirs_text[32] = "-", ratio_text[48] = "-", goal_text[16] = "-";
        if (ours) std::snprintf(ours_text, sizeof ours_text, "%.1f", ours->ns);
        if (theirs) std::snprintf(theirs_text, sizeof theirs_text, "%.1f", theirs->ns);
        // The verdicts begin with a space because the format below puts nothing between the goal
        // and the verdict.
        const char* verdict = "";
        if (ours && theirs) {
            const double ratio = theirs->ns / ours->ns;
            std::snprintf(ratio_text, sizeof ratio_text, "%.2fx", ratio);
            if (call.goal > 0) verdict = ratio >= call.goal ? " goal met" : " GOAL MISSED";
        }
        if (call.goal > 0) std::snprintf(goal_text, sizeof goal_text, ">=%.1fx", call.goal);
        std::fprintf(f, "%-34s | %12s | %14s | %8s | %6s%s\n", call.label, ours_text, theirs_text, ratio_text,
                     goal_text, verdict);
    }

    std::fprintf(f, "\nLinear cost of ours on the Korean mix\n");
    // Zero means no size has been measured yet. In a filtered run the baseline is the smallest
    // size that did run, not necessarily 1 KB.
    double first = 0;
    for (const Sized& s : kSizes) {
        const Measured* m = measured("ours/" + s.name);
        if (m == nullptr) {
            std::fprintf(f, "  %-18s not measured\n", s.name.c_str());
            continue;
        }
        const double per_char = m->ns / static_cast<double>(s.bytes / 4);
        if (first == 0) first = per_char;
        std::fprintf(f, "  %-18s %8.3f ns/char  (%.2f x the smallest)\n", s.name.c_str(), per_char,
                     per_char / first);
    }
    std::fprintf(f, "\nratio = ours/theirs throughput = theirs time / ours time\n");
}

// ---- Start-up ----------------------------------------------------------------

// Takes `--corpus FILE` (or `--corpus=FILE`) out of argv.
std::string take_corpus_flag(int& argc, char** argv) {
    std::string path;
    // Arguments that stay are moved down over those taken out; index 0, the program name, is left
    // alone. If the option is given twice, the last one wins.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A final --corpus with no value after it is not taken and stays in argv.
        if (arg == "--corpus" && i + 1 < argc) {
            path = argv[++i];
            continue;
        }
        if (arg.rfind("--corpus=", 0) == 0) {
            path = arg.substr(9);
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    // Restores the null that ends argv. kept never exceeds the old argc, so the write stays within
    // the array.
    argv[argc] = nullptr;
    return path;
}

// Only looks at the arguments and leaves them in place for benchmark::Initialize, which has not
// run yet. The last format given wins.
std::string output_format(int argc, char** argv) {
    std::string format = "console";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_format=", 0) == 0) format = arg.substr(19);
    }
    return format;
}

bool google_benchmark_asked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark", 11) == 0) return true;
    return false;
}

std::FILE* g_info = stdout;  // start-up facts; stderr when stdout carries JSON

void print_composition(const char* name, const bench::Corpus& c) {
    // Above zero for every row: the generated texts have a fixed size and add_rows turns away an
    // empty file, so the divisions below are defined.
    const double n = static_cast<double>(c.chars);
    std::fprintf(g_info,
                 "  %-32s %9zu chars: ASCII %5.1f %%, Hangul %5.1f %%, Hanja %4.1f %%, symbols %4.1f %%, "
                 "other %5.1f %%\n",
                 name, c.chars, 100.0 * static_cast<double>(c.ascii) / n,
                 100.0 * static_cast<double>(c.hangul) / n, 100.0 * static_cast<double>(c.hanja) / n,
                 100.0 * static_cast<double>(c.symbols) / n, 100.0 * static_cast<double>(c.other) / n);
}

// Characters of the input that the C library writes otherwise (listed at start-up).
size_t count_written_otherwise(const bench::Corpus& c) {
    std::vector<bool> differs(0x10000, false);
    for (uint32_t u : g_rep.peer_differs) differs[u] = true;
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    for (size_t i = 0; i < c.chars; ++i, p += 4) {
        const uint32_t u = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        // The size is tested first because a user's file may hold values above 0xFFFF.
        if (u < differs.size() && differs[u]) ++n;
    }
    return n;
}

// Both converters on each row once, outside any timing: a row whose
// conversion does not reach the end is not timed for that side.
void check_rows() {
    std::fprintf(g_info, "Inputs (seed %llu):\n", static_cast<unsigned long long>(kSeed));
    for (Row& row : g_rows) {
        print_composition(row.label.c_str(), *row.corpus);
        const Result ours = run_ours_once(*row.corpus, row.our_flags);
        // A stop on our side only adds a note; the row keeps its place in the table and is still
        // registered.
        if (!ours.done) {
            char text[96];
            std::snprintf(text, sizeof text, "ours stops with %s, %zu bytes short", std::strerror(ours.error),
                          ours.in_left);
            row.note += (row.note.empty() ? "" : "; ") + std::string(text);
        }
        if (row.their_code == nullptr) continue;
        const Result theirs = run_theirs_once(*row.corpus, row.their_code);
        if (!theirs.done) {
            row.note += std::string(row.note.empty() ? "" : "; ") + row.their_code + " does not convert it";
            // Null makes register_benchmarks leave out their side and print_summary show a dash.
            // It has to follow the note, which still uses the name.
            row.their_code = nullptr;
            continue;
        }
        // Outputs are compared only for plain JOHAB. With //IGNORE the library leaves characters
        // out where ours writes something for them, so a difference there would say nothing.
        if (std::strcmp(row.their_code, kTheirCode) == 0 && ours.done) {
            row.note += (row.note.empty() ? "" : "; ") + describe_difference(ours.out, theirs.out);
            const size_t written_otherwise = count_written_otherwise(*row.corpus);
            if (ours.out != theirs.out && written_otherwise != 0)
                row.note += ", " + std::to_string(written_otherwise) + " chars of the known differences";
        }
    }
}

void add_rows(const std::string& corpus_path) {
    // The same text serves as the pool for the 1 KB and 1 MB windows, so it is generated once.
    const bench::Corpus* mix = &korean_mix_of(kInputBytes);
    const bench::Corpus* no_target = keep(bench::no_identical_target(g_rep, kInputBytes, kSeed + 4));
    g_rows.push_back({"korean_mix", "Korean mix", mix, 0, kTheirCode, "", 2.5});
    g_rows.push_back({"pure_ascii", "pure ASCII", keep(bench::pure_ascii(g_rep, kInputBytes, kSeed + 1)), 0,
                      kTheirCode, "", 6.0});
    g_rows.push_back({"pure_hangul", "pure Hangul", keep(bench::pure_hangul(g_rep, kInputBytes, kSeed + 2)),
                      0, kTheirCode, "", 3.0});
    g_rows.push_back({"hanja_symbols", "Hanja and symbols",
                      keep(bench::hanja_and_symbols(g_rep, kInputBytes, kSeed + 3)), 0, kTheirCode, "",
                      10.0});
    g_rows.push_back({"no_target_default", "no identical target, \"?\"", no_target, 0, kTheirIgnoreCode,
                      "theirs: //IGNORE, writes nothing", 0});
    g_rows.push_back({"no_target_hex", "no identical target, hex", no_target, BEH_HEX_NON_ID,
                      kTheirIgnoreCode, "theirs: //IGNORE, writes nothing", 0});
    if (!corpus_path.empty()) {
        bench::Corpus user = bench::load_corpus(corpus_path);
        // A file shorter than four bytes holds no whole character and is refused in the same way
        // as one that cannot be opened.
        if (user.chars == 0) {
            std::fprintf(stderr, "cannot read a UCS-4BE text from %s\n", corpus_path.c_str());
        } else {
            g_rows.push_back(
                {"corpus", "corpus " + corpus_path, keep(std::move(user)), 0, kTheirCode, "", 0});
        }
    }

    // Strings start 7 * 16 = 112 characters, or 448 bytes, apart, so they do not overlap. The last
    // one ends at 255 * 448 + 64 = 114304 bytes, well inside the 4 MB text.
    for (size_t i = 0; i < kShortStrings; ++i)
        g_short.push_back(mix->bytes.substr(i * kShortChars * 4 * 7, kShortChars * 4));
}

// Runs after check_rows, which may have cleared their_code. Each name is the side, a slash and the
// row's name, and print_summary builds the same names to find the results.
void register_benchmarks() {
    for (const Row& row : g_rows) {
        const bench::Corpus* c = row.corpus;
        benchmark::RegisterBenchmark(("ours/" + row.name).c_str(), bm_ours, c, row.our_flags)
            ->Unit(benchmark::kMillisecond);
        if (row.their_code != nullptr)
            benchmark::RegisterBenchmark(("theirs/" + row.name).c_str(), bm_theirs, c, row.their_code)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ours/iconvstr_16", bm_ours_iconvstr);
    benchmark::RegisterBenchmark("theirs/open_iconv_close_16", bm_theirs_open_convert_close);
    benchmark::RegisterBenchmark("ours/open_close", bm_ours_open_close);
    benchmark::RegisterBenchmark("theirs/open_close", bm_theirs_open_close);
    for (const Sized& s : kSizes)
        benchmark::RegisterBenchmark(("ours/" + s.name).c_str(), bm_ours_windows, s.bytes)
            ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // Taken out before the benchmark library sees the arguments, as ReportUnrecognizedArguments
    // would otherwise end the program over it.
    const std::string corpus_path = take_corpus_flag(argc, argv);
    const std::string format = output_format(argc, argv);
    // Keeps stdout pure JSON, so that another program can parse it.
    if (format == "json") g_info = stderr;
    if (!g_module.load(ICV_MODULE_PATH)) {
        // dlerror gives null when the loader itself reported nothing, hence the second message.
        const char* why = dlerror();
        std::fprintf(stderr, "cannot load the module %s: %s\n", ICV_MODULE_PATH,
                     why ? why : "entry points missing");
        return 1;
    }
    // Opened for the plain code, not //IGNORE, so that a character it cannot write is refused
    // rather than skipped.
    bench::PeerFilter peer(kTheirCode);
    if (!peer.usable()) {
        std::fprintf(stderr, "the C library has no %s converter from UCS-4BE\n", kTheirCode);
        return 1;
    }
    g_rep = bench::make_repertoire(g_module.table, g_module.table_entries, peer);
    std::fprintf(g_info,
                 "Repertoire: %zu Hanja, %zu symbols, %zu Hangul syllables; %zu table characters left out "
                 "because the C library's %s rejects them\n",
                 g_rep.hanja.size(), g_rep.symbols.size(), g_rep.hangul.size(), g_rep.dropped_by_peer,
                 kTheirCode);
    if (!g_rep.peer_differs.empty()) {
        std::fprintf(g_info, "  %zu kept characters convert to other bytes in %s:", g_rep.peer_differs.size(),
                     kTheirCode);
        for (size_t i = 0; i < g_rep.peer_differs.size() && i < 8; ++i)
            std::fprintf(g_info, " U+%04X", static_cast<unsigned>(g_rep.peer_differs[i]));
        std::fprintf(g_info, "%s\n", g_rep.peer_differs.size() > 8 ? " ..." : "");
    }
    // The order matters: add_rows needs the repertoire, and check_rows needs the rows and settles
    // which sides are timed.
    add_rows(corpus_path);
    check_rows();
    std::fflush(g_info);

    // Without options for Google Benchmark: the side-by-side comparison.
    if (!google_benchmark_asked(argc, argv)) {
        bench::CompareOptions options;
        options.seed = kSeed;
        options.plugin_path = ICV_PLUGIN_PATH;
        options.plugin_built = ICV_PLUGIN_BUILT;
        // Text that is not a number reads as 0 and is raised to 1, so at least one round runs.
        if (const char* rounds = std::getenv("ICV_BENCH_ROUNDS"))
            options.rounds = std::max(1, std::atoi(rounds));
        // Any value but "0" switches it on, even an empty one; when unset, the default in
        // CompareOptions stands.
        if (const char* large = std::getenv("ICV_BENCH_LARGE")) options.large = std::strcmp(large, "0") != 0;
        // Null when the variable is not set.
        options.groups = std::getenv("ICV_BENCH_ROWS");
        bench::run_comparison(g_module, g_rep, options);
        return 0;
    }

    // Removes the options it knows from argv; whatever is left is reported by the next line and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_benchmarks();
    if (format == "json") {
        Capturing<benchmark::JSONReporter> reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // Goes to stderr for the same reason as g_info: stdout belongs to the JSON.
        print_summary(stderr);
    } else {
        // Colours and aligned columns only on a terminal, so a redirected log has no control codes
        // in it.
        Capturing<benchmark::ConsoleReporter> reporter(isatty(STDOUT_FILENO)
                                                           ? benchmark::ConsoleReporter::OO_Defaults
                                                           : benchmark::ConsoleReporter::OO_None);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::fflush(stdout);
        print_summary(stdout);
    }
    benchmark::Shutdown();
    return 0;
}

// Throughput of the decoding modules against the C library's converters, in
// one run with the repetitions of every benchmark interleaved at random:
//   JOHAP92%UCS-4BE  against JOHAB to UCS-4BE
//   JOHAP92%UTF-8    against JOHAB to UTF-8
//   UTF-8%JOHAP92    against UTF-8 to JOHAB
// each on the Korean mix and on pure ASCII, and each on the Korean mix
// through a 64-byte output room (a call per 64 bytes). The texts are those of the
// UCS-4BE benchmarks, written in each source encoding by our modules and
// checked to convert to the same bytes with the peer. After the run a summary
// gives the ratio (theirs time / ours time) of every repetition, median and
// min-max. With --write-corpora=DIR the JOHAP92 texts are also written there,
// for the comparison with Python's decoder (bench/python_decode_bench.py).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "generic_iconv/module_entry_points.h"

namespace {

struct ModuleFile : icv_module_entry_points {
    void* handle = nullptr;
    bool load(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        return icv_resolve_entry_points(handle, *this, ICV_ENTRY_OPEN | ICV_ENTRY_ICONV | ICV_ENTRY_CLOSE) ==
               nullptr;
    }
};

struct Direction {
    const char* name;
    const char* module_file;
    const char* their_from;
    const char* their_to;
    ModuleFile module;
};

Direction g_directions[] = {
    {"JOHAP92_to_UCS-4BE", "JOHAP92%UCS-4BE.so", "JOHAB", "UCS-4BE", {}},
    {"JOHAP92_to_UTF-8", "JOHAP92%UTF-8.so", "JOHAB", "UTF-8", {}},
    {"UTF-8_to_JOHAP92", "UTF-8%JOHAP92.so", "UTF-8", "JOHAB", {}},
};

struct Text {
    std::string name;
    std::string johab, utf8;
};
std::vector<Text> g_texts;

// Converts the whole input with one call into `out`; false when it stops short.
template <class Fn, class Handle>
bool convert_all(Fn&& fn, Handle cd, const std::string& in, std::string& out) {
    out.resize(in.size() * 4 + 64);
    char* ip = const_cast<char*>(in.data());
    size_t in_left = in.size();
    char* op = out.data();
    size_t out_left = out.size();
    const size_t r = fn(cd, &ip, &in_left, &op, &out_left);
    out.resize(out.size() - out_left);
    return r != static_cast<size_t>(-1) && in_left == 0;
}

bool module_convert(const std::string& file, const std::string& in, std::string& out) {
    ModuleFile m;
    if (!m.load(std::string(ICV_MODULE_DIR) + "/" + file)) return false;
    void* cd = m.open();
    const bool ok = convert_all(m.iconv, cd, in, out);
    m.close(cd);
    return ok;
}

bool peer_convert(const char* from, const char* to, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    const bool ok = convert_all(iconv, cd, in, out);
    iconv_close(cd);
    return ok;
}

const std::string& source_of(const Direction& d, const Text& t) {
    return std::strcmp(d.their_from, "UTF-8") == 0 ? t.utf8 : t.johab;
}

void report(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The whole input in one call, or, with a room, through an output buffer of
// that many bytes, emptied whenever the call stops for it.
template <class Call>
void convert_through(Call&& call, const std::string& in, std::string& out, size_t room) {
    char* ip = const_cast<char*>(in.data());
    size_t in_left = in.size();
    do {
        char* op = out.data();
        size_t out_left = room == 0 ? out.size() : room;
        const size_t before = in_left;
        benchmark::DoNotOptimize(call(&ip, &in_left, &op, &out_left));
        benchmark::ClobberMemory();
        if (in_left == before) break;
    } while (room != 0 && in_left != 0);
}

void bm_ours(benchmark::State& state, const Direction* d, const Text* t, size_t room) {
    const std::string& in = source_of(*d, *t);
    std::string out(in.size() * 4 + 64, '\0');
    void* cd = d->module.open();
    const auto call = [&](char** ip, size_t* il, char** op, size_t* ol) {
        return d->module.iconv(cd, ip, il, op, ol);
    };
    for (auto _ : state) convert_through(call, in, out, room);
    d->module.close(cd);
    report(state, in.size());
}

void bm_theirs(benchmark::State& state, const Direction* d, const Text* t, size_t room) {
    const std::string& in = source_of(*d, *t);
    std::string out(in.size() * 4 + 64, '\0');
    iconv_t cd = iconv_open(d->their_to, d->their_from);
    const auto call = [&](char** ip, size_t* il, char** op, size_t* ol) { return iconv(cd, ip, il, op, ol); };
    for (auto _ : state) convert_through(call, in, out, room);
    iconv_close(cd);
    report(state, in.size());
}

// The rows of the summary: a direction, a text, the output room (0: room for
// all of it) and the ratio aimed at.
struct Row {
    const Direction* direction;
    const Text* text;
    size_t room;
    std::string key;
    double goal;
};
std::vector<Row> g_rows;

constexpr size_t kSmallRoom = 64;

void make_rows() {
    for (const Direction& d : g_directions) {
        const bool decoding = std::strcmp(d.their_from, "JOHAB") == 0;
        for (const Text& t : g_texts) {
            const bool ascii = t.name == "ascii";
            double goal = 5.0;  // ASCII
            if (!ascii) goal = !decoding ? 10.0 : std::strcmp(d.their_to, "UCS-4BE") == 0 ? 10.0 : 8.0;
            g_rows.push_back({&d, &t, 0, std::string(d.name) + "/" + t.name, goal});
            if (!ascii)
                g_rows.push_back({&d, &t, kSmallRoom, std::string(d.name) + "/" + t.name + "/room64", 100.0});
        }
    }
}

// Real time per iteration of every repetition, by benchmark name.
std::map<std::string, std::vector<double>> g_times;

struct Capturing : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                g_times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void print_summary() {
    std::printf("\nDecoding directions: ratio = theirs time / ours time, per repetition (interleaved)\n");
    std::printf("%-38s | %10s | %10s | %8s | %15s | %5s\n", "direction / text", "ours MB/s", "theirs MB/s",
                "median", "min-max", "goal");
    for (const Row& row : g_rows) {
        const auto& ours = g_times["ours/" + row.key];
        const auto& theirs = g_times["theirs/" + row.key];
        if (ours.empty() || ours.size() != theirs.size()) continue;
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(theirs[i] / ours[i]);
        const double mb = static_cast<double>(source_of(*row.direction, *row.text).size()) / 1e6;
        const double mid = median(ratios);
        char range[32];
        std::snprintf(range, sizeof range, "%.2f-%.2fx", *std::min_element(ratios.begin(), ratios.end()),
                      *std::max_element(ratios.begin(), ratios.end()));
        std::printf("%-38s | %10.0f | %10.0f | %7.2fx | %15s | %4.0fx %s\n", row.key.c_str(),
                    mb / median(ours) * 1e9, mb / median(theirs) * 1e9, mid, range, row.goal,
                    mid >= row.goal ? "met" : "MISSED");
    }
}

std::string take_flag(int& argc, char** argv, const char* prefix) {
    std::string value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            value = argv[i] + std::strlen(prefix);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

// The UCS-4BE texts of the other benchmarks, in both source encodings.
bool make_texts() {
    ModuleFile encoder;
    if (!encoder.load(std::string(ICV_MODULE_DIR) + "/UCS-4BE%JOHAP92.so")) return false;
    const auto* table = static_cast<const bench::TableEntry*>(dlsym(encoder.handle, "utf2njh_tbl"));
    if (table == nullptr) return false;
    bench::PeerFilter peer("JOHAB");
    if (!peer.usable()) return false;
    bench::Repertoire rep = bench::make_repertoire(table, 8224, peer);
    // Characters the peer writes otherwise would decode otherwise too.
    for (auto* list : {&rep.symbols, &rep.hanja, &rep.ascii_letters}) {
        std::erase_if(*list, [&](uint32_t c) {
            return std::find(rep.peer_differs.begin(), rep.peer_differs.end(), c) != rep.peer_differs.end();
        });
    }
    constexpr size_t kBytes = 4 << 20;  // UCS-4BE: 1 Mi characters
    const std::pair<const char*, bench::Corpus> corpora[] = {
        {"korean_mix", bench::korean_mix(rep, kBytes, 15)}, {"ascii", bench::pure_ascii(rep, kBytes, 15)}};
    for (const auto& [name, corpus] : corpora) {
        Text t{name, "", ""};
        if (!module_convert("UCS-4BE%JOHAP92.so", corpus.bytes, t.johab)) return false;
        if (!module_convert("JOHAP92%UTF-8.so", t.johab, t.utf8)) return false;
        g_texts.push_back(t);
    }
    return true;
}

// Both sides of every direction give the same bytes for every text.
bool check_agreement() {
    bool ok = true;
    for (const Direction& d : g_directions) {
        for (const Text& t : g_texts) {
            std::string ours, theirs;
            const bool both = module_convert(d.module_file, source_of(d, t), ours) &&
                              peer_convert(d.their_from, d.their_to, source_of(d, t), theirs);
            if (!both || ours != theirs) {
                std::fprintf(stderr, "%s/%s: the module and the C library disagree\n", d.name,
                             t.name.c_str());
                ok = false;
            }
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpora_dir = take_flag(argc, argv, "--write-corpora=");
    for (Direction& d : g_directions) {
        if (!d.module.load(std::string(ICV_MODULE_DIR) + "/" + d.module_file)) {
            std::fprintf(stderr, "cannot load %s/%s\n", ICV_MODULE_DIR, d.module_file);
            return 1;
        }
    }
    if (!make_texts() || !check_agreement()) {
        std::fprintf(stderr, "cannot prepare the texts (the C library's JOHAB missing?)\n");
        return 1;
    }
    for (const Text& t : g_texts) {
        std::printf("%s: %zu bytes of JOHAP92, %zu bytes of UTF-8\n", t.name.c_str(), t.johab.size(),
                    t.utf8.size());
        if (!corpora_dir.empty())
            std::ofstream(corpora_dir + "/" + t.name + ".johab", std::ios::binary) << t.johab;
    }
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9",
                interleave = "--benchmark_enable_random_interleaving=true",
                min_time = "--benchmark_min_time=0.05";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), min_time.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    make_rows();
    for (const Row& row : g_rows) {
        benchmark::RegisterBenchmark(("ours/" + row.key).c_str(), bm_ours, row.direction, row.text, row.room)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("theirs/" + row.key).c_str(), bm_theirs, row.direction, row.text,
                                     row.room)
            ->UseRealTime();
    }
    Capturing reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary();
    benchmark::Shutdown();
    return 0;
}

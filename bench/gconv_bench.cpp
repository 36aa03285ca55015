// The system's iconv(3) through the adapter against the C library's own
// JOHAB converter, the same text on both sides:
//   JOHAP92 to UTF-8 (the adapter's direct step) against JOHAB to UTF-8
//   JOHAP92 to EUC-KR (through the library's UCS-4) against JOHAB to EUC-KR
//   UTF-8 to JOHAP92 against UTF-8 to JOHAB
// Each row times the two A B A B, one call on the whole text each, and gives
// the ratio (theirs time / ours time) of every pair: median and min-max.
// Argument: the build's gconv folder.
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);
constexpr int kRounds = 9;

// `input` converted with one call into `out`: the bytes written, or kFailed
// if the call did not take it all.
size_t convert_into(iconv_t cd, const std::string& input, std::vector<char>& out) {
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = out.size();
    const size_t n = iconv(cd, &in, &in_left, &op, &out_left);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return n == kFailed || in_left != 0 ? kFailed : out.size() - out_left;
}

// The same as a string; empty if it failed.
std::string convert(iconv_t cd, const std::string& input, std::vector<char>& out) {
    const size_t written = convert_into(cd, input, out);
    return written == kFailed ? std::string() : std::string(out.data(), written);
}

std::string convert(const char* to, const char* from, const std::string& input) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::vector<char> out(input.size() * 4 + 64);
    std::string result = convert(cd, input, out);
    iconv_close(cd);
    return result;
}

// A Korean text of about `bytes` of UTF-8: words of KS X 1001 syllables
// (those EUC-KR has, so that every target holds them), ASCII words and
// punctuation, from a fixed pseudo-random sequence.
std::string korean_mix(size_t bytes) {
    std::vector<std::string> syllables;
    for (char32_t c = 0xAC00; c <= 0xD7A3; ++c) {
        const std::string s = {static_cast<char>(0xE0 | (c >> 12)),
                               static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (c & 0x3F))};
        if (!convert("EUC-KR", "UTF-8", s).empty()) syllables.push_back(s);
    }
    std::string text;
    uint32_t x = 2463534242u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    while (text.size() < bytes) {
        if (next() % 5 == 0) {
            for (uint32_t n = 2 + next() % 6; n > 0; --n) text += static_cast<char>('a' + next() % 26);
        } else {
            for (uint32_t n = 1 + next() % 4; n > 0; --n) text += syllables[next() % syllables.size()];
        }
        text += next() % 9 == 0 ? ".\n" : " ";
    }
    return text;
}

struct Row {
    const char* label;
    const char* our_from;
    const char* our_to;
    const char* their_from;
    const char* their_to;
    const std::string* our_input;
    const std::string* their_input;
    double goal;
};

double seconds(iconv_t cd, const std::string& input, std::vector<char>& out, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = ok && convert_into(cd, input, out) != kFailed;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints the row; false when its goal is missed or it could not run.
bool run(const Row& r) {
    const iconv_t ours = iconv_open(r.our_to, r.our_from);
    const iconv_t theirs = iconv_open(r.their_to, r.their_from);
    if (ours == reinterpret_cast<iconv_t>(-1) || theirs == reinterpret_cast<iconv_t>(-1)) {
        std::printf("%-52s | cannot open\n", r.label);
        return false;
    }
    std::vector<char> out(std::max(r.our_input->size(), r.their_input->size()) * 4 + 64);
    // The same target gives the same bytes; JOHAP92 and JOHAB at least the same length.
    const std::string our_out = convert(ours, *r.our_input, out),
                      their_out = convert(theirs, *r.their_input, out);
    bool ok = !our_out.empty() && (std::string(r.our_to) == r.their_to ? our_out == their_out
                                                                       : our_out.size() == their_out.size());
    std::vector<double> ratios, our_times;
    for (int i = 0; i < kRounds && ok; ++i) {
        const double a = seconds(ours, *r.our_input, out, ok);
        const double b = seconds(theirs, *r.their_input, out, ok);
        ratios.push_back(b / a);
        our_times.push_back(a);
    }
    iconv_close(ours);
    iconv_close(theirs);
    if (!ok) {
        std::printf("%-52s | the two sides did not convert alike\n", r.label);
        return false;
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    std::sort(our_times.begin(), our_times.end());
    const double median = sorted[sorted.size() / 2];
    const bool met = median >= r.goal;
    std::printf("%-52s | %8.0f | %5.2fx (%.2f-%.2f) | >=%.0fx | %s\n", r.label,
                static_cast<double>(r.our_input->size()) / our_times[our_times.size() / 2] / 1e6, median,
                sorted.front(), sorted.back(), r.goal, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s GCONV-FOLDER\n", argv[0]);
        return 2;
    }
    setenv("GCONV_PATH", argv[1], 1);
    const std::string utf8 = korean_mix(4 << 20);
    const std::string johap92 = convert("JOHAP92", "UTF-8", utf8);
    const std::string johab = convert("JOHAB", "UTF-8", utf8);
    if (johap92.empty() || johab.empty()) {
        std::fprintf(stderr, "cannot write the text in JOHAP92 (is %s the gconv folder?) and JOHAB\n",
                     argv[1]);
        return 1;
    }
    std::printf(
        "\nThe system's iconv(3) through the adapter, %zu bytes of UTF-8, %d pairs a row;\n"
        "ratio = the C library's JOHAB time / ours, median (min-max)\n",
        utf8.size(), kRounds);
    std::printf("%-52s | %8s | %-18s | %5s |\n", "", "ours MB/s", "ratio", "goal");
    const Row rows[] = {
        {"iconv -f JOHAP92 -t UTF-8 vs -f JOHAB", "JOHAP92", "UTF-8", "JOHAB", "UTF-8", &johap92, &johab, 3},
        {"iconv -f JOHAP92 -t EUC-KR vs -f JOHAB", "JOHAP92", "EUC-KR", "JOHAB", "EUC-KR", &johap92, &johab,
         2},
        {"iconv -f UTF-8 -t JOHAP92 vs -t JOHAB", "UTF-8", "JOHAP92", "UTF-8", "JOHAB", &utf8, &utf8, 3},
    };
    int missed = 0;
    for (const Row& r : rows) missed += run(r) ? 0 : 1;
    std::printf("%d goal%s missed\n", missed, missed == 1 ? "" : "s");
    return 0;
}

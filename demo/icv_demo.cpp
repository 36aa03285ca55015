// make demo: converts demo/sample.txt from UTF-8 to JOHAP92 with the build
// tree's icvconv and back, and shows the result character by character: its
// code point, its JOHAP92 code and the character that code gives back, so
// that each code can be checked. JOHAP92 codes are one byte below 0x80 and
// two bytes from a lead byte of 0x80 or above, which is how the output is
// split. Needs nothing beyond the C++ library.
//
// Usage: icv_demo BUILD_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifndef ICV_DEMO_SAMPLE
#error "ICV_DEMO_SAMPLE must name demo/sample.txt"
#endif

// The program runs an external converter as a child process three times over the whole sample:
// forward once, then twice from the forward output, once to readable UTF-8 and once to fixed-width
// code points. Each run goes through the same few scratch files, so runs must follow one another,
// and what should outlast a run is held in strings or saved under another name. The main loop then
// walks the decoded sample, the Johab bytes and the returned code points in step, keeping the
// first occurrence of each character for the table. Characters that came out as a substitute are
// converted again one by one at the end.
extern char** environ;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return static_cast<bool>(f);
}

// The sample is ours and well formed; a malformed byte ends the decoding.
std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut short by the end of the text stops the loop here, which keeps the reads
        // of text[i + k] in bounds.
        if (i + len > text.size()) break;
        // The shifted mask strips the length bits from the lead byte: 0x1F, 0x0F or 0x07 for two,
        // three or four bytes. EA B0 80 starts as 0xA, becomes 0x2B0 and ends as U+AC00.
        char32_t c = len == 1 ? lead : lead & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += len;
    }
    return out;
}

std::string encode_utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 splits into 3 and 0x29 and gives C3 A9.
        out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

std::u32string from_ucs4be(const std::string& bytes) {
    std::u32string out;
    // One to three bytes left over at the end are dropped.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        char32_t c = 0;
        for (size_t k = 0; k < 4; ++k) c = (c << 8) | static_cast<unsigned char>(bytes[i + k]);
        out.push_back(c);
    }
    return out;
}

// Columns a character takes in a terminal: two for Hangul and CJK.
int width(char32_t c) {
    // Used only to pad the table. Anything outside these ranges counts as one column, combining
    // marks included.
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFF00 && c <= 0xFF60);
    return wide ? 2 : 1;
}

struct Converted {
    std::string out;
    std::string report;  // what icvconv wrote on standard error
};

// Runs icvconv on `input` with `options`, through files in `dir`.
bool icvconv(const std::string& tool, const std::string& dir, const std::string& input,
             const std::vector<std::string>& options, Converted& result) {
    const std::string in = dir + "/demo.in", out = dir + "/demo.out", err = dir + "/demo.err";
    if (!write_file(in, input)) return false;
    std::vector<std::string> args = {tool, "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not change from here until the
    // spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC clears the report of the previous run, so that the text read back belongs to this
    // one.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // posix_spawn takes the path as given, with no PATH search, and returns an error number
    // instead of setting errno.
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) return false;
    // Read only after waitpid, when the child has finished writing, and before the exit status is
    // checked, because the failure message prints the report.
    result = {read_file(out), read_file(err)};
    // WEXITSTATUS means something only after a normal exit; a child ended by a signal counts as
    // failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "icvconv failed: %s", result.report.c_str());
        return false;
    }
    return true;
}

std::string hex_bytes(const std::string& code) {
    std::string shown;
    // Room for a separating space, two digits and the terminating zero.
    char byte[4];
    for (unsigned char b : code) {
        std::snprintf(byte, sizeof byte, "%s%02X", shown.empty() ? "" : " ", b);
        shown += byte;
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icv_demo BUILD_DIR\n");
        return 2;
    }
    const std::string build = argv[1];
    const std::string tool = build + "/bin/icvconv";
    const std::string dir = build + "/demo";
    // The result is not checked: the directory may exist from an earlier run, and if it cannot be
    // made, the first icvconv call fails on writing its input.
    mkdir(dir.c_str(), 0755);
    const std::string sample = read_file(ICV_DEMO_SAMPLE);
    const std::u32string text = decode_utf8(sample);
    std::printf("Sample text (demo/sample.txt):\n\n%s\n", sample.c_str());

    const std::vector<std::string> to_johab = {"-f", "UTF-8", "-t", "JOHAP92"};
    std::vector<std::string> counted = to_johab;
    counted.push_back("--verbose");
    Converted johab;
    if (!icvconv(tool, dir, sample, counted, johab)) return 1;
    const std::string saved = dir + "/sample.johab";
    // A copy under its own name, since the next run overwrites demo.out.
    write_file(saved, johab.out);
    std::string report = johab.report;
    while (!report.empty() && report.back() == '\n') report.pop_back();
    std::printf("icvconv -f UTF-8 -t JOHAP92 wrote %zu bytes to %s; %s\n", johab.out.size(), saved.c_str(),
                report.c_str());

    // And back: as UTF-8 for the reader, as UCS-4BE for the table.
    Converted back, back_ucs4;
    if (!icvconv(tool, dir, johab.out, {"-f", "JOHAP92", "-t", "UTF-8"}, back)) return 1;
    if (!icvconv(tool, dir, johab.out, {"-f", "JOHAP92", "-t", "UCS-4BE"}, back_ucs4)) return 1;
    const std::string saved_back = dir + "/sample.back.txt";
    write_file(saved_back, back.out);
    std::printf("icvconv -f JOHAP92 -t UTF-8 wrote it back to %s:\n\n%s\n", saved_back.c_str(),
                back.out.c_str());
    const std::u32string returned = from_ucs4be(back_ucs4.out);

    // codes and back_of_code grow together, so one index serves both.
    std::vector<std::pair<char32_t, std::string>> codes;
    std::vector<char32_t> back_of_code;
    std::map<char32_t, bool> seen;
    size_t pos = 0, index = 0;
    for (char32_t c : text) {
        if (pos >= johab.out.size() || index >= returned.size()) break;
        const size_t size = static_cast<unsigned char>(johab.out[pos]) < 0x80 ? 1 : 2;
        // seen[c] inserts false for a new character, so only its first occurrence is recorded; pos
        // and index advance for repeats as well.
        if (!seen[c]) {
            codes.emplace_back(c, johab.out.substr(pos, size));
            back_of_code.push_back(returned[index]);
        }
        seen[c] = true;
        pos += size;
        ++index;
    }
    // A lead byte at the very end with no second byte also lands here, as pos then stands one past
    // the size.
    if (pos != johab.out.size() || index != returned.size()) {
        std::fprintf(stderr, "the output does not split into one code per character\n");
        return 1;
    }

    std::printf("char  code point  JOHAP92  back\n");
    std::vector<char32_t> missing;
    for (size_t i = 0; i < codes.size(); ++i) {
        const auto& [c, code] = codes[i];
        if (c == U' ' || c == U'\n' || c == U'\t') continue;
        // A lone question mark for any other character is taken as the converter's substitute; a
        // question mark in the sample is its own code.
        const bool lacking = code == "?" && c != U'?';
        if (lacking) missing.push_back(c);
        const std::string shown = hex_bytes(code);
        // printf pads by bytes, not columns, so the gap is computed: a Hangul syllable takes two
        // columns and gets four spaces, a Latin letter gets five.
        std::printf("%s%*sU+%04X      %-7s  U+%04X%s\n", encode_utf8(c).c_str(), 6 - width(c), "",
                    static_cast<unsigned>(c), shown.c_str(), static_cast<unsigned>(back_of_code[i]),
                    lacking ? "  no JOHAP92 character" : "");
    }
    for (char32_t c : missing) {
        std::printf("\nU+%04X %s under two behaviours:\n", static_cast<unsigned>(c), encode_utf8(c).c_str());
        for (const char* option : {"", "--hex-non-identical"}) {
            std::vector<std::string> options = to_johab;
            // The default run adds no argument at all, since an empty one would still reach
            // icvconv as an argument.
            if (*option != '\0') options.push_back(option);
            Converted one;
            if (!icvconv(tool, dir, encode_utf8(c), options, one)) return 1;
            std::printf("  %-22s %s\n", *option == '\0' ? "(default)" : option, one.out.c_str());
        }
    }
    return 0;
}

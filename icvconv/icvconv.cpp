// icvconv: converts files through an iconv module, in the manner of iconv(1).
//
// Input is read in fixed-size chunks, so memory stays bounded whatever the
// input size; a character cut by a chunk boundary is kept and completed by
// the next read. Output is written after every conversion call, so whatever
// was converted before an error is in the output when the tool exits.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/icv_framework.h"

#ifndef ICVCONV_VERSION
#define ICVCONV_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitConversion = 1;
constexpr int kExitUsage = 2;

// 128 KiB a read: few system calls, and input and output of a chunk stay in
// the processor's second-level cache.
constexpr size_t kInputChunk = size_t{128} << 10;
// Wide enough for the widest output of a chunk of UCS-4 (an escape is 24
// bytes per source byte), so that a call rarely ends in E2BIG: the module
// reports its count of non-identical characters only on calls that succeed.
constexpr size_t kOutputChunk = kInputChunk * 24 + 256;

const char* const kDefaultFrom = "UCS-4BE";
const char* const kDefaultTo = "JOHAP92";

// The build-tree binary is given the build tree's module folder; the
// installed one asks the framework for its default (the install location).
#ifdef ICVCONV_MODULE_DIR
const char* const kBuiltInModuleDir = ICVCONV_MODULE_DIR;
#else
const char* const kBuiltInModuleDir = nullptr;
#endif

struct Options {
    const char* from = kDefaultFrom;
    const char* to = kDefaultTo;
    const char* output = nullptr;
    const char* module_dir = kBuiltInModuleDir;
    int flags = 0;
    bool list = false;
    bool verbose = false;
    std::vector<const char*> inputs;
};

struct Output {
    int fd = STDOUT_FILENO;
    std::string name = "(standard output)";
};

// Summed over every successful conversion call of the run.
struct Totals {
    size_t non_identical = 0;
};

const char* module_dir_shown(const Options& opt) {
    return opt.module_dir != nullptr ? opt.module_dir : icv_default_module_dir();
}

void print_usage(FILE* to) {
    std::fprintf(to,
                 "Usage: icvconv [OPTION]... [FILE]...\n"
                 "Converts FILEs (or standard input, also named \"-\") from one encoding to another.\n"
                 "\n"
                 "  -f, --from-code=NAME       source encoding (default %s)\n"
                 "  -t, --to-code=NAME         target encoding (default %s)\n"
                 "  -o, --output=FILE          write to FILE instead of standard output\n"
                 "  -l, --list                 list the conversions found in the module directory\n"
                 "  -c                         drop what cannot be converted\n"
                 "                             (--discard-illegal --discard-non-identical)\n"
                 "      --discard-illegal      drop invalid input\n"
                 "      --replace-invalid      write invalid input as the replacement character\n"
                 "      --hex-illegal          write invalid input as IL-- escapes\n"
                 "      --unhex-illegal        turn IL-- escapes in the input back into bytes\n"
                 "      --discard-non-identical  drop characters without an identical target\n"
                 "      --hex-non-identical    write characters without an identical target as NI-- escapes\n"
                 "      --unhex-non-identical  turn NI-- escapes in the input back into bytes\n"
                 "      --translit             transliterate characters without an identical target\n"
                 "      --module-dir=DIR       load modules from DIR (default %s)\n"
                 "      --verbose              report how many characters had no identical target\n"
                 "      --help                 show this help\n"
                 "      --version              show the version\n"
                 "\n"
                 "Exit status: 0 converted, 1 input could not be converted, 2 usage error.\n",
                 kDefaultFrom, kDefaultTo,
                 kBuiltInModuleDir != nullptr ? kBuiltInModuleDir : icv_default_module_dir());
}

int usage_error(const char* message, const char* detail) {
    std::fprintf(stderr, "icvconv: %s%s\n", message, detail);
    std::fprintf(stderr, "Try 'icvconv --help' for more information.\n");
    return kExitUsage;
}

enum LongOnly {
    kOptModuleDir = 256,
    kOptVerbose,
    kOptHelp,
    kOptVersion,
    kOptDiscardIllegal,
    kOptReplaceInvalid,
    kOptHexIllegal,
    kOptHexNonId,
    kOptUnhexIllegal,
    kOptUnhexNonId,
    kOptTranslit,
    kOptDiscardNonId,
};

int flag_of(int option) {
    switch (option) {
        case kOptDiscardIllegal: return ICV_BEH_DISCARD_ILLEGAL;
        case kOptReplaceInvalid: return ICV_BEH_REPLACE_INVALID;
        case kOptHexIllegal: return ICV_BEH_HEX_ILLEGAL;
        case kOptHexNonId: return ICV_BEH_HEX_NON_ID;
        case kOptUnhexIllegal: return ICV_BEH_UNHEX_ILLEGAL;
        case kOptUnhexNonId: return ICV_BEH_UNHEX_NON_ID;
        case kOptTranslit: return ICV_BEH_TRANSLIT;
        case kOptDiscardNonId: return ICV_BEH_DISCARD_NON_ID;
        default: return 0;
    }
}

// Returns -1 when the tool should go on, else the exit status.
int parse_options(int argc, char** argv, Options& opt) {
    static const option kLongOptions[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"module-dir", required_argument, nullptr, kOptModuleDir},
        {"verbose", no_argument, nullptr, kOptVerbose},
        {"help", no_argument, nullptr, kOptHelp},
        {"version", no_argument, nullptr, kOptVersion},
        {"discard-illegal", no_argument, nullptr, kOptDiscardIllegal},
        {"replace-invalid", no_argument, nullptr, kOptReplaceInvalid},
        {"hex-illegal", no_argument, nullptr, kOptHexIllegal},
        {"hex-non-identical", no_argument, nullptr, kOptHexNonId},
        {"unhex-illegal", no_argument, nullptr, kOptUnhexIllegal},
        {"unhex-non-identical", no_argument, nullptr, kOptUnhexNonId},
        {"translit", no_argument, nullptr, kOptTranslit},
        {"discard-non-identical", no_argument, nullptr, kOptDiscardNonId},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the messages below name the tool, not argv[0]
    int c = 0;
    while ((c = getopt_long(argc, argv, ":f:t:o:lc", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'f': opt.from = optarg; break;
            case 't': opt.to = optarg; break;
            case 'o': opt.output = optarg; break;
            case 'l': opt.list = true; break;
            case 'c': opt.flags |= ICV_BEH_DISCARD_ILLEGAL | ICV_BEH_DISCARD_NON_ID; break;
            case kOptModuleDir: opt.module_dir = optarg; break;
            case kOptVerbose: opt.verbose = true; break;
            case kOptHelp: print_usage(stdout); return kExitOk;
            case kOptVersion: std::printf("icvconv %s\n", ICVCONV_VERSION); return kExitOk;
            case ':': return usage_error("option requires an argument: ", argv[optind - 1]);
            case '?':
                if (optopt != 0) {
                    const char shown[3] = {'-', static_cast<char>(optopt), '\0'};
                    return usage_error("unknown option: ", shown);
                }
                return usage_error("unknown option: ", argv[optind - 1]);
            default: opt.flags |= flag_of(c); break;
        }
    }
    for (int i = optind; i < argc; ++i) opt.inputs.push_back(argv[i]);
    if (opt.inputs.empty()) opt.inputs.push_back("-");
    return -1;
}

int list_conversions(const Options& opt) {
    icv_pair* pairs = nullptr;
    size_t count = 0;
    const int code = icv_list(opt.module_dir, &pairs, &count);
    if (code != ICV_OK) {
        std::fprintf(stderr, "icvconv: %s: %s\n", module_dir_shown(opt), icv_strerror(code));
        return kExitConversion;
    }
    for (size_t i = 0; i < count; ++i) std::printf("%s -> %s\n", pairs[i].from, pairs[i].to);
    icv_free_list(pairs, count);
    return kExitOk;
}

icv_conv* open_conversion(const Options& opt, int& status) {
    status = kExitOk;
    for (const char* name : {opt.from, opt.to}) {
        if (!icv_name_valid(name)) {
            std::fprintf(stderr,
                         "icvconv: invalid encoding name '%s' (letters, digits, '-', '_' and '.' only, "
                         "not starting with '.')\n",
                         name);
            status = kExitUsage;
            return nullptr;
        }
    }
    int code = ICV_OK;
    icv_conv* cv = icv_open(opt.from, opt.to, opt.module_dir, opt.flags, &code);
    if (cv != nullptr) return cv;
    const int saved_errno = errno;
    if (code == ICV_E_NOT_FOUND) {
        std::fprintf(stderr,
                     "icvconv: conversion from %s to %s is not available (no module %s%%%s.so in %s)\n",
                     opt.from, opt.to, opt.from, opt.to, module_dir_shown(opt));
    } else if (code == ICV_E_OPEN) {
        std::fprintf(stderr, "icvconv: %s/%s%%%s.so: %s: %s\n", module_dir_shown(opt), opt.from, opt.to,
                     icv_strerror(code), std::strerror(saved_errno));
    } else {
        std::fprintf(stderr, "icvconv: %s/%s%%%s.so: %s\n", module_dir_shown(opt), opt.from, opt.to,
                     icv_strerror(code));
    }
    status = kExitUsage;
    return nullptr;
}

bool write_all(const Output& out, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = write(out.fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "icvconv: %s: write error: %s\n", out.name.c_str(), std::strerror(errno));
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// One input file, from its first byte to its flush. The conversion state is
// reset at the end of each file, so each file is a text of its own.
int convert_file(icv_conv* cv, const char* path, const Output& out, Totals& totals) {
    const bool is_stdin = std::strcmp(path, "-") == 0;
    const std::string name = is_stdin ? "(standard input)" : path;
    const int fd = is_stdin ? STDIN_FILENO : open(path, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "icvconv: %s: cannot open: %s\n", name.c_str(), std::strerror(errno));
        return kExitConversion;
    }
    static char in_buf[kInputChunk];
    static char out_buf[kOutputChunk];
    size_t held = 0;              // bytes in in_buf: an unfinished character, then what was read
    unsigned long long base = 0;  // file offset of in_buf[0]
    int status = kExitOk;
    bool at_end = false;

    while (status == kExitOk && !at_end) {
        if (held == sizeof in_buf) {
            // A character longer than the whole buffer: no read can finish it.
            std::fprintf(stderr, "icvconv: %s: cannot convert\n", name.c_str());
            status = kExitConversion;
            break;
        }
        // Convert what has arrived, so that output from a slow pipe flows; a
        // character cut by the read waits at the front for its rest.
        for (;;) {
            const ssize_t n = read(fd, in_buf + held, sizeof in_buf - held);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                std::fprintf(stderr, "icvconv: %s: read error: %s\n", name.c_str(), std::strerror(errno));
                status = kExitConversion;
            }
            at_end = n == 0;
            if (n > 0) held += static_cast<size_t>(n);
            break;
        }
        if (status != kExitOk) break;

        char* in = in_buf;
        size_t in_left = held;
        while (in_left > 0) {
            char* op = out_buf;
            size_t out_left = sizeof out_buf;
            const size_t r = icv_iconv(cv, &in, &in_left, &op, &out_left);
            const int err = errno;
            if (!write_all(out, out_buf, sizeof out_buf - out_left)) return kExitConversion;
            if (r != static_cast<size_t>(-1)) {
                totals.non_identical += r;
                continue;
            }
            if (err == E2BIG) continue;
            const unsigned long long offset = base + static_cast<unsigned long long>(in - in_buf);
            if (err == EINVAL && !at_end) break;  // the rest of the character is still to be read
            if (err == EINVAL) {
                std::fprintf(stderr, "icvconv: %s: incomplete character at end of input\n", name.c_str());
            } else if (err == EILSEQ) {
                std::fprintf(stderr, "icvconv: %s: illegal input sequence at byte %llu\n", name.c_str(),
                             offset);
            } else {
                std::fprintf(stderr, "icvconv: %s: cannot convert\n", name.c_str());
            }
            status = kExitConversion;
            break;
        }
        if (status != kExitOk) break;
        // Keep the unfinished character at the front for the next read.
        const size_t consumed = held - in_left;
        std::memmove(in_buf, in, in_left);
        held = in_left;
        base += consumed;
    }

    // Flush what the state still holds, whatever happened before, so that
    // everything the module converted reaches the output.
    for (;;) {
        char* op = out_buf;
        size_t out_left = sizeof out_buf;
        const size_t r = icv_iconv(cv, nullptr, nullptr, &op, &out_left);
        const int err = errno;
        if (!write_all(out, out_buf, sizeof out_buf - out_left)) return kExitConversion;
        if (r != static_cast<size_t>(-1)) break;
        if (err == E2BIG) continue;
        if (status == kExitOk) {
            std::fprintf(stderr, "icvconv: %s: cannot convert\n", name.c_str());
            status = kExitConversion;
        }
        break;
    }
    if (!is_stdin) close(fd);
    return status;
}

int open_output(const Options& opt, Output& out) {
    if (opt.output == nullptr || std::strcmp(opt.output, "-") == 0) return kExitOk;
    out.name = opt.output;
    out.fd = open(opt.output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out.fd < 0) {
        std::fprintf(stderr, "icvconv: %s: cannot open for writing: %s\n", opt.output, std::strerror(errno));
        return kExitConversion;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    const int parsed = parse_options(argc, argv, opt);
    if (parsed >= 0) return parsed;
    if (opt.list) return list_conversions(opt);

    int status = kExitOk;
    icv_conv* cv = open_conversion(opt, status);
    if (cv == nullptr) return status;

    Output out;
    status = open_output(opt, out);
    Totals totals;
    for (size_t i = 0; status == kExitOk && i < opt.inputs.size(); ++i)
        status = convert_file(cv, opt.inputs[i], out, totals);
    icv_close(cv);

    if (out.fd != STDOUT_FILENO && close(out.fd) != 0 && status == kExitOk) {
        std::fprintf(stderr, "icvconv: %s: write error: %s\n", out.name.c_str(), std::strerror(errno));
        status = kExitConversion;
    }
    if (opt.verbose)
        std::fprintf(stderr, "icvconv: %zu %s had no identical target\n", totals.non_identical,
                     totals.non_identical == 1 ? "character" : "characters");
    return status;
}

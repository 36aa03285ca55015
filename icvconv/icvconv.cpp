// icvconv: converts files through an iconv module, in the manner of iconv(1).
//
// Input is read in fixed-size chunks, so memory stays bounded whatever the
// input size; a character cut by a chunk boundary is kept and completed by
// the next read. Output is written after every conversion call, so whatever
// was converted before an error is in the output when the tool exits. That
// loop is fileconv's, shared with the Python package's Dask job; the tool
// gives it the run's buffers and words what it reports.
//
// An output file that is also one of the inputs is written to a temporary
// file beside it and renamed over it when the run ends, or, where its folder
// takes no new file, to a temporary file in $TMPDIR that is copied into it
// at the end. A run that fails leaves such a file as it was.
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fileconv/file_conversion.h"
#include "framework/icv_framework.h"
#include "icvconv/encoding_names.h"

#ifndef ICVCONV_VERSION
#define ICVCONV_VERSION "unknown"
#endif
#ifndef ICVCONV_TRANSLIT_PLUGIN
#error "ICVCONV_TRANSLIT_PLUGIN must name the plug-in path the modules' engine loads"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitConversion = 1;
constexpr int kExitUsage = 2;

// 128 KiB a read: few system calls, and input and output of a chunk stay in
// the processor's second-level cache.
constexpr size_t kInputChunk = size_t{128} << 10;
// Wide enough for the widest output of a chunk of UCS-4 (an escape is 24
// bytes per source byte), so that a call rarely ends in E2BIG.
constexpr size_t kOutputChunk = kInputChunk * 24 + 256;

const char* const kDefaultTo = "JOHAP92";
// The target whose codes for U+3400..U+3D2D the tool decides.
const char* const kJohap92 = "JOHAP92";

// The build-tree binary is given the build tree's module folder; the
// installed one asks the framework for its default (the install location).
#ifdef ICVCONV_MODULE_DIR
const char* const kBuiltInModuleDir = ICVCONV_MODULE_DIR;
#else
const char* const kBuiltInModuleDir = nullptr;
#endif

struct Options {
    const char* from = nullptr;  // null: the locale's character set
    const char* to = kDefaultTo;
    const char* output = nullptr;
    const char* module_dir = kBuiltInModuleDir;
    int flags = 0;
    bool list = false;
    bool verbose = false;
    bool strict = false;
    bool silent = false;
    bool unicode11_hangul = false;
    // The locale's character set when it gave the source, for the message
    // that it cannot be converted.
    std::string locale_codeset;
    std::vector<const char*> inputs;
};

struct Output {
    int fd = STDOUT_FILENO;
    std::string name = "(standard output)";
    std::string temp;    // when set, the file written, which replaces `target` at the end
    std::string target;  // the output file with its links resolved
    int in_place = -1;   // the output file opened for writing, when `temp` is copied into it
};

// The non-identical characters of every character converted in the run.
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
                 "  -f, --from-code=NAME       source encoding (default: the locale's character set,\n"
                 "                             UTF-8 where that is ASCII)\n"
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
                 "      --strict               stop at the first character without an identical target\n"
                 "      --unicode11-hangul     to JOHAP92, read U+3400..U+3D2D as the Hangul syllables\n"
                 "                             of Unicode 1.1 (default: ideographs without a code)\n"
                 "  -s, --silent               no messages about input that cannot be converted\n"
                 "      --module-dir=DIR       load modules from DIR (default %s)\n"
                 "      --verbose              report how many characters had no identical target\n"
                 "      --help                 show this help\n"
                 "      --version              show the version\n"
                 "\n"
                 "NAME may end in //TRANSLIT (as --translit) or //IGNORE (as -c); names match\n"
                 "the module files whatever their case, and -l shows their aliases.\n"
                 "Exit status: 0 converted, 1 input could not be converted, 2 usage error.\n",
                 kDefaultTo, kBuiltInModuleDir != nullptr ? kBuiltInModuleDir : icv_default_module_dir());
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
    kOptStrict,
    kOptUnicode11Hangul,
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

const option kLongOptions[] = {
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
    {"strict", no_argument, nullptr, kOptStrict},
    {"unicode11-hangul", no_argument, nullptr, kOptUnicode11Hangul},
    {"silent", no_argument, nullptr, 's'},
    {nullptr, 0, nullptr, 0},
};

// getopt reports a long option by its value, which means nothing to a user:
// the message is made from the argument as typed.
int long_option_error(const char* arg, bool missing_argument) {
    const std::string typed = arg + 2;
    const std::string name = typed.substr(0, typed.find('='));
    const option* found = nullptr;
    int prefix_matches = 0;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (name == o->name) {
            found = o;
            prefix_matches = 1;
            break;
        }
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
            found = o;
            ++prefix_matches;
        }
    }
    const std::string shown = "'--" + name + "'";
    if (found == nullptr) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string(arg).
        std::string quoted = "'";
        quoted += arg;
        quoted += '\'';
        return usage_error("unrecognized option ", quoted.c_str());
    }
    if (prefix_matches > 1) return usage_error("ambiguous option ", shown.c_str());
    const std::string full = "option '--" + std::string(found->name) + "' ";
    if (missing_argument) return usage_error(full.c_str(), "requires an argument");
    if (found->has_arg == no_argument && typed.find('=') != std::string::npos)
        return usage_error(full.c_str(), "doesn't allow an argument");
    return usage_error("invalid use of option ", shown.c_str());
}

int short_option_error(int letter, bool missing_argument) {
    const char shown[] = {'\'', static_cast<char>(letter), '\'', '\0'};
    return usage_error(missing_argument ? "option requires an argument -- " : "invalid option -- ", shown);
}

// iconv(1) users type behaviours as suffixes of the target name:
// NAME//TRANSLIT, NAME//IGNORE, both, or a bare NAME//. The suffix is cut
// off the argument in place. Returns false for a suffix not known.
bool take_name_suffixes(char* name, int& flags) {
    char* suffix = std::strstr(name, "//");
    if (suffix == nullptr) return true;
    *suffix = '\0';
    for (char* word = suffix + 2; *word != '\0';) {
        const size_t len = std::strcspn(word, "/,");
        if (len == 8 && strncasecmp(word, "TRANSLIT", len) == 0) {
            flags |= ICV_BEH_TRANSLIT;
        } else if (len == 6 && strncasecmp(word, "IGNORE", len) == 0) {
            flags |= ICV_BEH_DISCARD_ILLEGAL | ICV_BEH_DISCARD_NON_ID;
        } else if (len != 0) {
            return false;
        }
        word += len;
        if (*word != '\0') ++word;
    }
    return true;
}

constexpr int kNonIdBehaviours = ICV_BEH_DISCARD_NON_ID | ICV_BEH_HEX_NON_ID | ICV_BEH_TRANSLIT;

// Returns -1 when the tool should go on, else the exit status.
int parse_options(int argc, char** argv, Options& opt) {
    opterr = 0;  // the messages below name the tool, not argv[0]
    int c = 0;
    char* source = nullptr;
    char* target = nullptr;
    while ((c = getopt_long(argc, argv, ":f:t:o:lcs", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'f': source = optarg; break;
            case 't': target = optarg; break;
            case 'o': opt.output = optarg; break;
            case 'l': opt.list = true; break;
            case 'c': opt.flags |= ICV_BEH_DISCARD_ILLEGAL | ICV_BEH_DISCARD_NON_ID; break;
            case kOptModuleDir: opt.module_dir = optarg; break;
            case kOptVerbose: opt.verbose = true; break;
            case kOptStrict: opt.strict = true; break;
            case 's': opt.silent = true; break;
            case kOptUnicode11Hangul: opt.unicode11_hangul = true; break;
            case kOptHelp: print_usage(stdout); return kExitOk;
            case kOptVersion: std::printf("icvconv %s\n", ICVCONV_VERSION); return kExitOk;
            case ':':
            case '?': {
                const char* arg = argv[optind - 1];
                if (std::strncmp(arg, "--", 2) == 0) return long_option_error(arg, c == ':');
                return short_option_error(optopt, c == ':');
            }
            default: opt.flags |= flag_of(c); break;
        }
    }
    // The source's suffixes mean nothing for reading; the target's choose behaviours.
    if (source != nullptr) {
        if (char* cut = std::strstr(source, "//")) *cut = '\0';
        opt.from = icvconv::module_encoding_name(source);
    }
    if (target != nullptr) {
        if (!take_name_suffixes(target, opt.flags))
            return usage_error("unknown suffix in encoding name: ", target + std::strlen(target) + 2);
        opt.to = icvconv::module_encoding_name(target);
    }
    if (opt.strict && (opt.flags & kNonIdBehaviours) != 0)
        return usage_error("--strict stops at characters without an identical target; ",
                           "it does not go with -c, //IGNORE, //TRANSLIT or the non-identical options");
    // The module stops in front of such a character, and says so.
    if (opt.strict) opt.flags |= ICV_BEH_STOP_NON_ID;
    // U+3400..U+3D2D are the ideographs they have been since Unicode 3.0;
    // only a user who asks gets the Hangul codes Unicode 1.1 gave them.
    if (strcasecmp(opt.to, kJohap92) == 0 && !opt.unicode11_hangul) opt.flags |= ICV_BEH_CJK_EXT_A;
    for (int i = optind; i < argc; ++i) opt.inputs.push_back(argv[i]);
    if (opt.inputs.empty()) opt.inputs.push_back("-");
    return -1;
}

bool listed(const icv_pair* pairs, size_t count, const char* name) {
    for (size_t i = 0; i < count; ++i)
        if (strcasecmp(pairs[i].from, name) == 0 || strcasecmp(pairs[i].to, name) == 0) return true;
    return false;
}

// The aliases of the names the conversions use, a line for each name.
void print_aliases(const icv_pair* pairs, size_t count) {
    const char* group = nullptr;  // the name whose aliases the current line shows
    for (const icvconv::EncodingAlias& a : icvconv::kEncodingAliases) {
        if (!listed(pairs, count, a.name)) continue;
        const bool same_group = group != nullptr && std::strcmp(group, a.name) == 0;
        if (!same_group && group != nullptr) std::printf(" = %s\n", group);
        if (group == nullptr) std::printf("\nAliases:\n");
        std::printf(same_group ? ", %s" : "  %s", a.alias);
        group = a.name;
    }
    if (group != nullptr) std::printf(" = %s\n", group);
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
    print_aliases(pairs, count);
    icv_free_list(pairs, count);
    return kExitOk;
}

// A source the user did not name is the locale's: the message says which
// set that is, and how to name another.
icv_conv* no_locale_source(const Options& opt, int& status) {
    std::fprintf(stderr,
                 "icvconv: the locale's character set %s (the default source) has no conversion to %s in %s; "
                 "name the source with -f, e.g. -f UTF-8\n",
                 opt.locale_codeset.c_str(), opt.to, module_dir_shown(opt));
    status = kExitUsage;
    return nullptr;
}

icv_conv* open_conversion(const Options& opt, int& status) {
    status = kExitOk;
    const bool from_locale = !opt.locale_codeset.empty();
    if (from_locale && !icv_name_valid(opt.from)) return no_locale_source(opt, status);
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
    icv_open_report report;
    icv_conv* cv = icv_open_detailed(opt.from, opt.to, opt.module_dir, opt.flags, &report);
    if (cv != nullptr) return cv;
    status = kExitUsage;
    if (report.code == ICV_E_NOT_FOUND && from_locale) return no_locale_source(opt, status);
    if (report.code == ICV_E_NOT_FOUND) {
        std::fprintf(stderr,
                     "icvconv: conversion from %s to %s is not available (no module %s%%%s.so in %s)\n",
                     opt.from, opt.to, opt.from, opt.to, module_dir_shown(opt));
        return nullptr;
    }
    std::fprintf(stderr, "icvconv: %s: %s%s%s\n",
                 report.module[0] != '\0' ? report.module : module_dir_shown(opt), icv_strerror(report.code),
                 report.detail[0] != '\0' ? ": " : "", report.detail);
    return nullptr;
}

// How a file's conversion ended. A file that cannot be read (a directory,
// a device's fault) is reported and the others are converted, as one that
// cannot be opened; input that cannot be converted, or output that cannot
// be written, ends the run.
enum class FileEnd { kConverted, kUnreadable, kStopsTheRun };

// Page-aligned: the kernel copies a read several times faster into a buffer
// that starts where a page of the file does. Left uninitialised, so that a
// short input touches only the pages it uses.
constexpr std::align_val_t kBufferAlignment{4096};

struct AlignedDelete {
    void operator()(char* p) const { ::operator delete[](p, kBufferAlignment); }
};
using Buffer = std::unique_ptr<char[], AlignedDelete>;

Buffer allocate_buffer(size_t size) {
    return Buffer(static_cast<char*>(::operator new[](size, kBufferAlignment)));
}

// The buffers of the run, allocated once and used for every input (and for
// copying a temporary output into place at the end).
struct Buffers {
    Buffer in = allocate_buffer(kInputChunk);
    Buffer out = allocate_buffer(kOutputChunk);
};

struct Run {
    const Options& opt;
    icv_conv* cv;
    const Output& out;
    Totals& totals;
    Buffers& buffers;
};

// Says what in the input stopped the file, in the words of iconv(1); -s
// keeps these to itself.
void report_conversion_stop(const Run& run, const FileReport& report, const std::string& name) {
    switch (report.stop) {
        case FileStop::kIllegal:
            std::fprintf(stderr, "icvconv: %s: illegal input sequence at byte %llu\n", name.c_str(),
                         static_cast<unsigned long long>(report.offset));
            break;
        case FileStop::kNonIdentical:
            // --strict: the module stopped in front of the character.
            std::fprintf(stderr,
                         "icvconv: %s: cannot convert the character at byte %llu: %s has no identical "
                         "character for it\n",
                         name.c_str(), static_cast<unsigned long long>(report.offset), run.opt.to);
            break;
        case FileStop::kIncomplete:
            std::fprintf(stderr, "icvconv: %s: incomplete character at end of input\n", name.c_str());
            break;
        case FileStop::kTooLong:
        case FileStop::kModuleError:
            std::fprintf(stderr, "icvconv: %s: cannot convert\n", name.c_str());
            break;
        case FileStop::kCompleted:
        case FileStop::kReadError:
        case FileStop::kWriteError: break;  // not the input's doing: below
    }
}

// Says what stopped the file; a file that cannot be read or written is
// reported also under -s.
void report_stop(const Run& run, const FileReport& report, const std::string& name) {
    if (!run.opt.silent) report_conversion_stop(run, report, name);
    if (report.stop == FileStop::kReadError)
        std::fprintf(stderr, "icvconv: %s: read error: %s\n", name.c_str(), std::strerror(report.error));
    if (report.write_error != 0)
        std::fprintf(stderr, "icvconv: %s: write error: %s\n", run.out.name.c_str(),
                     std::strerror(report.write_error));
}

// One input file, from its first byte to its flush. The conversion state is
// reset at the end of each file, so each file is a text of its own.
FileEnd convert_input(Run& run, int fd, const std::string& name) {
    const FileBuffers buffers{run.buffers.in.get(), kInputChunk, run.buffers.out.get(), kOutputChunk};
    const FileReport report = convert_file(run.cv, fd, run.out.fd, buffers);
    run.totals.non_identical += report.non_identical;
    report_stop(run, report, name);
    if (report.stop == FileStop::kCompleted) return FileEnd::kConverted;
    if (report.stop == FileStop::kReadError && report.write_error == 0) return FileEnd::kUnreadable;
    return FileEnd::kStopsTheRun;
}

struct FileId {
    dev_t dev;
    ino_t ino;
};

// The files that the inputs name (standard input included), those that exist.
std::vector<FileId> input_ids(const Options& opt) {
    std::vector<FileId> ids;
    for (const char* path : opt.inputs) {
        struct stat info;
        const bool ok =
            std::strcmp(path, "-") == 0 ? fstat(STDIN_FILENO, &info) == 0 : stat(path, &info) == 0;
        if (ok && S_ISREG(info.st_mode)) ids.push_back({info.st_dev, info.st_ino});
    }
    return ids;
}

int cannot_write(const std::string& name) {
    std::fprintf(stderr, "icvconv: %s: cannot open for writing: %s\n", name.c_str(), std::strerror(errno));
    return kExitConversion;
}

// The temporary file of the run, removed when a signal ends it.
const char* volatile g_temp = nullptr;

void remove_temp_and_die(int sig) {
    if (g_temp != nullptr) unlink(g_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Set before the temporary file is made, so that no signal finds it unguarded.
void remove_temp_on_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_temp_and_die);
}

void discard_temp(Output& out) {
    g_temp = nullptr;
    unlink(out.temp.c_str());
}

// A failed run's end when the output stands for an input: the file is left
// untouched, and the user is told so.
int leave_as_it_was(Output& out) {
    if (out.fd >= 0) close(out.fd);
    if (out.in_place >= 0) close(out.in_place);
    discard_temp(out);
    std::fprintf(stderr, "icvconv: %s: left as it was, since the run failed\n", out.name.c_str());
    return kExitConversion;
}

// An output file that is also an input is not truncated: the output goes to
// a temporary file in the same folder (so that the rename cannot cross file
// systems), with the file's owner and permissions, and replaces it at the
// end. Where that folder takes no new file, the file itself is opened for
// writing now (so that a file that cannot be written is known before any
// work) and the output goes to a temporary file in $TMPDIR until the end.
int open_output(const Options& opt, Output& out) {
    if (opt.output == nullptr || std::strcmp(opt.output, "-") == 0) return kExitOk;
    out.name = opt.output;
    struct stat info;
    bool is_input = false;
    if (stat(opt.output, &info) == 0) {
        for (const FileId& id : input_ids(opt))
            is_input = is_input || (id.dev == info.st_dev && id.ino == info.st_ino);
    }
    if (!is_input) {
        out.fd = open(opt.output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        return out.fd < 0 ? cannot_write(out.name) : kExitOk;
    }
    char* real = realpath(opt.output, nullptr);
    if (real == nullptr) return cannot_write(out.name);
    out.target = real;
    std::free(real);
    out.temp = out.target.substr(0, out.target.rfind('/') + 1) + ".icvconv-XXXXXX";
    remove_temp_on_signals();
    out.fd = mkstemp(out.temp.data());
    if (out.fd >= 0) {
        g_temp = out.temp.c_str();
        // Only root can give the file another owner; anyone else keeps their own.
        [[maybe_unused]] const int owner_kept = fchown(out.fd, info.st_uid, info.st_gid);
        fchmod(out.fd, info.st_mode & 07777);
        return kExitOk;
    }
    out.in_place = open(opt.output, O_WRONLY);
    if (out.in_place < 0) {
        out.temp.clear();
        return cannot_write(out.name);
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    out.temp = folder + "/icvconv-XXXXXX";
    out.fd = mkstemp(out.temp.data());
    if (out.fd < 0) {
        std::fprintf(stderr, "icvconv: %s: its folder takes no new file, nor does %s: %s\n", out.name.c_str(),
                     folder.c_str(), std::strerror(errno));
        out.temp.clear();
        return kExitConversion;
    }
    g_temp = out.temp.c_str();
    return kExitOk;
}

// The temporary output copied into the output file itself, which keeps its
// owner, permissions and links. Room for the whole output is asked for
// first, where the file system can promise it, and the file is written over
// rather than emptied first: a full disk then leaves it as it was. A later
// failure may leave it cut short, and the message says where the output is.
int copy_into_place(Output& out, char* buf) {
    const int dest = out.in_place;
    struct stat info;
    if (fstat(out.fd, &info) != 0 || lseek(out.fd, 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "icvconv: %s: read error: %s\n", out.temp.c_str(), std::strerror(errno));
        return leave_as_it_was(out);
    }
    if (fallocate(dest, FALLOC_FL_KEEP_SIZE, 0, info.st_size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        std::fprintf(stderr, "icvconv: %s: write error: %s\n", out.name.c_str(), std::strerror(errno));
        return leave_as_it_was(out);
    }
    bool ok = true;
    while (ok) {
        const ssize_t n = read_some(out.fd, buf, kInputChunk);
        if (n < 0)
            std::fprintf(stderr, "icvconv: %s: read error: %s\n", out.temp.c_str(), std::strerror(errno));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (const int err = write_whole(dest, buf, static_cast<size_t>(n)); err != 0) {
            std::fprintf(stderr, "icvconv: %s: write error: %s\n", out.name.c_str(), std::strerror(err));
            ok = false;
        }
    }
    if (ok && ftruncate(dest, info.st_size) != 0) {
        std::fprintf(stderr, "icvconv: %s: write error: %s\n", out.name.c_str(), std::strerror(errno));
        ok = false;
    }
    if (close(dest) != 0 && ok) {
        std::fprintf(stderr, "icvconv: %s: write error: %s\n", out.name.c_str(), std::strerror(errno));
        ok = false;
    }
    close(out.fd);
    if (!ok) {
        g_temp = nullptr;
        std::fprintf(stderr, "icvconv: %s: the whole output is in %s\n", out.name.c_str(), out.temp.c_str());
        return kExitConversion;
    }
    discard_temp(out);
    return kExitOk;
}

// Ends the output and returns the run's status. A temporary output that
// stands for an input replaces it only when the run converted everything;
// `buf` (kInputChunk bytes) serves to copy it into place.
int close_output(Output& out, int status, char* buf) {
    if (out.fd == STDOUT_FILENO || out.fd < 0) return status;
    const bool replaces = !out.temp.empty();
    if (replaces && status != kExitOk) return leave_as_it_was(out);
    if (replaces && out.in_place >= 0) return copy_into_place(out, buf);
    if (close(out.fd) != 0) {
        std::fprintf(stderr, "icvconv: %s: write error: %s\n", out.name.c_str(), std::strerror(errno));
        out.fd = -1;  // closed all the same
        return replaces ? leave_as_it_was(out) : kExitConversion;
    }
    if (replaces && rename(out.temp.c_str(), out.target.c_str()) != 0) {
        g_temp = nullptr;
        std::fprintf(stderr, "icvconv: %s: cannot replace it: %s (the output is in %s)\n", out.name.c_str(),
                     std::strerror(errno), out.temp.c_str());
        return kExitConversion;
    }
    g_temp = nullptr;
    return status;
}

// Opens an input for reading; a directory is refused here, as a file that
// cannot be opened, rather than by the first read.
int open_input(const char* path) {
    const int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// As iconv(1), the source is by default the character set of the user's
// locale. Names are then matched by the C locale's rules of case, which
// every locale does not share (in a Turkish one "translit" is not
// "TRANSLIT").
void take_locale_source(Options& opt) {
    std::setlocale(LC_ALL, "");
    opt.locale_codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    opt.from = icvconv::locale_source_name(opt.locale_codeset.c_str());
}

// Without its plug-in the module writes "?" where it would transliterate;
// the user who asked for transliteration is told once, where it was looked for.
void note_missing_translit_plugin(const Options& opt) {
    if ((opt.flags & ICV_BEH_TRANSLIT) == 0 || access(ICVCONV_TRANSLIT_PLUGIN, F_OK) == 0) return;
    std::fprintf(stderr,
                 "icvconv: transliteration plug-in not found at %s: characters without an identical "
                 "target are written as \"?\"\n",
                 ICVCONV_TRANSLIT_PLUGIN);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    const int parsed = parse_options(argc, argv, opt);
    if (parsed >= 0) return parsed;
    if (opt.list) return list_conversions(opt);
    if (opt.from == nullptr) take_locale_source(opt);

    int status = kExitOk;
    icv_conv* cv = open_conversion(opt, status);
    if (cv == nullptr) return status;
    note_missing_translit_plugin(opt);

    Output out;
    status = open_output(opt, out);
    Totals totals;
    Buffers buffers;
    Run run{opt, cv, out, totals, buffers};
    for (size_t i = 0; i < opt.inputs.size() && out.fd >= 0; ++i) {
        const char* path = opt.inputs[i];
        const bool is_stdin = std::strcmp(path, "-") == 0;
        const std::string name = is_stdin ? "(standard input)" : path;
        const int fd = is_stdin ? STDIN_FILENO : open_input(path);
        if (fd < 0) {
            // As iconv(1): a file that cannot be read is reported, the others converted.
            std::fprintf(stderr, "icvconv: %s: cannot open: %s\n", name.c_str(), std::strerror(errno));
            status = kExitConversion;
            continue;
        }
        const FileEnd end = convert_input(run, fd, name);
        if (!is_stdin) close(fd);
        if (end != FileEnd::kConverted) status = kExitConversion;
        if (end == FileEnd::kStopsTheRun) break;
    }
    icv_close(cv);

    status = close_output(out, status, buffers.in.get());
    if (opt.verbose)
        std::fprintf(stderr, "icvconv: %zu %s had no identical target\n", totals.non_identical,
                     totals.non_identical == 1 ? "character" : "characters");
    return status;
}

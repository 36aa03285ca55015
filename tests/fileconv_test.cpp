// The chunked file conversion that icvconv and the Dask job share, against
// one module call over the whole input: whatever the chunk size, the output,
// the stop and the count of non-identical characters are those of the one
// call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileconv/file_conversion.h"
#include "framework/icv_framework.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// icv_open takes a directory and looks for the module file itself, so only the parent of the built
// module's path is kept.
const std::string kModuleDir = fs::path(ICV_TEST_MODULE_PATH).parent_path().string();

// Owns one open conversion. cv is null when the open failed, and the destructor then skips
// icv_close, which would set errno to EBADF. Copying is deleted because two owners would close the
// same handle twice.
struct Conv {
    icv_conv* cv;
    Conv(const char* from, const char* to, int flags)
        : cv(icv_open(from, to, kModuleDir.c_str(), flags, nullptr)) {}
    ~Conv() {
        if (cv != nullptr) icv_close(cv);
    }
    Conv(const Conv&) = delete;
    Conv& operator=(const Conv&) = delete;
};

// What one call over the whole input and a flush make of it.
struct Reference {
    std::string out;
    size_t consumed;
    int err;  // 0 when the call converted everything
    uint64_t non_identical;
};

// Gives the expected result for the chunked runs. It opens a conversion of its own, so no state is
// shared with the one under test, and it needs from and to to name a module that opens, since cv
// is used unchecked.
Reference convert_at_once(const char* from, const char* to, int flags, const std::string& in) {
    const Conv conv(from, to, flags);
    // Room for 32 output bytes per input byte, so that the one call is not stopped by a full
    // buffer. The extra 64 leave space for the flush even when the input is empty.
    std::vector<char> out(in.size() * 32 + 64);
    char* ip = const_cast<char*>(in.data());
    size_t in_left = in.size();
    char* op = out.data();
    size_t out_left = out.size();
    const size_t r = icv_iconv(conv.cv, &ip, &in_left, &op, &out_left);
    // errno is saved at once, before the control call and the flush can change it.
    const int err = r == static_cast<size_t>(-1) ? errno : 0;
    int count = 0;
    // A failed call returns -1 in place of the count, so the count up to the stop is asked for
    // separately, before the flush makes another call on the conversion.
    if (err != 0) icv_iconvctl(conv.cv, ICV_CTL_GET_NON_ID_COUNT, &count);
    // The flush writes at op, right behind the converted text, so whatever the module held back
    // becomes part of the expected output.
    icv_iconv(conv.cv, nullptr, nullptr, &op, &out_left);
    // Both calls advanced op, so the range up to it covers text and flush. For kSurrogateAt8, 8 of
    // the 16 bytes are left at the stop, which makes consumed 8.
    return {std::string(out.data(), op), in.size() - in_left, err,
            err == 0 ? r : static_cast<uint64_t>(count)};
}

struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) {
        // mkstemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/icv_fileconv_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // content is on disk before a test opens the path.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string content() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Nine characters, 36 bytes in UCS-4BE. The mix gives both one-byte and two-byte codes in JOHAP92.
const std::string kHangul = icvtest::ucs4be(U"\uAC00\uD55C\uAE00 A\u6F22\u2605z\n");
// é and U+10000 have no JOHAP92 code.
const std::string kNonIdentical = icvtest::ucs4be(U"caf\u00E9 \U00010000\uD55C \u00E9\u00E9x\U00010000\n");
// A surrogate, the third character: byte 8.
const std::string kSurrogateAt8 = icvtest::ucs4be({0x41, 0xAC00, 0xD800, 0x42});

// Six characters, 24 bytes, which the case reads in three chunks of 8, so the unfinished escape is
// itself spread over several reads.
const std::string kCutEscape = icvtest::ucs4be(U"xNI--4");

std::string johap92_of(const std::string& ucs4) {
    return convert_at_once("UCS-4BE", "JOHAP92", 0, ucs4).out;
}

// A directory can be opened for reading, but read then fails with EISDIR.
enum class Source { kFile, kDirectory };
// kFull stands for /dev/full, which opens normally and refuses writes with ENOSPC.
enum class Sink { kFile, kFull };

// One run of convert_file: the input, the sizes of its two buffers, and the report expected. A
// failed write shows in both error and write_error, a failed read or module call in error alone.
struct Case {
    const char* name;
    const char* from;
    const char* to;
    int flags;
    std::string input;
    size_t in_size;
    size_t out_size;
    Source source;
    Sink sink;
    FileStop stop;
    uint64_t offset;
    uint64_t non_identical;
    int error;        // the stop's errno
    int write_error;  // errno of a failed write
};

// The buffer sizes pick the path taken. For the surrogate at byte 8, chunks of 8 put it at the
// start of the second chunk, 64 takes the whole input at once, and 10 splits it after two bytes;
// the offset stays 8. An output of 3 bytes cannot hold a UCS-4 character, so nothing is consumed,
// while 4 bytes let each call move on by one.
std::vector<Case> cases() {
    const std::string johap = johap92_of(kHangul);
    return {
        // 6-byte chunks cut every other UCS-4 character in two.
        {"chunk cuts a four-byte character", "UCS-4BE", "JOHAP92", 0, kHangul, 6, 64, Source::kFile,
         Sink::kFile, FileStop::kCompleted, kHangul.size(), 0, 0, 0},
        {"chunk cuts a two-byte code", "JOHAP92", "UCS-4BE", 0, johap, 3, 64, Source::kFile, Sink::kFile,
         FileStop::kCompleted, johap.size(), 0, 0, 0},
        // The output of a call holds one character: every call ends in E2BIG.
        {"output room for one character a call", "JOHAP92", "UCS-4BE", 0, johap, 16, 4, Source::kFile,
         Sink::kFile, FileStop::kCompleted, johap.size(), 0, 0, 0},
        {"output room for no character", "JOHAP92", "UCS-4BE", 0, johap, 16, 3, Source::kFile, Sink::kFile,
         FileStop::kModuleError, 0, 0, E2BIG, 0},
        // The module holds a cut escape until the flush.
        {"escape cut by the end of the input", "UCS-4BE", "JOHAP92", ICV_BEH_UNHEX_NON_ID, kCutEscape, 8, 64,
         Source::kFile, Sink::kFile, FileStop::kCompleted, kCutEscape.size(), 0, 0, 0},
        {"illegal input at the start of a chunk", "UCS-4BE", "JOHAP92", 0, kSurrogateAt8, 8, 64,
         Source::kFile, Sink::kFile, FileStop::kIllegal, 8, 0, 0, 0},
        {"illegal input inside a chunk", "UCS-4BE", "JOHAP92", 0, kSurrogateAt8, 64, 64, Source::kFile,
         Sink::kFile, FileStop::kIllegal, 8, 0, 0, 0},
        {"illegal input cut by a chunk", "UCS-4BE", "JOHAP92", 0, kSurrogateAt8, 10, 64, Source::kFile,
         Sink::kFile, FileStop::kIllegal, 8, 0, 0, 0},
        {"input ends inside a character", "UCS-4BE", "JOHAP92", 0, kHangul + std::string("\0\0", 2), 8, 64,
         Source::kFile, Sink::kFile, FileStop::kIncomplete, kHangul.size(), 0, 0, 0},
        {"character longer than the input buffer", "UCS-4BE", "JOHAP92", 0, kHangul, 3, 64, Source::kFile,
         Sink::kFile, FileStop::kTooLong, 0, 0, 0, 0},
        {"non-identical characters over many chunks", "UCS-4BE", "JOHAP92", 0, kNonIdentical, 10, 64,
         Source::kFile, Sink::kFile, FileStop::kCompleted, kNonIdentical.size(), 5, 0, 0},
        {"non-identical characters discarded", "UCS-4BE", "JOHAP92", ICV_BEH_DISCARD_NON_ID, kNonIdentical,
         12, 64, Source::kFile, Sink::kFile, FileStop::kCompleted, kNonIdentical.size(), 5, 0, 0},
        // é is the fourth character: the module stops in front of it.
        {"stop at a non-identical character", "UCS-4BE", "JOHAP92", ICV_BEH_STOP_NON_ID, kNonIdentical, 6, 64,
         Source::kFile, Sink::kFile, FileStop::kNonIdentical, 12, 0, 0, 0},
        {"input that cannot be read", "UCS-4BE", "JOHAP92", 0, "", 64, 64, Source::kDirectory, Sink::kFile,
         FileStop::kReadError, 0, 0, EISDIR, 0},
        {"output that cannot be written", "UCS-4BE", "JOHAP92", 0, kHangul, 8, 64, Source::kFile, Sink::kFull,
         FileStop::kWriteError, 8, 0, ENOSPC, ENOSPC},
    };
}

TEST(FileConversion, ChunkedAsOneCall) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Conv conv(c.from, c.to, c.flags);
        ASSERT_NE(conv.cv, nullptr);
        const TempFile input(c.input);
        const TempFile output("");
        std::vector<char> in(c.in_size);
        std::vector<char> out(c.out_size);
        const FileBuffers buffers{in.data(), in.size(), out.data(), out.size()};
        const Reference want = convert_at_once(c.from, c.to, c.flags, c.input);
        // Twice on one conversion: the first leaves its state as after open.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const int in_fd = open(c.source == Source::kDirectory ? "/tmp" : input.path.c_str(), O_RDONLY);
            // O_TRUNC empties the file for the second round, so leftovers of the first cannot make
            // it pass.
            const int out_fd =
                open(c.sink == Sink::kFull ? "/dev/full" : output.path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(in_fd, 0);
            ASSERT_GE(out_fd, 0);
            const FileReport report = convert_file(conv.cv, in_fd, out_fd, buffers);
            close(in_fd);
            close(out_fd);
            EXPECT_EQ(report.stop, c.stop);
            EXPECT_EQ(report.offset, c.offset);
            EXPECT_EQ(report.error, c.error);
            EXPECT_EQ(report.write_error, c.write_error);
            EXPECT_EQ(report.non_identical, c.non_identical);
            const std::string written = output.content();
            EXPECT_EQ(report.bytes_out, written.size());
            // The reference knows nothing of failing reads and writes, so these cases end here.
            // The temporary file must still be empty.
            if (c.sink == Sink::kFull || c.source == Source::kDirectory) {
                EXPECT_EQ(written, "");
                continue;
            }
            // Where the loop went on, so did the one call, and both wrote the same.
            EXPECT_EQ(report.bytes_in,
                      report.stop == FileStop::kTooLong || report.stop == FileStop::kModuleError
                          ? 0
                          : want.consumed);
            // These two stops come from buffers too small for one character. The single call has
            // room for everything, so its output is no measure for them.
            if (report.stop == FileStop::kTooLong || report.stop == FileStop::kModuleError) continue;
            EXPECT_EQ(written, want.out);
            EXPECT_EQ(report.non_identical, want.non_identical);
        }
    }
}

}  // namespace

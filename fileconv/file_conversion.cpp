#include "fileconv/file_conversion.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

int write_whole(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

ssize_t read_some(int fd, char* into, size_t room) {
    for (;;) {
        const ssize_t n = read(fd, into, room);
        if (n >= 0 || errno != EINTR) return n;
    }
}

namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);

// What the module reports of its last call: what ended it, and its count of
// characters without an identical target, which a failed call returns
// nothing of.
int stop_reason(icv_conv* cv) {
    int reason = ICV_STOP_COMPLETED;
    return icv_iconvctl(cv, ICV_CTL_GET_STOP_REASON, &reason) == 0 ? reason : ICV_STOP_COMPLETED;
}

uint64_t failed_call_count(icv_conv* cv) {
    int count = 0;
    return icv_iconvctl(cv, ICV_CTL_GET_NON_ID_COUNT, &count) == 0 && count > 0 ? static_cast<uint64_t>(count)
                                                                                : 0;
}

// Writes out[0, used) and counts it; false when the write failed, which the
// report then holds.
bool emit(int out_fd, const FileBuffers& buffers, size_t used, FileReport& report) {
    const int err = write_whole(out_fd, buffers.out, used);
    if (err == 0) {
        report.bytes_out += used;
        return true;
    }
    report.write_error = err;
    if (report.stop == FileStop::kCompleted) {
        report.stop = FileStop::kWriteError;
        report.error = err;
    }
    return false;
}

// Why a call that is not to be repeated failed (E2BIG, and EINVAL before the
// end of the input, are).
FileStop stop_of(icv_conv* cv, int err) {
    if (err == EINVAL) return FileStop::kIncomplete;
    if (err != EILSEQ) return FileStop::kModuleError;
    return stop_reason(cv) == ICV_STOP_NON_IDENTICAL ? FileStop::kNonIdentical : FileStop::kIllegal;
}

// Writes out what the state still holds. A flush that fails is the stop
// only when nothing stopped the file before.
void flush(icv_conv* cv, int out_fd, const FileBuffers& buffers, FileReport& report) {
    for (;;) {
        char* op = buffers.out;
        size_t out_left = buffers.out_size;
        const size_t r = icv_iconv(cv, nullptr, nullptr, &op, &out_left);
        const int err = errno;
        const size_t used = buffers.out_size - out_left;
        if (!emit(out_fd, buffers, used, report)) {
            icv_iconv(cv, nullptr, nullptr, nullptr, nullptr);
            return;
        }
        if (r != kFailed) return;
        // A buffer too small for anything the state holds would never empty it.
        if (err == E2BIG && used > 0) continue;
        if (report.stop == FileStop::kCompleted) {
            report.stop = FileStop::kModuleError;
            report.error = err;
            report.offset = report.bytes_in;
        }
        icv_iconv(cv, nullptr, nullptr, nullptr, nullptr);
        return;
    }
}

}  // namespace

FileReport convert_file(icv_conv* cv, int in_fd, int out_fd, const FileBuffers& buffers) {
    FileReport report;
    size_t held = 0;  // bytes in buffers.in: an unfinished character, then what was read
    bool at_end = false;
    while (report.stop == FileStop::kCompleted && !at_end) {
        if (held == buffers.in_size) {
            report.stop = FileStop::kTooLong;
            report.offset = report.bytes_in;
            break;
        }
        const ssize_t n = read_some(in_fd, buffers.in + held, buffers.in_size - held);
        if (n < 0) {
            report.stop = FileStop::kReadError;
            report.error = errno;
            report.offset = report.bytes_in;
            break;
        }
        at_end = n == 0;
        held += static_cast<size_t>(n);

        char* in = buffers.in;
        size_t in_left = held;
        while (in_left > 0) {
            char* op = buffers.out;
            size_t out_left = buffers.out_size;
            const size_t before = in_left;
            const size_t r = icv_iconv(cv, &in, &in_left, &op, &out_left);
            const int err = errno;
            const size_t used = buffers.out_size - out_left;
            if (!emit(out_fd, buffers, used, report)) {
                report.bytes_in += held - in_left;
                report.offset = report.bytes_in;
                icv_iconv(cv, nullptr, nullptr, nullptr, nullptr);
                return report;
            }
            if (r != kFailed) {
                report.non_identical += r;
                continue;
            }
            report.non_identical += failed_call_count(cv);
            if (err == E2BIG && (used > 0 || in_left < before)) continue;
            if (err == EINVAL && !at_end) break;  // the rest of the character is still to be read
            report.stop = stop_of(cv, err);
            if (report.stop == FileStop::kModuleError) report.error = err;
            break;
        }
        // Keep the unfinished character at the front for the next read.
        report.bytes_in += held - in_left;
        report.offset = report.bytes_in;
        std::memmove(buffers.in, in, in_left);
        held = in_left;
    }
    flush(cv, out_fd, buffers, report);
    return report;
}

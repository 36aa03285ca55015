#include "python/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace icv_py {

namespace {

// The permission bits an output takes from its input: set-user-ID and the
// like are not carried over, as cp without -p.
constexpr mode_t kModeBits = 0777;
// What the part is created with before it takes the input's bits.
constexpr mode_t kCreateMode = 0666;

WholeFileOutcome read_failed(int err) {
    return {FileStop::kReadError, 0, err};
}

WholeFileOutcome write_failed(int err) {
    return {FileStop::kWriteError, 0, err};
}

bool failed(const WholeFileOutcome& outcome) {
    return outcome.stop == FileStop::kReadError || outcome.stop == FileStop::kWriteError;
}

// The part, created anew and never opened through a link. One that is there
// already is the run's own (its name holds the run's random id), left by an
// earlier attempt at the same batch on a worker that died: it is replaced.
// -1 with errno when it cannot be.
int create_part(const char* part) {
    constexpr int kCreate = O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC;
    const int fd = open(part, kCreate, kCreateMode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (unlink(part) != 0) return -1;
    return open(part, kCreate, kCreateMode);
}

// Converts in_fd into out_fd and gives out_fd the input's mode and times,
// looked at once it is read, as `cp --preserve` does.
WholeFileOutcome fill_part(icv_conv* cv, int in_fd, int out_fd, const FileBuffers& buffers) {
    const FileReport report = convert_file(cv, in_fd, out_fd, buffers);
    if (report.write_error != 0) return write_failed(report.write_error);
    if (report.stop == FileStop::kReadError) return read_failed(report.error);
    struct stat info;
    if (fstat(in_fd, &info) != 0) return read_failed(errno);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (fchmod(out_fd, info.st_mode & kModeBits) != 0) return write_failed(errno);
    if (futimens(out_fd, times) != 0) return write_failed(errno);
    return {report.stop, report.offset, report.error};
}

}  // namespace

WholeFileOutcome convert_whole_file(icv_conv* cv, const WholeFile& file, const FileBuffers& buffers) {
    const int in_fd = open(file.src, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return read_failed(errno);
    const int out_fd = create_part(file.part);
    if (out_fd < 0) {
        const int err = errno;
        close(in_fd);
        return write_failed(err);
    }
    WholeFileOutcome outcome = fill_part(cv, in_fd, out_fd, buffers);
    close(in_fd);
    if (close(out_fd) != 0 && !failed(outcome)) outcome = write_failed(errno);
    if (!failed(outcome) && std::rename(file.part, file.dst) != 0) outcome = write_failed(errno);
    if (failed(outcome)) unlink(file.part);
    return outcome;
}

}  // namespace icv_py

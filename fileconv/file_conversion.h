// One file through an open conversion, chunk by chunk: the loop that icvconv
// runs for each input and the Python extension for each file of the Dask job.
//
// Input is read into the caller's buffer one read at a time, so that output
// from a slow pipe flows and memory stays bounded; a character cut by a read
// waits at the front of the buffer for its rest. Output is written after
// every module call, so that whatever was converted before a stop is in the
// output. The state is flushed at the end of the file (after a stop too), so
// each file is a text of its own. The loop allocates nothing: the buffers are
// the caller's, allocated once for a run.
#ifndef ICV_FILE_CONVERSION_H
#define ICV_FILE_CONVERSION_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "framework/icv_framework.h"

// What ended the conversion of a file.
enum class FileStop {
    kCompleted,     // every byte converted and flushed
    kIllegal,       // illegal input at `offset`
    kNonIdentical,  // a character without an identical target at `offset` (ICV_BEH_STOP_NON_ID)
    kIncomplete,    // the input ends inside a character, which starts at `offset`
    kTooLong,       // a character longer than the input buffer: no read can finish it
    kModuleError,   // the module failed otherwise (`error` is its errno), or its flush did
    kReadError,     // reading the input failed with `error`; what was read is converted and flushed
    kWriteError,    // writing the output failed with `error`; the state is reset, not flushed
};

// The caller's buffers: input chunks of in_size bytes, output calls into
// out_size bytes. An output buffer smaller than a chunk's output only costs
// more module calls; one too small for any character's output is a module
// error (E2BIG), not a loop without end. Page-aligned buffers are read into
// fastest.
struct FileBuffers {
    char* in;
    size_t in_size;
    char* out;
    size_t out_size;
};

struct FileReport {
    uint64_t bytes_in = 0;       // input bytes the module consumed
    uint64_t bytes_out = 0;      // output bytes written
    uint64_t non_identical = 0;  // characters converted without an identical target
    FileStop stop = FileStop::kCompleted;
    uint64_t offset = 0;  // input offset of the stop (bytes_in, for a stop at no character)
    int error = 0;        // errno of a read, write or module error that is the stop
    int write_error = 0;  // errno of a failed write: the stop's, or one in the flush after another stop
};

// Writes all `len` bytes, retrying where a signal cut a write short: 0, or
// the errno of the write that failed.
int write_whole(int fd, const char* data, size_t len);

// One read of what has arrived, retried where a signal came first: -1 with
// errno on failure.
ssize_t read_some(int fd, char* into, size_t room);

// Converts everything `in_fd` gives into `out_fd` through `cv`, which is
// left in its initial state.
FileReport convert_file(icv_conv* cv, int in_fd, int out_fd, const FileBuffers& buffers);

#endif

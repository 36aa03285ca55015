// One input file into a new output file beside its final name, with the
// input's permission bits and times, renamed into place when it is done: the
// Dask job's step for each file, run without the interpreter lock.
#ifndef ICV_PY_WHOLE_FILE_H
#define ICV_PY_WHOLE_FILE_H

#include <cstdint>

#include "fileconv/file_conversion.h"

namespace icv_py {

struct WholeFile {
    const char* src;
    const char* dst;
    const char* part;  // the temporary name beside dst, created anew
};

// How a file ended: a stop of the file loop with its offset, or kReadError
// (src could not be opened, read or looked at) or kWriteError (part could
// not be created, written, given its mode and times, or renamed), with the
// errno as `error`.
struct WholeFileOutcome {
    FileStop stop = FileStop::kCompleted;
    uint64_t offset = 0;
    int error = 0;
};

// Converts file.src through `cv` (left as after open) into file.part, which
// must not exist yet, and renames it to file.dst; the part is removed unless
// it was renamed. Input that cannot be converted keeps what came before it,
// as icvconv's output does.
WholeFileOutcome convert_whole_file(icv_conv* cv, const WholeFile& file, const FileBuffers& buffers);

}  // namespace icv_py

#endif

// Runs a test program with ICV_KERNEL naming one kernel set, so that the
// suite covers the kernels a processor runs but does not choose by itself:
//   kernel_runner SET PROGRAM [ARGS...]
// Exits 77 (a skip for CTest) when this processor does not run SET, since
// the run would then only repeat one of a lower set.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "modules/kernel_dispatch.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s reference|sse2|avx2|avx512 PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::optional<kernel_limit> limit = kernel_limit_named(argv[1]);
    if (!limit) {
        std::fprintf(stderr, "%s: unknown kernel set \"%s\"\n", argv[0], argv[1]);
        return 2;
    }
    if (!processor_runs(limit->isa)) {
        std::printf("this processor does not run %s kernels: skipped\n", argv[1]);
        return 77;
    }
    if (setenv("ICV_KERNEL", argv[1], 1) != 0) {
        std::perror("setenv");
        return 2;
    }
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
}

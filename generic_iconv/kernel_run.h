// What a run kernel returns: how far its run went and, as far as the kernel
// can tell, what comes after it. Every kernel of the modules returns it, and
// so does a module's fast run (module_binding.h) after it has moved the
// caller's positions past the run.
#ifndef ICV_KERNEL_RUN_H
#define ICV_KERNEL_RUN_H

#include <cstddef>

namespace icv {

// What a kernel's run leaves next. One that can tell saves a call entering
// the general step only to find that the call ends there.
enum class RunEnd : unsigned char {
    step,        // the general step decides what comes next
    no_room,     // the next character converts, but its bytes do not fit the room left (E2BIG)
    incomplete,  // less than a character is left outside string mode (EINVAL)
};

struct KernelRun {
    size_t in_bytes = 0;   // input bytes read
    size_t out_bytes = 0;  // output bytes written
    RunEnd end = RunEnd::step;
    bool operator==(const KernelRun&) const = default;
};

// Moves the caller's four positions past `run`.
inline void advance_past(const KernelRun& run, char** inbuf, size_t* inbytesleft, char** outbuf,
                         size_t* outbytesleft) {
    *inbuf += run.in_bytes;
    *inbytesleft -= run.in_bytes;
    *outbuf += run.out_bytes;
    *outbytesleft -= run.out_bytes;
}

}  // namespace icv

#endif

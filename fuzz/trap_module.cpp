// Laid in the fuzzed module directory under names the framework must refuse:
// loading it is the fault, so it ends the process as it is loaded.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void refuse_to_be_loaded() {
    std::fputs("the framework loaded a module by a name it must refuse\n", stderr);
    std::abort();
}

}  // namespace

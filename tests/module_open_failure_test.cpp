// The module's open when an allocation fails. This executable's malloc,
// calloc, free, dlopen and dlclose (support/failing_alloc.h) are exported, and
// the loaded module binds to them: they fail the Nth allocation, remember what
// is still allocated, and count the plug-in's loads and unloads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

#include "generic_iconv/iconv_common_impl.h"
#include "support/failing_alloc.h"
#include "support/test_support.h"

namespace {

using icvtest::arm;
using icvtest::disarm;
using icvtest::g_probe;

// One open with the Nth allocation failing; what it left behind.
struct OpenOutcome {
    void* cd;
    int error;
    long allocations;
    size_t live;
    long loads, unloads;
};

OpenOutcome open_failing_at(const icvtest::Module& m, bool with_attr, long fail_at) {
    arm(fail_at);
    errno = 0;
    void* cd = with_attr ? m.open_attr(BEH_DISCARD_NON_ID, nullptr) : m.open();
    const int error = errno;
    disarm();
    return {cd, error, g_probe.calls, g_probe.live_count, g_probe.loads, g_probe.unloads};
}

// Fails the first, second, ... allocation of an open until one succeeds.
void check_open_failures(bool with_attr) {
    icvtest::Module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();

    // The probe must reach the module, or every check below would pass unseen.
    const OpenOutcome good = open_failing_at(m, with_attr, 0);
    ASSERT_NE(good.cd, ICV_INVALID_HANDLE);
    EXPECT_GE(good.allocations, 2) << "the state and the source's private data";
    EXPECT_EQ(good.loads, 1) << "the plug-in loaded once";
    EXPECT_EQ(good.live, static_cast<size_t>(good.allocations));
    arm(0);
    m.close(good.cd);
    disarm();
    EXPECT_EQ(g_probe.unloads, 0) << "the plug-in stays for the process";
    EXPECT_EQ(g_probe.live_count, 0u);

    long failures = 0;
    for (long n = 1; n <= good.allocations; ++n) {
        const OpenOutcome o = open_failing_at(m, with_attr, n);
        ASSERT_EQ(o.cd, ICV_INVALID_HANDLE) << "allocation " << n << " failed";
        ++failures;
        EXPECT_EQ(o.error, ENOMEM) << "allocation " << n;
        EXPECT_EQ(o.live, 0u) << "allocation " << n << ": something stays allocated";
        // Once resident, the plug-in is taken with no call to the loader,
        // so a failed open has nothing of the loader's to give back.
        EXPECT_EQ(o.loads, 0) << "allocation " << n;
        EXPECT_EQ(o.unloads, 0) << "allocation " << n;
    }
    EXPECT_GE(failures, 2);
}

TEST(ModuleOpenFailure, Open) {
    icvtest::with_plugin(ICVTEST_TRANSLIT_STUB, [] { check_open_failures(false); });
}

TEST(ModuleOpenFailure, OpenAttr) {
    icvtest::with_plugin(ICVTEST_TRANSLIT_STUB, [] { check_open_failures(true); });
}

}  // namespace

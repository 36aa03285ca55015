// Every allocation of an open failing in turn: the module linked into this
// executable (_icv_open, _icv_open_attr, _icv_iconvstr) and the framework's
// open by names, which loads the module of the build tree.
//
// This executable's malloc, calloc and free (support/failing_alloc.h) are
// exported, so the framework, the module it loads and the C++ runtime all
// allocate through them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "encodings/UCS-4.h"
#include "framework/icv_framework.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/failing_alloc.h"

namespace {

using icvtest::arm;
using icvtest::disarm;
using icvtest::g_probe;
using icvtest::rearm_for_release;

// What one armed operation left: the allocation failed, and what stays live.
struct Failure {
    long n;
    const char* kind;
    size_t size;
};

void print_sites(const char* what, const std::vector<Failure>& failed) {
    for (const Failure& f : failed)
        std::printf("%s: allocation %ld failed: %s of %zu bytes\n", what, f.n, f.kind, f.size);
}

// Fails allocation 1, 2, ... of `open` until it succeeds; `check_failed`
// judges each failing open. Returns the allocations failed on the way.
template <class Open, class Close, class CheckFailed>
std::vector<Failure> fail_each(Open open, Close close, CheckFailed check_failed, size_t live_after_open) {
    std::vector<Failure> failed;
    for (long n = 1; n < 64; ++n) {
        arm(n);
        errno = 0;
        void* result = open();
        const int error = errno;
        disarm();
        if (g_probe.calls < n) {  // no allocation left to fail: the open went through
            EXPECT_EQ(g_probe.live_count, live_after_open) << "what a successful open keeps";
            rearm_for_release();
            close(result);
            disarm();
            EXPECT_EQ(g_probe.live_count, 0u) << "close releases what open allocated";
            return failed;
        }
        failed.push_back({n, g_probe.failed_kind, g_probe.failed_size});
        check_failed(n, result, error);
        EXPECT_FALSE(g_probe.live_overflow);
        EXPECT_EQ(g_probe.live_count, 0u) << "allocation " << n << " failed: something stays allocated";
    }
    ADD_FAILURE() << "the open never succeeded";
    return failed;
}

TEST(AllocFailOpen, ModuleOpenAndOpenAttr) {
    for (const bool with_attr : {false, true}) {
        const auto open = [&] { return with_attr ? _icv_open_attr(BEH_HEX_NON_ID, nullptr) : _icv_open(); };
        const auto failed = fail_each(
            open, [](void* cd) { _icv_close(cd); },
            [](long n, void* cd, int error) {
                EXPECT_EQ(cd, ICV_INVALID_HANDLE) << "allocation " << n;
                EXPECT_EQ(error, ENOMEM) << "allocation " << n;
            },
            2);  // the state and the private data
        print_sites(with_attr ? "_icv_open_attr" : "_icv_open", failed);
        // The state, then the source encoding's private data; nothing else.
        ASSERT_EQ(failed.size(), 2u);
        EXPECT_STREQ(failed[0].kind, "calloc");
        EXPECT_EQ(failed[0].size, ICV_STATE_BLOCK_SIZE);
        EXPECT_STREQ(failed[1].kind, "malloc");
        EXPECT_EQ(failed[1].size, sizeof(unicode_udata));
    }
}

TEST(AllocFailOpen, StringConversionReportsEnomemAndKeepsLengths) {
    char in[] = {0, 0, 0, 'A', 0, 0, 0, 'B'};
    char out[8] = {};
    size_t in_len = sizeof in, out_len = sizeof out;
    size_t result = 0;
    // _icv_iconvstr closes its own state, so "open" here is the whole call.
    const auto failed = fail_each(
        [&]() -> void* {
            in_len = sizeof in;
            out_len = sizeof out;
            result = _icv_iconvstr(in, &in_len, out, &out_len, 0);
            return nullptr;
        },
        [](void*) {},
        [&](long n, void*, int error) {
            EXPECT_EQ(result, static_cast<size_t>(-1)) << "allocation " << n;
            EXPECT_EQ(error, ENOMEM) << "allocation " << n;
            EXPECT_EQ(in_len, sizeof in) << "allocation " << n;
            EXPECT_EQ(out_len, sizeof out) << "allocation " << n;
        },
        0);
    print_sites("_icv_iconvstr", failed);
    EXPECT_EQ(failed.size(), 2u);
}

// A reset or a flush makes the private data afresh in place, allocating nothing.
TEST(AllocFailOpen, ResetAndFlushAllocateNothing) {
    void* cd = _icv_open_attr(BEH_UNHEX_ILLEGAL, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    char in[] = {0, 0, 0, 'I', 0, 0, 0, 'L'};
    char out[16];
    char* ip = in;
    char* op = out;
    size_t in_left = sizeof in, out_left = sizeof out;
    arm(0);
    const size_t converted = _icv_iconv(cd, &ip, &in_left, &op, &out_left);
    const size_t flushed = _icv_iconv(cd, nullptr, nullptr, &op, &out_left);
    const size_t reset = _icv_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    disarm();
    EXPECT_EQ(converted, 0u);
    EXPECT_EQ(flushed, 0u);
    EXPECT_EQ(reset, 0u);
    EXPECT_EQ(std::string(out, sizeof out - out_left), "IL");
    EXPECT_EQ(g_probe.calls, 0);
    _icv_close(cd);
}

TEST(AllocFailOpen, FrameworkOpenByNames) {
    // Load the module once unarmed, so that the loader's first-use memory is
    // not mistaken for the framework's.
    int code = -1;
    icv_conv* warm = icv_open("UCS-4BE", "JOHAP92", ICV_BUILD_MODULE_DIR, 0, &code);
    ASSERT_NE(warm, nullptr) << icv_strerror(code);
    icv_close(warm);

    std::vector<Failure> failed;
    bool opened = false;
    for (long n = 1; n < 64 && !opened; ++n) {
        arm(n);
        errno = 0;
        code = -1;
        icv_conv* cv = icv_open("UCS-4BE", "JOHAP92", ICV_BUILD_MODULE_DIR, BEH_TRANSLIT, &code);
        const int error = errno;
        disarm();
        if (g_probe.calls < n) {
            ASSERT_NE(cv, nullptr);
            EXPECT_EQ(code, ICV_OK);
            rearm_for_release();
            icv_close(cv);
            disarm();
            EXPECT_EQ(g_probe.live_count, 0u) << "close releases what open allocated";
            opened = true;
            break;
        }
        failed.push_back({n, g_probe.failed_kind, g_probe.failed_size});
        EXPECT_EQ(cv, nullptr) << "allocation " << n;
        EXPECT_TRUE(code == ICV_E_NO_MEMORY || (code == ICV_E_OPEN && error == ENOMEM))
            << "allocation " << n << ": " << icv_strerror(code) << ", errno " << error;
        EXPECT_EQ(g_probe.live_count, 0u) << "allocation " << n << " failed: something stays allocated";
    }
    EXPECT_TRUE(opened);
    print_sites("icv_open", failed);
    // The framework's record, its path, and the module's state and private data.
    EXPECT_GE(failed.size(), 3u);
}

}  // namespace

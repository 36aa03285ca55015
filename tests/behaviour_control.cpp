// The control requests of _icv_iconvctl on an open conversion.
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module_support.h"

namespace {

using icvtest::module;
using icvtest::ucs4be;

// What the int behind the pointer holds before a request, to see whether it was touched.
constexpr int kUntouched = 0x5A5A5A5A;

struct CtlCase {
    const char* name;
    uint32_t flags_before;  // given at open
    int request;
    int value;  // the int behind the pointer going in
    int result;
    int error;  // errno when refused
    int value_after;
    uint32_t flags_after;
};

TEST(BehaviourControl, RequestTable) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    const std::vector<CtlCase> cases = {
        {"get behaviour", 0x1234, CTL_GET_BEHAVIOR, kUntouched, 0, 0, 0x1234, 0x1234},
        {"get behaviour, every bit", 0xFFFFFFFF, CTL_GET_BEHAVIOR, kUntouched, 0, 0, -1, 0xFFFFFFFF},
        {"get discard, non-identical bit", 0x0800, CTL_GET_DISCARD, kUntouched, 0, 0, 1, 0x0800},
        {"get discard, illegal bit", 0x0100, CTL_GET_DISCARD, kUntouched, 0, 0, 1, 0x0100},
        {"get discard, both bits", 0x4900, CTL_GET_DISCARD, kUntouched, 0, 0, 1, 0x4900},
        {"get discard, neither", 0xFFFFF6FF, CTL_GET_DISCARD, kUntouched, 0, 0, 0, 0xFFFFF6FF},
        {"get translit, set", 0x4003, CTL_GET_TRANSLIT, kUntouched, 0, 0, 1, 0x4003},
        {"get translit, clear", 0xFFFFBFFF, CTL_GET_TRANSLIT, kUntouched, 0, 0, 0, 0xFFFFBFFF},
        {"set behaviour", 0x0001, CTL_SET_BEHAVIOR, 0x0800, 0, 0, 0x0800, 0x0800},
        {"set behaviour, every bit", 0, CTL_SET_BEHAVIOR, -1, 0, 0, -1, 0xFFFFFFFF},
        {"set behaviour, unknown bits", 0, CTL_SET_BEHAVIOR, 0x12340000, 0, 0, 0x12340000, 0x12340000},
        {"set discard 2", 0x1203, CTL_SET_DISCARD, 2, 0, 0, 2, 0x1B03},
        {"set discard -1", 0, CTL_SET_DISCARD, -1, 0, 0, -1, 0x0900},
        {"set discard 0 after 0x4900", 0x4900, CTL_SET_DISCARD, 0, 0, 0, 0, 0x4000},
        {"set discard 0, every bit", 0xFFFFFFFF, CTL_SET_DISCARD, 0, 0, 0, 0, 0xFFFFF6FF},
        {"set translit 2", 0x0102, CTL_SET_TRANSLIT, 2, 0, 0, 2, 0x4102},
        {"set translit -1", 0, CTL_SET_TRANSLIT, -1, 0, 0, -1, 0x4000},
        {"set translit 0, every bit", 0xFFFFFFFF, CTL_SET_TRANSLIT, 0, 0, 0, 0, 0xFFFFBFFF},
        {"get info", 0x4900, CTL_GET_INFO, kUntouched, 0, 0, 0, 0x4900},
        {"code 0", 0x4900, 0, 1, -1, ENOTSUP, 1, 0x4900},
        {"code 8", 0x4900, 8, 1, -1, ENOTSUP, 1, 0x4900},
        {"code -1", 0x4900, -1, 1, -1, ENOTSUP, 1, 0x4900},
        {"code 1000", 0x4900, 1000, kUntouched, -1, ENOTSUP, kUntouched, 0x4900},
        {"code INT_MIN", 0x4900, INT_MIN, kUntouched, -1, ENOTSUP, kUntouched, 0x4900},
    };
    for (const CtlCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* cd = module().open_attr(static_cast<int>(c.flags_before), nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        int value = c.value;
        errno = 0;
        EXPECT_EQ(module().iconvctl(cd, c.request, &value), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(value, c.value_after);
        EXPECT_EQ(static_cast<conv_state*>(cd)->flags, c.flags_after);
        module().close(cd);
    }
}

// Requests read back what earlier requests stored.
TEST(BehaviourControl, SetThenGet) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    void* cd = module().open_attr(0, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    auto request = [&](int code, int value) {
        EXPECT_EQ(module().iconvctl(cd, code, &value), 0) << "request " << code;
        return value;
    };
    request(CTL_SET_BEHAVIOR, -1);
    EXPECT_EQ(request(CTL_GET_BEHAVIOR, 0), -1);
    request(CTL_SET_BEHAVIOR, 0x800);
    EXPECT_EQ(request(CTL_GET_DISCARD, 7), 1);
    EXPECT_EQ(request(CTL_GET_TRANSLIT, 7), 0);
    request(CTL_SET_BEHAVIOR, 0x4900);
    request(CTL_SET_DISCARD, 0);
    EXPECT_EQ(request(CTL_GET_BEHAVIOR, 0), 0x4000);
    EXPECT_EQ(request(CTL_GET_DISCARD, 7), 0);
    request(CTL_SET_TRANSLIT, 0);
    request(CTL_SET_TRANSLIT, 2);
    EXPECT_EQ(request(CTL_GET_TRANSLIT, 7), 1);
    EXPECT_EQ(request(CTL_GET_INFO, 7), 0);
    module().close(cd);
}

// A change takes effect from the next conversion call.
TEST(BehaviourControl, SetDiscardActsOnNextCall) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    void* cd = module().open_attr(0, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    const std::string input = ucs4be({0x41, 0xE9, 0xD800, 0x42});
    auto r = icvtest::call_iconv(module().iconv, cd, input, 16);
    EXPECT_EQ(r.result, static_cast<size_t>(-1));
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(r.output, "A?");
    int on = 1;
    ASSERT_EQ(module().iconvctl(cd, CTL_SET_DISCARD, &on), 0);
    r = icvtest::call_iconv(module().iconv, cd, input, 16);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.output, "AB");
    module().close(cd);
}

}  // namespace

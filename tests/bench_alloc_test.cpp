// A conversion call on an open handle allocates nothing, whatever the input
// and the behaviour flags. This executable replaces malloc and its relatives;
// the module, loaded as the framework loads it, resolves them here, so every
// allocation it makes passes through the counter below.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "tests/support/test_support.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_calls{0};

void note() {
    if (g_counting.load(std::memory_order_relaxed)) g_calls.fetch_add(1, std::memory_order_relaxed);
}

// Counts the allocator calls made between construction and take().
struct AllocationCount {
    AllocationCount() {
        g_calls = 0;
        g_counting = true;
    }
    size_t take() {
        g_counting = false;
        return g_calls.load();
    }
    ~AllocationCount() { g_counting = false; }
};

}  // namespace

extern "C" {
void* malloc(size_t size) noexcept {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* ptr, size_t size) noexcept {
    note();
    return __libc_realloc(ptr, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* ptr) noexcept {
    if (ptr != nullptr) note();
    __libc_free(ptr);
}
}

namespace {

using icvtest::ucs4be;

// "IL--" or "NI--" and two hexadecimal digits, as UCS-4BE.
std::string escape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p)
        out += ucs4be({static_cast<uint32_t>(static_cast<unsigned char>(*p))});
    return out;
}

struct Input {
    const char* name;
    std::string bytes;
};

// Every input begins with a character that converts, so each first call
// makes progress whatever the flags.
std::vector<Input> inputs() {
    return {
        {"ASCII", ucs4be(U"Plain text, 1 line.\n")},
        {"Hangul syllables", ucs4be(U"가한국어 문장입니다힣")},
        {"Hanja and symbols",
         ucs4be({0x4E00, 0x4F3D, 0xF900, 0xFA0B, 0x3000, 0x3131, 0xFF01, 0xFFE6, 0x00A1})},
        {"user-defined row", ucs4be({0x41, 0xF700, 0xF74E, 0xF7BB})},
        {"no identical target", ucs4be({0x41, 0x00E9, 0x20AC, 0x00AE, 0x10000, 0x3D2E, 0xF7BC})},
        {"illegal values", ucs4be({0x41, 0xD800, 0x42, 0xFFFE, 0xFFFF, 0x80000000, 0x43})},
        {"byte-order marks", ucs4be({0x41, 0xFEFF, 0xAC00, 0xFEFF})},
        {"NUL characters", ucs4be({0x41, 0x00, 0x42, 0x00})},
        {"escape strings", ucs4be({0x41}) + escape("IL--41NI--E9IL--4") + ucs4be({0xAC00}) + escape("NI--")},
        {"cut-off last character", ucs4be({0x41, 0xAC00}) + std::string("\x00\x00", 2)},
    };
}

struct FlagSet {
    const char* name;
    int flags;
};

const FlagSet kFlagSets[] = {
    {"default", 0},
    {"hex for no identical target", BEH_HEX_NON_ID},
    {"hex for illegal input", BEH_HEX_ILLEGAL},
    {"both hex", BEH_HEX_NON_ID | BEH_HEX_ILLEGAL},
    {"discard both", BEH_DISCARD_NON_ID | BEH_DISCARD_ILLEGAL},
    {"transliterate without plug-in", BEH_TRANSLIT},
    {"replace invalid", BEH_REPLACE_INVALID},
    {"skip NUL", BEH_SKIP_NUL},
    {"restore illegal", BEH_UNHEX_ILLEGAL},
    {"restore no identical target", BEH_UNHEX_NON_ID},
    {"restore both, hex both", BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID | BEH_HEX_ILLEGAL | BEH_HEX_NON_ID},
    {"every bit", -1},
};

// The calls a framework makes on one handle: the whole input, the input cut
// in two inside a character and inside an escape, an output too small, a
// flush and a bare reset. Returns the allocator calls among them and the
// bytes the first call consumed.
struct Calls {
    size_t allocations;
    size_t first_consumed;
};

Calls converse(const icvtest::Module& m, void* cd, const std::string& input) {
    std::vector<char> out(input.size() * 8 + 64);
    const size_t cut = input.size() / 2 + 1;  // 4n+1 or 4n+3: never at a character boundary
    char tiny[3];
    AllocationCount count;

    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = out.size();
    m.iconv(cd, &in, &in_left, &op, &out_left);
    const size_t first_consumed = input.size() - in_left;
    m.iconv(cd, nullptr, nullptr, &op, &out_left);

    in = const_cast<char*>(input.data());
    in_left = cut;
    m.iconv(cd, &in, &in_left, &op, &out_left);
    in_left += input.size() - cut;
    m.iconv(cd, &in, &in_left, &op, &out_left);
    m.iconv(cd, nullptr, nullptr, &op, &out_left);

    in = const_cast<char*>(input.data());
    in_left = input.size();
    op = tiny;
    out_left = sizeof tiny;
    m.iconv(cd, &in, &in_left, &op, &out_left);
    m.iconv(cd, nullptr, nullptr, &op, &out_left);
    m.iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return {count.take(), first_consumed};
}

class ConversionAllocations : public ::testing::Test {
   protected:
    icvtest::Module module_{ICV_TEST_MODULE_PATH};
};

// The counter is live for the module: its open allocates the state, and
// that allocation is seen here. Without this the test below proves nothing.
TEST_F(ConversionAllocations, CounterSeesTheModulesOwnAllocations) {
    ASSERT_NE(module_.handle, nullptr) << dlerror();
    AllocationCount count;
    void* cd = module_.open();
    const size_t at_open = count.take();
    ASSERT_NE(cd, reinterpret_cast<void*>(-1));
    module_.close(cd);
    EXPECT_GE(at_open, 1u);
}

TEST_F(ConversionAllocations, NoneForAnyInputAndBehaviour) {
    ASSERT_NE(module_.handle, nullptr) << dlerror();
    const std::vector<Input> all = inputs();
    // No plug-in at the test plug-in path: transliteration falls back.
    icvtest::with_plugin(nullptr, [&] {
        for (const FlagSet& set : kFlagSets) {
            for (const Input& input : all) {
                void* cd = module_.open_attr(set.flags, nullptr);
                ASSERT_NE(cd, reinterpret_cast<void*>(-1));
                const Calls calls = converse(module_, cd, input.bytes);
                module_.close(cd);
                EXPECT_EQ(calls.allocations, 0u) << input.name << ", " << set.name;
                EXPECT_GE(calls.first_consumed, 4u)
                    << input.name << ", " << set.name << ": nothing converted";
            }
        }
    });
}

// The same for the modules that read JOHAP92 or UTF-8.
TEST_F(ConversionAllocations, NoneInTheDecodingModules) {
    const std::string johab[] = {
        "Plain text, 1 line.\n",
        "A\x88\x61\xd3\xbd\x88\x41\xda\xa1\xd8\x31\xd9\x31\xe0\x31",
        std::string("A\x88\nB\xd9\xe6\xd8\x20\x88\x80\0C", 14) + "IL--41NI--E9IL--4\x88",
    };
    const std::string utf8[] = {
        "Plain text, 1 line.\n",
        "A\xea\xb0\x80\xe3\x84\xb1\xef\xbb\xbf\xf0\x9f\x98\x80\xc2\xb7",
        std::string("A\xc0\x80\xed\xa0\x80\0B", 9) + "IL--E1NI--C2IL--4\xe1\x80",
    };
    const struct {
        const char* file;
        const std::string* inputs;
    } modules[] = {{"JOHAP92%UCS-4BE.so", johab}, {"JOHAP92%UTF-8.so", johab}, {"UTF-8%JOHAP92.so", utf8}};
    icvtest::with_plugin(nullptr, [&] {
        for (const auto& mod : modules) {
            icvtest::Module m((std::string(ICV_TEST_MODULE_DIR) + "/" + mod.file).c_str());
            ASSERT_NE(m.handle, nullptr) << dlerror();
            for (const FlagSet& set : kFlagSets) {
                for (size_t k = 0; k < 3; ++k) {
                    void* cd = m.open_attr(set.flags, nullptr);
                    ASSERT_NE(cd, reinterpret_cast<void*>(-1));
                    const Calls calls = converse(m, cd, mod.inputs[k]);
                    m.close(cd);
                    EXPECT_EQ(calls.allocations, 0u) << mod.file << ", input " << k << ", " << set.name;
                    EXPECT_GE(calls.first_consumed, 1u) << mod.file << ", input " << k << ", " << set.name;
                }
            }
        }
    });
}

}  // namespace

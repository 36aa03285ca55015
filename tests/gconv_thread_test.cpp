// Several threads, each with descriptors of its own, converting at once
// through the C library: every thread gets the module's output.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/gconv_support.h"

namespace {

using gconvtest::call_iconv;
using gconvtest::kFailed;

const bool gconv_path_set = setenv("GCONV_PATH", ICV_GCONV_DIR, 1) == 0;

struct Job {
    const char* from;
    const char* to;
    std::string input;
    std::string expected;
};

// Converts `input` in pieces of `room` bytes of output; the concatenation,
// or a description of the first failure.
std::string convert_in_pieces(const char* to, const std::string& input, size_t room,
                              const char* from = "UTF-8") {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv_open failed";
    std::string all;
    size_t offset = 0;
    while (offset < input.size()) {
        const gconvtest::Call c = call_iconv(cd, input, offset, room);
        // //IGNORE reports what it dropped with EILSEQ and goes on.
        if (c.result == kFailed && c.error != E2BIG && c.error != EILSEQ) {
            iconv_close(cd);
            return "errno " + std::to_string(c.error) + " at " + std::to_string(offset);
        }
        if (c.consumed == 0 && c.output.empty()) {
            iconv_close(cd);
            return "no progress at " + std::to_string(offset);
        }
        all += c.output;
        offset += c.consumed;
    }
    iconv_close(cd);
    return all;
}

TEST(GconvThreads, ConcurrentDescriptorsGiveIdenticalResults) {
    ASSERT_TRUE(gconv_path_set);
    const icvtest::Module module(ICV_BUILD_MODULE_PATH);
    ASSERT_NE(module.open_attr, nullptr);
    const std::u32string text = gconvtest::repeated(gconvtest::sample_text(), 200);
    const std::u32string identical = gconvtest::repeated(gconvtest::twin_characters(), 400);
    const std::string johap92 = gconvtest::module_convert(module, identical).output;
    const std::string identical_utf8 = gconvtest::utf8(identical);
    // Without //TRANSLIT or //IGNORE a character that JOHAP92 lacks is an
    // error. From JOHAP92: straight to UTF-8, and through the library's UCS-4
    // to UTF-16, as the library writes it from UTF-8.
    const std::vector<Job> jobs = {
        {"UTF-8", "JOHAP92", gconvtest::utf8(gconvtest::repeated(gconvtest::identical_text(), 200)),
         gconvtest::module_convert(module, gconvtest::repeated(gconvtest::identical_text(), 200)).output},
        {"UTF-8", "JOHAP92//IGNORE", gconvtest::utf8(text),
         gconvtest::module_convert(module, text, BEH_DISCARD_NON_ID | BEH_DISCARD_ILLEGAL).output},
        {"UTF-8", "JOHAP92//TRANSLIT", gconvtest::utf8(text),
         gconvtest::module_convert(module, text, BEH_TRANSLIT).output},
        {"JOHAP92", "UTF-8", johap92, identical_utf8},
        {"JOHAP92", "UTF-16LE", johap92, convert_in_pieces("UTF-16LE", identical_utf8, 4096)},
    };

    constexpr int kThreads = 12;
    constexpr int kRounds = 4;
    std::latch start(kThreads);
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
                // Each thread switches between the behaviours, so handles of
                // several kinds are in use in every thread at once.
                const Job& job = jobs[static_cast<size_t>(t + r) % jobs.size()];
                results[static_cast<size_t>(t)].push_back(
                    convert_in_pieces(job.to, job.input, 7 + static_cast<size_t>(t), job.from));
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) {
            const Job& job = jobs[static_cast<size_t>(t + r) % jobs.size()];
            EXPECT_EQ(results[static_cast<size_t>(t)][static_cast<size_t>(r)], job.expected)
                << "thread " << t << " round " << r << " (" << job.from << " to " << job.to << ")";
        }
}

// Threads that come and go, each converting once; under a leak checker this
// shows that a thread's module handles end with it.
TEST(GconvThreads, ShortLivedThreads) {
    ASSERT_TRUE(gconv_path_set);
    const icvtest::Module module(ICV_BUILD_MODULE_PATH);
    ASSERT_NE(module.open_attr, nullptr);
    const std::u32string text = gconvtest::identical_text();
    const std::string expected = gconvtest::module_convert(module, text).output;
    const std::string input = gconvtest::utf8(text);
    const std::string all_input = gconvtest::utf8(gconvtest::sample_text());
    const std::string johap92 = gconvtest::module_convert(module, gconvtest::twin_characters()).output;
    const std::string johap92_as_utf8 = gconvtest::utf8(gconvtest::twin_characters());
    std::atomic<int> wrong{0};
    for (int batch = 0; batch < 8; ++batch) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                if (convert_in_pieces("JOHAP92", input, 64) != expected) ++wrong;
                if (convert_in_pieces("JOHAP92//IGNORE", all_input, 64).empty()) ++wrong;
                // Both decoding handles: straight to UTF-8, and to the library's UCS-4.
                if (convert_in_pieces("UTF-8", johap92, 64, "JOHAP92") != johap92_as_utf8) ++wrong;
                if (convert_in_pieces("UCS-2LE", johap92, 64, "JOHAP92").empty()) ++wrong;
            });
        for (std::thread& th : threads) th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

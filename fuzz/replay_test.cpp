// Every seed and every regression input of the fuzz targets, run through the
// same checks as under libFuzzer (the byte kernels' target in an executable
// of its own, built with the decoding form of JOHAP92). A failing check ends this process with its
// message; the file it was replaying is printed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harnesses.h"

namespace {

namespace fs = std::filesystem;

using Harness = int (*)(const uint8_t*, size_t);

// The inputs of one target: its seeds and its regression files, in a fixed
// order. Names starting with "." (placeholders) are not inputs.
std::vector<fs::path> inputs_of(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* area : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(ICV_SOURCE_DIR) / "fuzz" / area / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::string& target, Harness harness, size_t min_inputs) {
    const std::vector<fs::path> files = inputs_of(target);
    ASSERT_GE(files.size(), min_inputs) << "the seed corpus of " << target << " is missing";
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        EXPECT_EQ(harness(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << file;
    }
}

#if defined(ICV_REPLAY_BYTE_KERNELS)

TEST(FuzzRegressions, ByteKernel) {
    replay("byte_kernel", icvfuzz::byte_kernel_one, 3);
}

#else

TEST(FuzzRegressions, Convert) {
    replay("convert", icvfuzz::convert_one, 8);
}

TEST(FuzzRegressions, Iconvstr) {
    replay("iconvstr", icvfuzz::iconvstr_one, 4);
}

TEST(FuzzRegressions, Modules) {
    replay("modules", icvfuzz::modules_one, 8);
}

TEST(FuzzRegressions, Names) {
    replay("names", icvfuzz::names_one, 4);
}

TEST(FuzzRegressions, Kernel) {
    replay("kernel", icvfuzz::kernel_one, 3);
}

#endif

}  // namespace

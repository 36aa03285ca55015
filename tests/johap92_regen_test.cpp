// The committed table is what its generator makes from the C library's
// charmap, and the generator refuses a charmap that does not give the
// expected repertoire.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kCharmap = "/usr/share/i18n/charmaps/EUC-KR.gz";

bool have_command(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch file name under the build tree, removed at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const char* tag)
        : path(std::string(ICV_BINARY_DIR) + "/johap92_" + tag + "_" + std::to_string(getpid())) {}
    ~TempFile() { std::remove(path.c_str()); }
};

int exit_code(int system_result) {
    return WIFEXITED(system_result) ? WEXITSTATUS(system_result) : -1;
}

std::string generator() {
    return std::string("python3 ") + ICV_SOURCE_DIR + "/tools/gen_johap92_table.py";
}

#define SKIP_WITHOUT_GENERATOR_INPUT()                                                            \
    do {                                                                                          \
        if (!have_command("python3")) GTEST_SKIP() << "python3 is not installed";                 \
        if (access(kCharmap.c_str(), R_OK) != 0) GTEST_SKIP() << kCharmap << " is not installed"; \
    } while (0)

TEST(Johap92Regeneration, CommittedTablesMatchGenerator) {
    SKIP_WITHOUT_GENERATOR_INPUT();
    struct Table {
        const char* option;
        const char* file;
    };
    const Table tables[] = {{"", "encodings/JOHAP92_table.inc"},
                            {"--reverse", "encodings/JOHAP92_reverse_table.inc"},
                            {"--bmp-index", "encodings/JOHAP92_bmp_index.inc"},
                            {"--decode-index", "encodings/JOHAP92_decode_index.inc"}};
    for (const Table& t : tables) {
        TempFile out("table");
        ASSERT_EQ(exit_code(std::system((generator() + " " + t.option + " -o " + out.path).c_str())), 0)
            << t.file;
        const std::string committed = read_file(std::string(ICV_SOURCE_DIR) + "/" + t.file);
        ASSERT_FALSE(committed.empty()) << t.file;
        EXPECT_TRUE(read_file(out.path) == committed)
            << t.file << " differs from a fresh run of tools/gen_johap92_table.py " << t.option;
    }
}

// A charmap with one cell missing or one cell doubled must not yield a table.
TEST(Johap92Regeneration, GeneratorRejectsDamagedCharmap) {
    SKIP_WITHOUT_GENERATOR_INPUT();
    if (!have_command("zcat")) GTEST_SKIP() << "zcat is not installed";
    struct Damage {
        const char* tag;
        const char* filter;
    };
    const Damage damages[] = {
        {"no_hanja", "grep -v '/xca/xa1'"},      // row 42 cell 1 missing
        {"no_syllable", "grep -v '/xb0/xa1'"},   // row 16 cell 1 missing
        {"doubled", "sed '/\\/xa1\\/xa1/p'"},    // row 1 cell 1 twice
        {"no_row2_cell", "grep -v '/xa2/xc5'"},  // row 2 cell 37 missing
    };
    for (const Damage& d : damages) {
        TempFile charmap(d.tag);
        TempFile out("rejected");
        const std::string make = "zcat " + kCharmap + " | " + d.filter + " > " + charmap.path;
        ASSERT_EQ(exit_code(std::system(make.c_str())), 0) << d.tag;
        const std::string run = generator() + " " + charmap.path + " -o " + out.path + " 2>/dev/null";
        EXPECT_NE(exit_code(std::system(run.c_str())), 0) << d.tag;
        EXPECT_TRUE(read_file(out.path).empty()) << d.tag << ": a table was written";
    }
}

}  // namespace

// iconv(3) from JOHAP92 through the build's gconv folder against the C
// library alone from UTF-8: the same characters, the same invalid and cut
// bytes, to each target, plain, //IGNORE and //TRANSLIT, with output rooms
// from 1 byte up. Every call's result, errno, output and position (as a
// piece of the text) must match, and so must reset and flush.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gconv_support.h"

namespace {

using gconvtest::call_iconv;
using gconvtest::kFailed;
using gconvtest::Twin;
using gconvtest::twins;

// Before any iconv_open of the process: the library reads its converter
// configuration once. With ICV_GCONV_SYSTEM set, the system's own set-up is
// tested (tests/gconv_system_test.sh), found through its cache.
const bool gconv_path_set =
    std::getenv("ICV_GCONV_SYSTEM") != nullptr || setenv("GCONV_PATH", ICV_GCONV_DIR, 1) == 0;

struct Record {
    size_t result;
    int error;  // 0 for a call that succeeded
    std::string output;
    long piece;  // where the input stands after the call; -1 inside a piece
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    os << "{result " << static_cast<long>(r.result) << ", errno " << r.error << ", piece " << r.piece
       << ", output";
    for (unsigned char c : r.output) os << ' ' << std::hex << static_cast<int>(c) << std::dec;
    return os << '}';
}

constexpr long kFlush = -2;

Record flush_call(iconv_t cd, size_t room) {
    std::string out(room, '\0');
    char* op = out.data();
    size_t left = room;
    errno = 0;
    const size_t r = iconv(cd, nullptr, nullptr, &op, &left);
    out.resize(room - left);
    return {r, r == kFailed ? errno : 0, out, kFlush};
}

// Converts `input` as a caller does: call after call with `room` bytes of
// output, passing over a piece only where a call stopped at it without any
// progress, until the input is done or a call can make no progress; then
// flushes (the rest of a flush in a larger room) and resets.
std::vector<Record> drive(iconv_t cd, const std::string& input, const std::vector<size_t>& bounds,
                          size_t room) {
    std::vector<Record> records;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t offset = 0;
    for (size_t calls = 0; calls < 4 * input.size() + 8; ++calls) {
        const gconvtest::Call c = call_iconv(cd, input, offset, room);
        offset += c.consumed;
        const long piece = gconvtest::piece_at(bounds, offset);
        records.push_back({c.result, c.result == kFailed ? c.error : 0, c.output, piece});
        if (c.result != kFailed || piece < 0) break;
        const bool progress = c.consumed != 0 || !c.output.empty();
        if (c.error == E2BIG && progress) continue;
        if (c.error == EILSEQ && offset < input.size()) {
            if (!progress) offset = bounds[static_cast<size_t>(piece) + 1];
            continue;
        }
        break;
    }
    records.push_back(flush_call(cd, room));
    if (records.back().error == E2BIG) records.push_back(flush_call(cd, 64));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return records;
}

struct Descriptor {
    iconv_t cd;
    Descriptor(const std::string& to, const char* from) : cd(iconv_open(to.c_str(), from)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

struct GconvDecode : ::testing::TestWithParam<const char*> {
    icvtest::Module module{ICV_BUILD_MODULE_PATH};
    void SetUp() override {
        ASSERT_TRUE(gconv_path_set);
        ASSERT_NE(module.open_attr, nullptr) << ICV_BUILD_MODULE_PATH;
    }
};

TEST_P(GconvDecode, EveryCallAsTheLibraryFromUtf8) {
    const std::vector<Twin> texts = twins(module);
    const size_t rooms[] = {1, 2, 3, 5, 7, 64, 4096};
    for (const char* suffix : {"", "//IGNORE", "//TRANSLIT"}) {
        const std::string to = std::string(GetParam()) + suffix;
        SCOPED_TRACE(to);
        // One pair of descriptors for every run: each run starts with a
        // reset after the previous one's flush, cut character or error.
        Descriptor ours(to, "JOHAP92");
        Descriptor theirs(to, "UTF-8");
        ASSERT_TRUE(ours.ok()) << "iconv_open from JOHAP92: " << errno;
        ASSERT_TRUE(theirs.ok());
        for (const Twin& t : texts) {
            for (size_t room : rooms) {
                if (!t.small_rooms && room < 64) continue;
                SCOPED_TRACE(std::string(t.name) + ", room " + std::to_string(room));
                const std::vector<Record> expected = drive(theirs.cd, t.text.utf8, t.text.utf8_bounds, room);
                const std::vector<Record> got = drive(ours.cd, t.text.johap92, t.text.johap92_bounds, room);
                ASSERT_EQ(got, expected);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, GconvDecode,
                         ::testing::Values("UTF-8", "UTF-16", "UCS-2", "WCHAR_T", "EUC-KR", "JOHAB",
                                           "ISO-2022-KR", "UTF-7", "IBM930"),
                         [](const auto& target) {
                             std::string name = target.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace

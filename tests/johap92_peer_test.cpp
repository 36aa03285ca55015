// The mapping held against the C library's converters, run as black boxes:
// EUC-KR for the Unicode value of each KS X 1001 cell, JOHAB for the Johab
// code of each modern syllable. Skipped where the C library lacks them.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "encodings/JOHAP92.h"

namespace {

std::optional<std::string> peer_convert(const char* to, const char* from, const std::string& input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* op = out.data();
    size_t out_left = out.size();
    const size_t r = iconv(cd, &in, &in_left, &op, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

uint32_t be32(const std::string& s, size_t i) {
    return uint32_t{static_cast<unsigned char>(s[i])} << 24 |
           uint32_t{static_cast<unsigned char>(s[i + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(s[i + 2])} << 8 | static_cast<unsigned char>(s[i + 3]);
}

// The peer's Unicode value of KS X 1001 row r, cell k.
std::optional<uint32_t> euc_kr_cell(int row, int cell) {
    const std::string bytes{static_cast<char>(0xA0 + row), static_cast<char>(0xA0 + cell)};
    const auto ucs = peer_convert("UCS-4BE", "EUC-KR", bytes);
    if (!ucs || ucs->size() != 4) return std::nullopt;
    return be32(*ucs, 0);
}

std::optional<uint32_t> forward(uint32_t u) {
    uint32_t code = 0;
    if (ucs4_to_johap92_inc(&code, &u, 4) != 4) return std::nullopt;
    return code;
}

#define SKIP_WITHOUT_PEER(to, from)                                                \
    do {                                                                           \
        iconv_t probe = iconv_open(to, from);                                      \
        if (probe == reinterpret_cast<iconv_t>(-1))                                \
            GTEST_SKIP() << "the C library has no converter from " from " to " to; \
        iconv_close(probe);                                                        \
    } while (0)

TEST(Johap92Peer, SyllablesAgreeWithJohab) {
    SKIP_WITHOUT_PEER("JOHAB", "UCS-4BE");
    std::string text;
    for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u)
        for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char>(u >> shift));
    const auto johab = peer_convert("JOHAB", "UCS-4BE", text);
    ASSERT_TRUE(johab);
    ASSERT_EQ(johab->size(), 2u * 11172u);
    for (uint32_t n = 0; n < 11172; ++n) {
        const uint32_t peer = uint32_t{static_cast<unsigned char>((*johab)[2 * n])} << 8 |
                              static_cast<unsigned char>((*johab)[2 * n + 1]);
        EXPECT_EQ(forward(0xAC00 + n), peer) << std::hex << "U+" << 0xAC00 + n;
    }
}

// Group 1: the n-th syllable of rows 16..40 sits at U+3400 + n with the code
// of that syllable.
TEST(Johap92Peer, Group1FollowsKsX1001Order) {
    SKIP_WITHOUT_PEER("UCS-4BE", "EUC-KR");
    uint32_t n = 0;
    for (int row = 16; row <= 40; ++row) {
        for (int cell = 1; cell <= 94; ++cell, ++n) {
            const auto syllable = euc_kr_cell(row, cell);
            ASSERT_TRUE(syllable) << "row " << row << " cell " << cell;
            ASSERT_GE(*syllable, 0xAC00u);
            ASSERT_LE(*syllable, 0xD7A3u);
            EXPECT_EQ(forward(0x3400 + n), forward(*syllable)) << "row " << row << " cell " << cell;
        }
    }
    EXPECT_EQ(n, 2350u);
}

// Groups 2 and 3: each cell keeps the EUC-KR value except the ten cells that
// differ; row 2 ends at cell 69. Every such cell is in the table with the
// code of its row and cell.
TEST(Johap92Peer, SymbolsAndHanjaFollowEucKr) {
    SKIP_WITHOUT_PEER("UCS-4BE", "EUC-KR");
    const std::map<std::pair<int, int>, uint32_t> changed = {
        {{1, 4}, 0x30FB},  {{1, 9}, 0x2013},  {{1, 10}, 0x2014}, {{1, 11}, 0x2016}, {{1, 13}, 0xFF5E},
        {{1, 76}, 0x00AB}, {{1, 77}, 0x00BB}, {{2, 6}, 0x02DC},  {{2, 16}, 0x2236}, {{2, 33}, 0x25C9},
    };
    std::set<uint32_t> keys_seen;
    size_t cells = 0;
    for (int row = 1; row <= 93; ++row) {
        if (row > 12 && row < 42) continue;
        for (int cell = 1; cell <= 94; ++cell) {
            auto u = euc_kr_cell(row, cell);
            if (!u) continue;  // unassigned in KS X 1001
            if (row == 2 && cell > 69) {
                EXPECT_FALSE(forward(*u)) << std::hex << "U+" << *u << " of row 2, a later addition";
                continue;
            }
            const auto it = changed.find({row, cell});
            if (it != changed.end()) u = it->second;
            const bool first_of_pair = row <= 12 ? row % 2 == 1 : row % 2 == 0;
            const uint32_t lead = row <= 12 ? 0xD9 + static_cast<uint32_t>(row - 1) / 2
                                            : 0xE0 + static_cast<uint32_t>(row - 42) / 2;
            const auto k = static_cast<uint32_t>(cell);
            const uint32_t second = !first_of_pair ? k + 0xA0 : k <= 78 ? k + 0x30 : k + 0x42;
            EXPECT_EQ(forward(*u), lead << 8 | second) << "row " << row << " cell " << cell;
            keys_seen.insert(*u);
            ++cells;
        }
    }
    EXPECT_EQ(cells, 986u + 4888u);
    EXPECT_EQ(keys_seen.size(), cells) << "two cells share a key";
}

}  // namespace

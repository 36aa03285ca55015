// The forward table's contents, checked against the layout of KS X 1001 and
// the Johab code formula rather than against the table itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>

#include "encodings/JOHAP92.h"
#include "tests/support/johap92_support.h"

namespace {

using icvtest::forward;

constexpr size_t kEntries = std::size(utf2njh_tbl);

// Reads the table directly, without the conversion code that forward() goes through, so a failing
// pair of checks shows which of the two is at fault. The binary search needs the keys in ascending
// order; on an unsorted table it could miss keys that are present.
std::optional<uint32_t> table_code(uint32_t key) {
    const auto* end = std::end(utf2njh_tbl);
    const auto* it = std::lower_bound(std::begin(utf2njh_tbl), end, key,
                                      [](const johab_map_entry& e, uint32_t k) { return e.key < k; });
    // lower_bound stops at the first key not below the one asked for, so a missing key lands on
    // its larger neighbour or on the end. Testing for the end first keeps the dereference valid.
    if (it == end || it->key != key) return std::nullopt;
    return it->value;
}

// Both numbers count from 1, and a full row has cells 1 to 94.
struct Cell {
    int row;
    int cell;
};

// Row and cell of a code of the symbol and Hanja area: the lead byte holds a
// pair of rows, the second byte the cell and which row of the pair.
std::optional<Cell> cell_of_code(uint32_t code) {
    const uint32_t lead = code >> 8;
    const uint32_t second = code & 0xFF;
    int first_row;
    // Leads 0xD9 to 0xDE carry rows 1 to 12, two to a lead: 0xDA gives 1 + 2 * 1 = 3, so it holds
    // rows 3 and 4.
    if (lead >= 0xD9 && lead <= 0xDE) {
        first_row = 1 + 2 * static_cast<int>(lead - 0xD9);
    } else if (lead >= 0xE0 && lead <= 0xF9) {
        // Leads 0xE0 to 0xF9 carry rows 42 to 93; the last one gives 42 + 2 * 25 = 92 and so holds
        // rows 92 and 93. Lead 0xDF belongs to neither range and is refused.
        first_row = 42 + 2 * static_cast<int>(lead - 0xE0);
    } else {
        return std::nullopt;
    }
    // The first row of a pair is split over two byte ranges: cells 1 to 78 at 0x31 to 0x7E, then
    // cells 79 to 94 at 0x91 to 0xA0. Hence the second offset: 0x91 - 0x42 = 79.
    if (second >= 0x31 && second <= 0x7E) return Cell{first_row, static_cast<int>(second - 0x30)};
    if (second >= 0x91 && second <= 0xA0) return Cell{first_row, static_cast<int>(second - 0x42)};
    if (second >= 0xA1 && second <= 0xFE) return Cell{first_row + 1, static_cast<int>(second - 0xA0)};
    return std::nullopt;
}

// The inverse of cell_of_code for rows 1 to 12 and 42 to 93 and cells 1 to 94; it does not check
// its arguments. Row 3 cell 60 gives lead 0xD9 + 1 = 0xDA and second byte 60 + 0x30 = 0x6C, so
// 0xDA6C.
uint32_t code_of_cell(int row, int cell) {
    // Pairs start on an odd row among the symbols (1, 3, ...) but on an even one among the Hanja
    // (42, 44, ...).
    const bool first_of_pair = row <= 12 ? row % 2 == 1 : row % 2 == 0;
    const uint32_t lead =
        row <= 12 ? 0xD9 + static_cast<uint32_t>(row - 1) / 2 : 0xE0 + static_cast<uint32_t>(row - 42) / 2;
    const auto k = static_cast<uint32_t>(cell);
    const uint32_t second = !first_of_pair ? k + 0xA0 : k <= 78 ? k + 0x30 : k + 0x42;
    return lead << 8 | second;
}

// Both ends are included: 0x3D2D - 0x3400 + 1 = 2350 keys.
bool is_group1_key(uint32_t key) {
    return key >= 0x3400 && key <= 0x3D2D;
}

TEST(Johap92Table, CellsPerRow) {
    std::map<int, int> per_row;
    std::map<int, int> last_cell;
    size_t group1 = 0;
    for (const johab_map_entry& e : utf2njh_tbl) {
        // Group 1 keys have syllable codes, with leads below 0xD9, which cell_of_code would
        // refuse, so they are counted apart.
        if (is_group1_key(e.key)) {
            ++group1;
            continue;
        }
        const auto cell = cell_of_code(e.value);
        ASSERT_TRUE(cell) << std::hex << "U+" << e.key << " has code 0x" << e.value
                          << " outside the symbol area";
        ++per_row[cell->row];
        last_cell[cell->row] = std::max(last_cell[cell->row], cell->cell);
    }
    std::map<int, int> expected = {{1, 94}, {2, 69}, {3, 94}, {4, 94},  {5, 68},  {6, 68},
                                   {7, 79}, {8, 91}, {9, 94}, {10, 83}, {11, 86}, {12, 66}};
    for (int row = 42; row <= 93; ++row) expected[row] = 94;
    // Comparing whole maps also catches entries in a row that should have none.
    EXPECT_EQ(per_row, expected);
    EXPECT_EQ(last_cell[2], 69) << "row 2 ends at cell 69";
    EXPECT_EQ(group1, 2350u);
    // The rows add up to 986 symbols and 52 * 94 = 4888 Hanja; with the 2350 of group 1 that makes
    // 8224.
    EXPECT_EQ(kEntries, 8224u);
}

TEST(Johap92Table, EntriesPerBlock) {
    struct Block {
        const char* name;
        uint32_t first, last;
        size_t expected;
    };
    const Block blocks[] = {
        {"Latin-1 Supplement", 0x0080, 0x00FF, 31},
        {"Latin Extended-A", 0x0100, 0x017F, 18},
        {"Spacing Modifier Letters", 0x02B0, 0x02FF, 7},
        {"Greek", 0x0370, 0x03FF, 48},
        {"Cyrillic", 0x0400, 0x04FF, 66},
        {"General Punctuation", 0x2000, 0x206F, 15},
        {"Superscripts and Subscripts", 0x2070, 0x209F, 6},
        {"Letterlike Symbols", 0x2100, 0x214F, 8},
        {"Number Forms", 0x2150, 0x218F, 26},
        {"Arrows", 0x2190, 0x21FF, 12},
        {"Mathematical Operators", 0x2200, 0x22FF, 33},
        {"Miscellaneous Technical", 0x2300, 0x23FF, 1},
        {"Enclosed Alphanumerics", 0x2460, 0x24FF, 82},
        {"Box Drawing", 0x2500, 0x257F, 68},
        {"Block Elements", 0x2580, 0x259F, 1},
        {"Geometric Shapes", 0x25A0, 0x25FF, 26},
        {"Miscellaneous Symbols", 0x2600, 0x26FF, 19},
        {"CJK Symbols and Punctuation", 0x3000, 0x303F, 17},
        {"Hiragana", 0x3040, 0x309F, 83},
        {"Katakana", 0x30A0, 0x30FF, 87},
        {"Hangul Compatibility Jamo", 0x3130, 0x318F, 94},
        {"Enclosed CJK Letters and Months", 0x3200, 0x32FF, 58},
        {"CJK Compatibility", 0x3300, 0x33FF, 80},
        {"group 1", 0x3400, 0x3D2D, 2350},
        {"CJK Unified Ideographs", 0x4E00, 0x9FFF, 4620},
        {"CJK Compatibility Ideographs", 0xF900, 0xFAFF, 268},
        {"Halfwidth and Fullwidth Forms", 0xFF00, 0xFFEF, 100},
    };
    size_t in_blocks = 0;
    for (const Block& b : blocks) {
        const auto n = static_cast<size_t>(
            std::count_if(std::begin(utf2njh_tbl), std::end(utf2njh_tbl),
                          [&](const johab_map_entry& e) { return e.key >= b.first && e.key <= b.last; }));
        EXPECT_EQ(n, b.expected) << b.name;
        in_blocks += n;
    }
    // The blocks do not overlap, so no key is counted twice and an equal sum leaves no key outside
    // them.
    EXPECT_EQ(in_blocks, kEntries) << "keys outside the listed blocks";
    // This range is 268 values long, the count expected for its block, so the block holds these
    // and no others.
    for (uint32_t u = 0xF900; u <= 0xFA0B; ++u) EXPECT_TRUE(table_code(u)) << std::hex << "U+" << u;
}

// Listed cells, looked up in the table and through the conversion.
TEST(Johap92Table, ListedCells) {
    struct Case {
        uint32_t key, code;
    };
    const Case cases[] = {
        // the ten cells that differ from EUC-KR
        {0x30FB, 0xD934},
        {0x2013, 0xD939},
        {0x2014, 0xD93A},
        {0x2016, 0xD93B},
        {0xFF5E, 0xD93D},
        {0x00AB, 0xD97C},
        {0x00BB, 0xD97D},
        {0x02DC, 0xD9A6},
        {0x2236, 0xD9B0},
        {0x25C9, 0xD9C1},
        // first cells of areas, edges of group 1, compatibility ideographs
        {0x3000, 0xD931},
        {0x4F3D, 0xE031},
        {0xF900, 0xE0D0},
        {0xFA0B, 0xF939},
        {0xFF3C, 0xD93C},
        {0x3400, 0x8861},
        {0x3D2D, 0xD3B7},
        {0x00A1, 0xD9AE},
        {0xFFE6, 0xDA6C},
        // Hangul letters come from the symbol area, never as fill-code forms
        {0x3131, 0xDAA1},
        {0x3163, 0xDAD3},
        {0x3164, 0xDAD4},
        {0x318E, 0xDAFE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table_code(c.key), c.code) << std::hex << "U+" << c.key;
        EXPECT_EQ(forward(c.key), c.code) << std::hex << "U+" << c.key;
    }
}

TEST(Johap92Table, FullWidthAndLetterRows) {
    for (int cell = 1; cell <= 94; ++cell) {
        // Cell n holds 0xFF00 + n except for two: 0xFF3C and 0xFF5E, which cells 60 and 94 would
        // get, have their codes in row 1 (0xD93C and 0xD93D).
        const uint32_t row3_key = cell == 60   ? 0xFFE6
                                  : cell == 94 ? 0xFFE3
                                               : 0xFF00 + static_cast<uint32_t>(cell);
        EXPECT_EQ(forward(row3_key), code_of_cell(3, cell)) << "row 3 cell " << cell;
        EXPECT_EQ(forward(0x3130 + static_cast<uint32_t>(cell)), code_of_cell(4, cell))
            << "row 4 cell " << cell;
    }
}

TEST(Johap92Table, ValuesLeftOut) {
    // EUC-KR's values of the ten changed cells, and the two cells that later
    // editions added to row 2.
    const uint32_t absent[] = {0x00B7, 0x00AD, 0x2015, 0x2225, 0x223C, 0x226A,
                               0x226B, 0x02D0, 0x2299, 0x20AC, 0x00AE};
    for (uint32_t u : absent) {
        EXPECT_FALSE(table_code(u)) << std::hex << "U+" << u;
        EXPECT_FALSE(forward(u)) << std::hex << "U+" << u;
    }
}

TEST(Johap92Table, FirstAndLastKeysAndNeighbours) {
    EXPECT_EQ(utf2njh_tbl[0].key, 0x00A1u);
    EXPECT_EQ(utf2njh_tbl[kEntries - 1].key, 0xFFE6u);
    EXPECT_EQ(forward(0x00A1), 0xD9AEu);
    EXPECT_EQ(forward(0xFFE6), 0xDA6Cu);
    // One below the first key, one above the last, and one past the end of group 1.
    for (uint32_t u : {0x00A0u, 0xFFE7u, 0x3D2Eu}) EXPECT_FALSE(forward(u)) << std::hex << "U+" << u;
}

// Group 1 is 2350 consecutive keys whose codes are syllable codes in KS X 1001
// order; that order agrees with Unicode's, so the codes ascend with the keys.
TEST(Johap92Table, Group1Keys) {
    uint32_t previous = 0;
    for (uint32_t n = 0; n < 2350; ++n) {
        const auto code = table_code(0x3400 + n);
        ASSERT_TRUE(code) << "U+" << std::hex << 0x3400 + n;
        // Strictly greater, so a repeated code fails as well as one out of order.
        EXPECT_GT(*code, previous);
        previous = *code;
        uint32_t syllable = 0;
        size_t len = 0;
        ASSERT_EQ(johap92_inc_to_ucs4(&syllable, &len, *code), 4) << std::hex << *code;
        // Two characters share each of these codes: 0x3400 and the syllable 0xAC00 both give
        // 0x8861.
        EXPECT_EQ(forward(syllable), *code) << "the same code as its modern syllable";
    }
}

TEST(Johap92Table, ReverseTableHasOneEntry) {
    ASSERT_EQ(std::size(njh2utf_tbl), 1u);
    EXPECT_EQ(njh2utf_tbl[0].key, 0u);
    EXPECT_EQ(njh2utf_tbl[0].value, 0u);
    // At 8 bytes an entry, the 8224 entries of the forward table take 65792 bytes.
    EXPECT_EQ(sizeof(johab_map_entry), 8u);
}

}  // namespace

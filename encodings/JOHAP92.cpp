// The JOHAP92 tables, the BMP index derived from them, and the reverse
// mapping; the descriptor is in the header.
#include "encodings/JOHAP92.h"

#include <algorithm>
#include <utility>

// constexpr after the extern declaration: external linkage, and the data is
// usable at compile time to check the table and build the index.
extern "C" constexpr johab_map_entry utf2njh_tbl[JOHAP92_UTF2NJH_COUNT] = {
#include "encodings/JOHAP92_table.inc"
};

extern "C" constexpr johab_map_entry njh2utf_tbl[JOHAP92_NJH2UTF_COUNT] = {
    {0x0000, 0x0000},
};

namespace {

constexpr bool in_range(uint32_t v, uint32_t first, uint32_t last) {
    return v >= first && v <= last;
}

constexpr bool keys_strictly_ascending() {
    for (size_t i = 1; i < JOHAP92_UTF2NJH_COUNT; ++i)
        if (utf2njh_tbl[i - 1].key >= utf2njh_tbl[i].key) return false;
    return true;
}

// Every key lies behind the rules that answer before the search.
constexpr bool keys_outside_rule_ranges() {
    for (const johab_map_entry& e : utf2njh_tbl) {
        if (!in_range(e.key, 0x00A1, 0xFFE6)) return false;
        if (in_range(e.key, 0xAC00, 0xD7A3) || in_range(e.key, 0xF700, 0xF8FF)) return false;
    }
    return true;
}

// Group 1 (keys U+3400..U+3D2D) holds syllable codes; all other keys hold
// codes of the symbol and Hanja area.
constexpr bool values_in_their_areas() {
    for (const johab_map_entry& e : utf2njh_tbl) {
        const uint32_t lead = e.value >> 8;
        const uint32_t second = e.value & 0xFF;
        if (e.value > 0xFFFF) return false;
        if (in_range(e.key, 0x3400, 0x3D2D)) {
            if (!in_range(lead, 0x88, 0xD3) || !in_range(second, 0x41, 0xFD)) return false;
        } else {
            if (!in_range(lead, 0xD9, 0xDE) && !in_range(lead, 0xE0, 0xF9)) return false;
            if (!johap92_is_user_second_byte(second)) return false;
        }
    }
    return true;
}

constexpr bool values_unique() {
    std::array<uint32_t, JOHAP92_UTF2NJH_COUNT> values{};
    for (size_t i = 0; i < JOHAP92_UTF2NJH_COUNT; ++i) values[i] = utf2njh_tbl[i].value;
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) == values.end();
}

static_assert(sizeof utf2njh_tbl / sizeof utf2njh_tbl[0] == 8224, "the forward table holds 8224 entries");
static_assert(keys_strictly_ascending(), "forward table keys must be strictly ascending");
static_assert(keys_outside_rule_ranges(),
              "forward table keys must lie in U+00A1..U+FFE6 outside the rule ranges");
static_assert(values_in_their_areas(), "forward table values must lie in their Johab areas");
static_assert(values_unique(), "no Johab code may occur twice in the forward table");

// The index is built in parts: each part is its own constant evaluation, so
// no single one runs into the compiler's operation limit.
constexpr uint32_t kIndexPartSize = 0x2000;

template <uint32_t First>
constexpr std::array<uint16_t, kIndexPartSize> bmp_index_part = [] {
    std::array<uint16_t, kIndexPartSize> part{};
    for (uint32_t i = 0; i < kIndexPartSize; ++i) {
        const uint32_t code = johap92_code_by_rules(First + i);
        part[i] = code == JOHAP92_NO_CODE ? uint16_t{0} : johap92_bytes_of_code(code);
    }
    return part;
}();

template <uint32_t... Parts>
constexpr std::array<uint16_t, JOHAP92_BMP_INDEX_SIZE> join_index_parts(
    std::integer_sequence<uint32_t, Parts...>) {
    std::array<uint16_t, JOHAP92_BMP_INDEX_SIZE> index{};  // the guard entry past U+FFFF stays 0
    const std::array<uint16_t, kIndexPartSize>* parts[] = {&bmp_index_part<Parts * kIndexPartSize>...};
    for (size_t p = 0; p < sizeof...(Parts); ++p)
        for (size_t i = 0; i < kIndexPartSize; ++i) index[p * kIndexPartSize + i] = (*parts[p])[i];
    return index;
}

// Reverse of the syllable fields; -1 marks codes that no syllable uses.
constexpr std::array<int8_t, 32> medial_index_of_code = {-1, -1, -1, 0,  1,  2,  3,  4,  -1, -1, 5,
                                                         6,  7,  8,  9,  10, -1, -1, 11, 12, 13, 14,
                                                         15, 16, -1, -1, 17, 18, 19, 20, -1, -1};
constexpr std::array<int8_t, 32> final_index_of_code = {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 12, 13, 14, 15, 16, -1, 17, 18, 19,
                                                        20, 21, 22, 23, 24, 25, 26, 27, -1, -1};

// The UCS value of a syllable code, or 0 when the code is none.
uint32_t syllable_of_code(uint32_t code) {
    if (code < 0x8000) return 0;
    const uint32_t initial_code = (code >> 10) & 0x1F;
    const int medial = medial_index_of_code[(code >> 5) & 0x1F];
    const int final_index = final_index_of_code[code & 0x1F];
    if (!in_range(initial_code, 2, 20) || medial < 0 || final_index < 0) return 0;
    return 0xAC00 + (initial_code - 2) * 588 + static_cast<uint32_t>(medial) * 28 +
           static_cast<uint32_t>(final_index);
}

}  // namespace

constexpr std::array<uint16_t, JOHAP92_BMP_INDEX_SIZE> johap92_bmp_bytes =
    join_index_parts(std::make_integer_sequence<uint32_t, 0x10000 / kIndexPartSize>{});

int johap92_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    uint32_t value = 0;
    if (inc < 0x80) {
        value = inc;
    } else if (inc >> 8 == JOHAP92_USER_LEAD) {
        const uint32_t second = inc & 0xFF;
        if (!johap92_is_user_second_byte(second)) return 0;
        value = JOHAP92_USER_FIRST_UCS + (second < 0x91 ? second - 0x31 : second - 0x43);
    } else if (inc <= 0xD3FE) {
        // The Hangul region: letters with fill codes, unused field codes and
        // lead bytes below 0x88 are no syllable and must not decode as one.
        value = syllable_of_code(inc);
        if (value == 0) return 0;
    } else {
        value = johap92_search(njh2utf_tbl, JOHAP92_NJH2UTF_COUNT, inc);
        if (value == JOHAP92_NO_CODE) return 0;
    }
    *ucs4 = value;
    *ucs4_len = 4;
    return 4;
}

// The JOHAP92 tables, the BMP index derived from them, and the reverse
// mapping; in the decoding form also the index of every two-byte code. The
// descriptor is in the header.
#include "encodings/JOHAP92.h"

#include <algorithm>
#include <utility>

// constexpr after the extern declaration: external linkage, and the data is
// usable at compile time to check the table and build the index.
extern "C" constexpr johab_map_entry utf2njh_tbl[JOHAP92_UTF2NJH_COUNT] = {
#include "encodings/JOHAP92_table.inc"
};

#if ICV_JOHAP92_DECODING
extern "C" constexpr johab_map_entry johap92_decoding_njh2utf_tbl[JOHAP92_NJH2UTF_COUNT] = {
#include "encodings/JOHAP92_reverse_table.inc"
};
// The modules that read JOHAP92 export their full table under the name the
// encoding form's table has.
extern "C" ICV_EXPORT const johab_map_entry njh2utf_tbl[JOHAP92_NJH2UTF_COUNT]
    __attribute__((alias("johap92_decoding_njh2utf_tbl")));
#else
extern "C" constexpr johab_map_entry njh2utf_tbl[JOHAP92_NJH2UTF_COUNT] = {
    {0x0000, 0x0000},
};
#endif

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
        if (in_range(e.key, JOHAP92_SYLLABLES.first, JOHAP92_SYLLABLES.last) ||
            in_range(e.key, 0xF700, 0xF8FF))
            return false;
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

#if ICV_JOHAP92_DECODING
constexpr bool reverse_keys_strictly_ascending() {
    for (size_t i = 1; i < JOHAP92_NJH2UTF_COUNT; ++i)
        if (johap92_decoding_njh2utf_tbl[i - 1].key >= johap92_decoding_njh2utf_tbl[i].key) return false;
    return true;
}

// Every entry but the fill-code letters inverts one symbol or Hanja entry of
// the forward table; the letters are U+3131..U+3163 at codes that form no
// syllable.
constexpr bool reverse_entries_invert_forward() {
    size_t letters = 0;
    for (const johab_map_entry& e : johap92_decoding_njh2utf_tbl) {
        if (e.key <= 0xD3FE) {
            if (!in_range(e.value, 0x3131, 0x3163) || johap92_syllable_of_code(e.key) != 0) return false;
            ++letters;
            continue;
        }
        if (johap92_search(utf2njh_tbl, JOHAP92_UTF2NJH_COUNT, e.value) != e.key) return false;
    }
    return letters == 51;
}

static_assert(reverse_keys_strictly_ascending(), "reverse table keys must be strictly ascending");
static_assert(reverse_entries_invert_forward(), "the reverse table must invert the forward table");
#endif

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

}  // namespace

constexpr std::array<uint16_t, JOHAP92_BMP_INDEX_SIZE> johap92_bmp_bytes =
    join_index_parts(std::make_integer_sequence<uint32_t, 0x10000 / kIndexPartSize>{});

#if ICV_JOHAP92_DECODING
namespace {

template <uint32_t First>
constexpr std::array<uint16_t, kIndexPartSize> decode_index_part = [] {
    std::array<uint16_t, kIndexPartSize> part{};
    for (uint32_t i = 0; i < kIndexPartSize; ++i) {
        const uint32_t ucs = johap92_ucs_by_rules(0x8000 + First + i);
        part[i] = ucs == JOHAP92_NO_CODE ? uint16_t{0} : static_cast<uint16_t>(ucs);
    }
    return part;
}();

template <uint32_t... Parts>
constexpr std::array<uint16_t, JOHAP92_DECODE_INDEX_SIZE> join_decode_parts(
    std::integer_sequence<uint32_t, Parts...>) {
    std::array<uint16_t, JOHAP92_DECODE_INDEX_SIZE> index{};
    const std::array<uint16_t, kIndexPartSize>* parts[] = {&decode_index_part<Parts * kIndexPartSize>...};
    for (size_t p = 0; p < sizeof...(Parts); ++p)
        for (size_t i = 0; i < kIndexPartSize; ++i) index[p * kIndexPartSize + i] = (*parts[p])[i];
    return index;
}

}  // namespace

// Every character of a two-byte code lies in the BMP and is not U+0000, so
// 0 marks "none".
constexpr std::array<uint16_t, JOHAP92_DECODE_INDEX_SIZE> johap92_decode_index =
    join_decode_parts(std::make_integer_sequence<uint32_t, 0x8000 / kIndexPartSize>{});
#endif

#if ICV_JOHAP92_DECODING
int johap92_decoding_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
#else
int johap92_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
#endif
    const uint32_t value = johap92_ucs_by_rules(inc);
    if (value == JOHAP92_NO_CODE) return 0;
    *ucs4 = value;
    *ucs4_len = 4;
    return 4;
}

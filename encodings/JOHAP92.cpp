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

}  // namespace

// The indices are generated (tools/gen_johap92_table.py --bmp-index and
// --decode-index): built by the compiler they cost it tens of seconds and
// half a gigabyte on every build. The checks below hold them to the
// rules without the table search: every value the rules compute and every
// table entry is in its place, and nothing else has a code.

// Each entry of the generated index is B(code).
#define B(code) johap92_bytes_of_code(code)
constexpr std::array<uint16_t, JOHAP92_BMP_INDEX_SIZE> johap92_bmp_bytes = {
#include "encodings/JOHAP92_bmp_index.inc"
};  // the guard entry past U+FFFF stays 0
#undef B

namespace {

constexpr size_t count_nonzero(const uint16_t* values, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += values[i] != 0;
    return n;
}

// The values U+0001..U+007F, the user-defined row and the syllables by their
// rules, each table key at its code; so many codes and no more.
constexpr bool bmp_codes_follow_rules() {
    for (uint32_t u = 0; u <= JOHAP92_ASCII.last; ++u)
        if (johap92_bmp_bytes[u] != johap92_bytes_of_code(u)) return false;
    for (uint32_t u = JOHAP92_USER_ROW.first; u <= JOHAP92_USER_ROW.last; ++u)
        if (johap92_bmp_bytes[u] != johap92_bytes_of_code(johap92_code_by_rules(u))) return false;
    for (uint32_t u = JOHAP92_SYLLABLES.first; u <= JOHAP92_SYLLABLES.last; ++u)
        if (johap92_bmp_bytes[u] != johap92_bytes_of_code(johap92_syllable_code(u))) return false;
    for (const johab_map_entry& e : utf2njh_tbl)
        if (johap92_bmp_bytes[e.key] != johap92_bytes_of_code(e.value)) return false;
    const size_t computed = JOHAP92_ASCII.last + JOHAP92_USER_ROW.size() + JOHAP92_SYLLABLES.size();
    return johap92_bmp_bytes.back() == 0 &&
           count_nonzero(johap92_bmp_bytes.data(), johap92_bmp_bytes.size()) ==
               computed + JOHAP92_UTF2NJH_COUNT;
}
static_assert(bmp_codes_follow_rules(), "the BMP index must give what johap92_code_by_rules gives");

}  // namespace

#if ICV_JOHAP92_DECODING
// Every character of a two-byte code lies in the BMP and is not U+0000, so
// 0 marks "none". One zero entry follows the last code.
constexpr std::array<uint16_t, JOHAP92_DECODE_INDEX_SIZE> johap92_decode_index = {
#include "encodings/JOHAP92_decode_index.inc"
};

namespace {

// The user-defined row and the syllables by their rules, each reverse table
// entry at its code; so many characters and no more.
constexpr bool decode_index_follows_rules() {
    for (uint32_t second = 0; second <= 0xFF; ++second) {
        const uint32_t code = JOHAP92_USER_LEAD << 8 | second;
        const uint32_t want = johap92_ucs_by_rules(code);
        if (johap92_decoded(code) != (want == JOHAP92_NO_CODE ? 0 : want)) return false;
    }
    for (uint32_t u = JOHAP92_SYLLABLES.first; u <= JOHAP92_SYLLABLES.last; ++u)
        if (johap92_decoded(johap92_syllable_code(u)) != u) return false;
    for (const johab_map_entry& e : johap92_decoding_njh2utf_tbl)
        if (johap92_decoded(e.key) != e.value) return false;
    const size_t computed = JOHAP92_USER_ROW.size() + JOHAP92_SYLLABLES.size();
    return johap92_decode_index.back() == 0 &&
           count_nonzero(johap92_decode_index.data(), johap92_decode_index.size()) ==
               computed + JOHAP92_NJH2UTF_COUNT;
}
static_assert(decode_index_follows_rules(), "the decoding index must give what johap92_ucs_by_rules gives");

}  // namespace
#endif

#if ICV_JOHAP92_DECODING
int johap92_decoding_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
#else
int johap92_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
#endif
#if ICV_JOHAP92_DECODING
    // Two-byte codes from the index the reader reads too (0 there: none),
    // rather than by the rules and a table search for every character.
    if (inc >= 0x80 && (inc < 0x8000 || inc > 0xFFFF)) return 0;
    const uint32_t value = inc < 0x80 ? inc : johap92_decoded(inc);
    if (value == 0 && inc != 0) return 0;
#else
    const uint32_t value = johap92_ucs_by_rules(inc);
    if (value == JOHAP92_NO_CODE) return 0;
#endif
    *ucs4 = value;
    *ucs4_len = 4;
    return 4;
}

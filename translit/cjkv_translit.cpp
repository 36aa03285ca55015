// The transliteration plug-in: for a character that JOHAP92 cannot
// represent, the nearest text that it can, from a generated table.
//
// The engine loads this library by path and calls only `transliterate`;
// nothing here depends on the engine beyond the shape of that call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "generic_iconv/generic_iconv.h"

namespace {

// What the engine's transliteration buffer holds.
constexpr uint32_t kMaxAnswer = 8;

struct translit_entry {
    uint32_t key;                 // the character, a BMP value
    uint32_t len;                 // values in `values`, 1..kMaxAnswer
    uint32_t values[kMaxAnswer];  // its replacement, every value one JOHAP92 has
};

constexpr translit_entry translit_table[] = {
#include "translit/translit_table.inc"
};

// The lookup is a binary search: a table out of order would silently miss.
constexpr bool keys_ascending() {
    for (size_t i = 1; i < std::size(translit_table); ++i)
        if (translit_table[i - 1].key >= translit_table[i].key) return false;
    return true;
}

constexpr bool answers_fit() {
    for (const translit_entry& e : translit_table)
        if (e.len < 1 || e.len > kMaxAnswer) return false;
    return true;
}

static_assert(keys_ascending(), "translit_table must be sorted by key without duplicates");
static_assert(answers_fit(), "every translit_table answer must have 1..8 values");

}  // namespace

extern "C" ICV_EXPORT int transliterate(uint32_t* out, size_t* out_len, const uint32_t* in, size_t in_len) {
    // Only a single character is looked up; a sequence has no entry.
    if (out == nullptr || out_len == nullptr || in == nullptr || in_len != sizeof(uint32_t)) return 0;
    const uint32_t ch = in[0];
    const translit_entry* end = std::end(translit_table);
    const translit_entry* hit =
        std::lower_bound(std::begin(translit_table), end, ch,
                         [](const translit_entry& e, uint32_t key) { return e.key < key; });
    if (hit == end || hit->key != ch) return 0;
    std::copy_n(hit->values, hit->len, out);
    *out_len = hit->len * sizeof(uint32_t);
    return 1;
}

// The engine calls through its own pointer type: keep the two in step.
static_assert(std::is_same_v<decltype(&transliterate), translit_func>);

/*
 * Sorts characters into lists by asking a table and a second converter, then draws seeded
 * pseudo-random UCS-4BE texts from those lists. make_repertoire has to run first, because the
 * generators pick from what it returns. A generator seeds its own random engine, opens a Writer on
 * a local Corpus and puts characters until the budget is spent. The Writer keeps the bytes and the
 * counts by kind in step. load_corpus instead fills a Corpus from a file and counts the kinds from
 * the bytes.
 */
#include "bench/inputs.h"

#include <fstream>
#include <iterator>

namespace bench {

namespace {

constexpr uint32_t kHangulFirst = 0xAC00;
constexpr uint32_t kHangulLast = 0xD7A3;

bool is_hangul(uint32_t c) {
    return c >= kHangulFirst && c <= kHangulLast;
}
bool is_hanja(uint32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFA0B);
}
// Table keys standing for the syllables at their early Unicode places.
bool is_old_hangul(uint32_t c) {
    return c >= 0x3400 && c <= 0x3D2D;
}
// No value passes both this test and is_hanja; what fails both, such as 0xAC00, is left out of the
// table walk in make_repertoire.
bool is_symbol_key(uint32_t c) {
    return c < 0x3400 || c >= 0xFF00;
}

// Syllables that make up a large share of ordinary Korean prose.
constexpr char32_t kFrequentHangul[] =
    U"이다는에의가하고을를지한기서로사아리자도어나수정대시인일국적여전우주들해게그것으만부상보라요니입제";

enum class Kind { ascii, hangul, hanja, symbol, other };

// Appends characters as UCS-4BE until the byte budget is spent.
struct Writer {
    Corpus& corpus;
    size_t capacity_chars;

    bool full() const { return corpus.chars >= capacity_chars; }

    // Drops the character once the text is full, so callers may finish a word without checking.
    // The last word is then cut short and the size stays exact.
    void put(uint32_t c, Kind kind) {
        if (full()) return;
        // Most significant byte first: U+AC00 becomes 00 00 AC 00.
        const char be[4] = {static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                            static_cast<char>(c)};
        corpus.bytes.append(be, 4);
        ++corpus.chars;
        switch (kind) {
            case Kind::ascii: ++corpus.ascii; break;
            case Kind::hangul: ++corpus.hangul; break;
            case Kind::hanja: ++corpus.hanja; break;
            case Kind::symbol: ++corpus.symbols; break;
            case Kind::other: ++corpus.other; break;
        }
    }
};

// The budget is rounded down to whole characters: 10 bytes give room for 2 characters, 8 bytes.
Writer start(Corpus& corpus, size_t bytes) {
    corpus.bytes.reserve(bytes / 4 * 4);
    return Writer{corpus, bytes / 4};
}

// The list must not be empty: with size 0 the upper bound would wrap round to the largest size_t.
template <class Rng>
uint32_t pick(Rng& rng, const std::vector<uint32_t>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

template <class Rng>
bool chance(Rng& rng, double p) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p;
}

// 70 % from the frequent list, the rest from every syllable.
template <class Rng>
uint32_t syllable(Rng& rng, const Repertoire& rep) {
    // The full list holds the frequent syllables too, so their real share is a little above 70 %.
    return chance(rng, 0.7) ? pick(rng, rep.frequent_hangul) : pick(rng, rep.hangul);
}

template <class Rng>
void ascii_word(Rng& rng, const Repertoire& rep, Writer& w) {
    const int len = std::uniform_int_distribution<int>(2, 8)(rng);
    for (int i = 0; i < len; ++i) w.put(pick(rng, rep.ascii_letters), Kind::ascii);
}

}  // namespace

PeerFilter::PeerFilter(const char* to_code)
    : cd_(iconv_open(to_code, "UCS-4BE")), known_(0x10000, static_cast<int8_t>(-1)) {}

PeerFilter::~PeerFilter() {
    if (usable()) iconv_close(cd_);
}

// Remembers the answer for values below 0x10000; higher ones are asked again each time. An empty
// output counts as a refusal.
bool PeerFilter::converts(uint32_t c) {
    if (!usable()) return false;
    if (c < known_.size() && known_[c] >= 0) return known_[c] == 1;
    const bool ok = !output(c).empty();
    if (c < known_.size()) known_[c] = ok ? 1 : 0;
    return ok;
}

std::string PeerFilter::output(uint32_t c) {
    if (!usable()) return {};
    char in[4] = {static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                  static_cast<char>(c)};
    char out[16];
    char* ip = in;
    char* op = out;
    size_t in_left = sizeof in, out_left = sizeof out;
    const size_t r = iconv(cd_, &ip, &in_left, &op, &out_left);
    // Puts the descriptor back in its initial state, so that a refused character cannot affect the
    // next question.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (r == static_cast<size_t>(-1) || in_left != 0) return {};
    return std::string(out, sizeof out - out_left);
}

Repertoire make_repertoire(const TableEntry* table, size_t entries, PeerFilter& peer) {
    Repertoire rep;
    std::vector<bool> in_table(0x10000, false);
    for (size_t i = 0; i < entries; ++i) {
        const uint32_t c = table[i].ucs;
        // Marked before the filters below, so that no_target holds only characters the table
        // lacks, not those the peer refuses.
        if (c < in_table.size()) in_table[c] = true;
        // Skipped here because the loop over kHangulFirst to kHangulLast adds the syllables at
        // their present places.
        if (is_old_hangul(c)) continue;
        const bool hanja = is_hanja(c);
        if (!hanja && !is_symbol_key(c)) continue;
        if (!peer.converts(c)) {
            ++rep.dropped_by_peer;
            continue;
        }
        // The table code as two bytes, high byte first: 0x8861 gives 88 61. A character the peer
        // writes otherwise is noted but still kept.
        const char johab[2] = {static_cast<char>(table[i].johab >> 8), static_cast<char>(table[i].johab)};
        if (peer.output(c) != std::string(johab, 2)) rep.peer_differs.push_back(c);
        (hanja ? rep.hanja : rep.symbols).push_back(c);
    }
    for (uint32_t c = kHangulFirst; c <= kHangulLast; ++c)
        if (peer.converts(c)) rep.hangul.push_back(c);
    // The array ends with the literal's terminating zero, which the test for 0 leaves out.
    for (char32_t c : kFrequentHangul)
        if (c != 0 && peer.converts(c)) rep.frequent_hangul.push_back(c);
    for (uint32_t c = 'A'; c <= 'z'; ++c)
        if ((c <= 'Z' || c >= 'a') && peer.converts(c)) rep.ascii_letters.push_back(c);
    for (uint32_t c = 0xC0; c <= 0x17F; ++c)
        if (!in_table[c]) rep.no_target.push_back(c);
    return rep;
}

Corpus korean_mix(const Repertoire& rep, size_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Corpus corpus;
    Writer w = start(corpus, bytes);
    // Spaces count with the ASCII half; a word of the other half follows
    // whenever one half falls behind.
    size_t words = 0;
    while (!w.full()) {
        // Both counts start at 0, so a Hangul word comes first. After 3 syllables and a space it
        // is 3 against 1 and an ASCII word follows; 5 letters and a space make it 3 against 7, and
        // Hangul is next.
        if (corpus.hangul + corpus.hanja <= corpus.ascii) {
            const int len = std::uniform_int_distribution<int>(1, 4)(rng);
            for (int i = 0; i < len; ++i) {
                if (chance(rng, 0.02))
                    w.put(pick(rng, rep.hanja), Kind::hanja);
                else
                    w.put(syllable(rng, rep), Kind::hangul);
            }
        } else {
            ascii_word(rng, rep, w);
        }
        if (chance(rng, 0.05)) w.put(pick(rng, rep.symbols), Kind::symbol);
        w.put(++words % 16 == 0 ? '\n' : ' ', Kind::ascii);
    }
    return corpus;
}

Corpus pure_ascii(const Repertoire& rep, size_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Corpus corpus;
    Writer w = start(corpus, bytes);
    size_t words = 0;
    while (!w.full()) {
        ascii_word(rng, rep, w);
        if (chance(rng, 0.08)) w.put(chance(rng, 0.5) ? '.' : ',', Kind::ascii);
        w.put(++words % 12 == 0 ? '\n' : ' ', Kind::ascii);
    }
    return corpus;
}

Corpus pure_hangul(const Repertoire& rep, size_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Corpus corpus;
    Writer w = start(corpus, bytes);
    while (!w.full()) w.put(syllable(rng, rep), Kind::hangul);
    return corpus;
}

Corpus hanja_and_symbols(const Repertoire& rep, size_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Corpus corpus;
    Writer w = start(corpus, bytes);
    // One index runs over both lists, so each entry is equally likely. With 4 Hanja and 2 symbols,
    // index 5 is symbols[1].
    const size_t total = rep.hanja.size() + rep.symbols.size();
    while (!w.full()) {
        const size_t i = std::uniform_int_distribution<size_t>(0, total - 1)(rng);
        if (i < rep.hanja.size())
            w.put(rep.hanja[i], Kind::hanja);
        else
            w.put(rep.symbols[i - rep.hanja.size()], Kind::symbol);
    }
    return corpus;
}

Corpus no_identical_target(const Repertoire& rep, size_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Corpus corpus;
    Writer w = start(corpus, bytes);
    while (!w.full()) w.put(pick(rng, rep.no_target), Kind::other);
    return corpus;
}

Corpus a_third_without_target(const Repertoire& rep, size_t bytes, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Corpus corpus;
    Writer w = start(corpus, bytes);
    while (!w.full()) {
        // The kind is drawn before the character, so each kind gets about a third however long its
        // list is.
        const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
        if (kind == 0)
            w.put(pick(rng, rep.no_target), Kind::other);
        else if (kind == 1)
            w.put(syllable(rng, rep), Kind::hangul);
        else
            w.put(pick(rng, rep.ascii_letters), Kind::ascii);
    }
    return corpus;
}

Corpus load_corpus(const std::string& path) {
    Corpus corpus;
    std::ifstream file(path, std::ios::binary);
    if (!file) return corpus;
    corpus.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Rounds down: a file of 10 bytes counts 2 characters, while bytes keeps all 10.
    corpus.chars = corpus.bytes.size() / 4;
    const auto* p = reinterpret_cast<const unsigned char*>(corpus.bytes.data());
    for (size_t i = 0; i < corpus.chars; ++i, p += 4) {
        const uint32_t c = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        // Symbols are not told apart in a loaded file; they are counted under other.
        if (c < 0x80)
            ++corpus.ascii;
        else if (is_hangul(c))
            ++corpus.hangul;
        else if (is_hanja(c))
            ++corpus.hanja;
        else
            ++corpus.other;
    }
    return corpus;
}

}  // namespace bench

// Benchmark inputs: UCS-4BE text generated from a fixed seed, limited to
// characters that both converters under test accept.
#ifndef ICV_BENCH_INPUTS_H
#define ICV_BENCH_INPUTS_H

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench {

// One entry of the module's exported utf2njh_tbl.
struct TableEntry {
    uint32_t ucs;
    uint32_t johab;
};

// Asks the C library's converter once per character whether it converts it.
class PeerFilter {
   public:
    explicit PeerFilter(const char* to_code);
    ~PeerFilter();
    PeerFilter(const PeerFilter&) = delete;
    PeerFilter& operator=(const PeerFilter&) = delete;

    bool converts(uint32_t c);
    // The bytes the peer writes for c; empty when it rejects it.
    std::string output(uint32_t c);
    bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

   private:
    iconv_t cd_;
    std::vector<int8_t> known_;  // per BMP value: -1 not asked yet, 0 no, 1 yes
};

// The characters inputs are drawn from.
struct Repertoire {
    std::vector<uint32_t> frequent_hangul;  // a short list of common syllables
    std::vector<uint32_t> hangul;           // every syllable the peer converts
    std::vector<uint32_t> hanja;
    std::vector<uint32_t> symbols;
    std::vector<uint32_t> ascii_letters;
    std::vector<uint32_t> no_target;     // letters without a Johab code
    size_t dropped_by_peer = 0;          // table characters the peer rejects
    std::vector<uint32_t> peer_differs;  // kept characters the peer writes otherwise
};

Repertoire make_repertoire(const TableEntry* table, size_t entries, PeerFilter& peer);

// A generated or loaded input and what it is made of.
struct Corpus {
    std::string bytes;  // UCS-4BE
    size_t chars = 0;
    size_t ascii = 0, hangul = 0, hanja = 0, symbols = 0, other = 0;
};

// About half ASCII words and spaces, half Hangul syllables (most from the
// frequent list), about 1 % Hanja and 1 % symbols. A shorter text with the
// same seed is a prefix of a longer one.
Corpus korean_mix(const Repertoire& rep, size_t bytes, uint64_t seed);
Corpus pure_ascii(const Repertoire& rep, size_t bytes, uint64_t seed);
Corpus pure_hangul(const Repertoire& rep, size_t bytes, uint64_t seed);
Corpus hanja_and_symbols(const Repertoire& rep, size_t bytes, uint64_t seed);
Corpus no_identical_target(const Repertoire& rep, size_t bytes, uint64_t seed);
// One character in three without a target, among Hangul syllables and letters.
Corpus a_third_without_target(const Repertoire& rep, size_t bytes, uint64_t seed);

// A user's UCS-4BE file; empty bytes when it cannot be read.
Corpus load_corpus(const std::string& path);

}  // namespace bench

#endif

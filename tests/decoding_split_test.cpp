// Pieces against one call, for every module: converting a text in one call
// and a flush gives the same bytes as converting it piece by piece (cuts
// anywhere, inside characters and escapes too) with the output room cut up.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "generic_iconv/iconv_common_impl.h"
#include "support/decoding_support.h"
#include "support/pieces_driver.h"

namespace {

using icvtest::bytes;
using icvtest::hex;

// The encoding a module reads. TextGenerator uses it to choose how characters are spelled and
// which byte sequences count as illegal, so it must match the input side of the module under test.
enum class Source { ucs4be, johap92, utf8 };

struct ModuleUnderTest {
    const char* file;
    Source source;
};

// Random input text and flags from one seeded generator. The test also draws cuts and output room
// from it, so an added or removed draw changes every later case.
class TextGenerator {
   public:
    TextGenerator(uint32_t seed, Source source) : rng_(seed), source_(source) {}

    // Uniform in 0..n-1. n must be at least 1, since for 0 the unsigned n - 1 wraps to the largest
    // size_t.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    int flags() {
        static constexpr int kRestore[] = {BEH_UNHEX_ILLEGAL, BEH_UNHEX_NON_ID,
                                           BEH_UNHEX_ILLEGAL | BEH_UNHEX_NON_ID, 0};
        static constexpr int kOther[] = {BEH_HEX_NON_ID | BEH_HEX_ILLEGAL,
                                         BEH_HEX_ILLEGAL,
                                         BEH_REPLACE_INVALID,
                                         BEH_DISCARD_ILLEGAL | BEH_DISCARD_NON_ID,
                                         BEH_REPLACE_INVALID | BEH_HEX_NON_ID,
                                         BEH_HEX_ILLEGAL | BEH_SKIP_NUL};
        // One entry from each table, so 4 x 6 = 24 combinations; the 0 in kRestore leaves a kOther
        // entry alone.
        return kRestore[below(std::size(kRestore))] | kOther[below(std::size(kOther))];
    }

    std::string text() {
        std::string s;
        if (source_ == Source::utf8 && below(4) == 0) s += bytes({0xEF, 0xBB, 0xBF});
        const size_t tokens = 1 + below(12);
        for (size_t i = 0; i < tokens; ++i) s += token();
        return s;
    }

   private:
    // Spells text in the source encoding. For Johab only ASCII and the pool characters have a
    // branch of their own; anything else silently becomes D9 31.
    std::string chars(std::u32string_view text) {
        switch (source_) {
            case Source::ucs4be: return icvtest::ucs4be(text);
            case Source::utf8: return icvtest::utf8(text);
            case Source::johap92: break;
        }
        // The characters of the pool below, as Johab codes.
        std::string out;
        for (char32_t c : text) {
            if (c < 0x80)
                out.push_back(static_cast<char>(c));
            else if (c == U'가')
                out += bytes({0x88, 0x61});
            else if (c == U'힣')
                out += bytes({0xD3, 0xBD});
            else if (c == U'ㄱ')
                out += below(2) ? bytes({0x88, 0x41}) : bytes({0xDA, 0xA1});
            else if (c == U'一')
                out += bytes({0xF1, 0xBC});
            else
                out += bytes({0xD9, 0x31});  // ideographic space
        }
        return out;
    }

    std::string illegal() {
        switch (source_) {
            case Source::ucs4be: return icvtest::ucs4be({0xD800});
            case Source::johap92: {
                static const std::string kBad[] = {bytes({0x88, 0x0A}), bytes({0xD9, 0xE6}),
                                                   bytes({0xD8, 0x20}), bytes({0x88, 0x80}), bytes({0xFF})};
                return kBad[below(std::size(kBad))];
            }
            case Source::utf8: break;
        }
        // Cut-off sequences, a surrogate, a value above U+10FFFF and stray bytes. The next token
        // can complete a cut-off one: E1 80 followed by the token 80 reads as U+1000.
        static const std::string kBad[] = {
            bytes({0xC0}),       bytes({0xE1, 0x80}), bytes({0xED, 0xA0, 0x80}),
            bytes({0xF4, 0x90}), bytes({0x80}),       bytes({0xF0, 0x9F, 0x98})};
        return kBad[below(std::size(kBad))];
    }

    std::string token() {
        const char* prefix = below(2) == 0 ? "IL--" : "NI--";
        static constexpr char kDigits[] = "0123456789ABCDEFabcdef";
        switch (below(9)) {
            case 0:
            case 1: {  // a whole escape, or one broken off
                // 22 is the number of digits without the terminating NUL, upper and lower case
                // both included.
                std::string s = std::string(prefix) + kDigits[below(22)] + kDigits[below(22)];
                // Keeps 1 to 5 of the 6 characters, so at least the last digit is lost: "IL--4F"
                // may end as "IL--4" or just "I".
                if (below(3) == 0) s.resize(1 + below(5));
                return chars(std::u32string(s.begin(), s.end()));
            }
            case 2:
            case 3: {
                static constexpr char32_t kPool[] = U"ILN-41 .\n가힣ㄱ一\u3000";
                std::u32string s;
                // The - 1 leaves out the literal's terminator; U+0000 comes from its own case
                // below.
                for (size_t n = 1 + below(4); n > 0; --n) s.push_back(kPool[below(std::size(kPool) - 1)]);
                return chars(s);
            }
            case 4:
            case 5: return illegal();
            // Built by count, because a literal U"\0" passed as a view would have length zero.
            case 6: return chars(std::u32string(1, below(2) ? U'\0' : U'A'));
            case 7:  // no Johab code, where the source can say so
                // chars() would turn either value below into an ideographic space for Johab, so a
                // syllable stands in.
                if (source_ == Source::johap92) return chars(U"가");
                return chars(below(2) ? U"\U0001F600" : U"\u00B7");
            // A byte-order mark at any place in the text, not just the start. For Johab, chars()
            // writes it as D9 31.
            default: return chars(U"\uFEFF");
        }
    }

    std::mt19937 rng_;
    Source source_;
};

using icvtest::PiecesOutcome;

// Opens a handle of its own, so no state carries over between runs. The output room grows with the
// input: 10 bytes get 24 * 10 + 64 = 304.
PiecesOutcome convert_whole(icvtest::Module& m, int flags, const std::string& input) {
    void* cd = m.open_attr(flags, nullptr);
    const PiecesOutcome o = icvtest::convert_in_one_call(m.iconv, cd, input, 24 * input.size() + 64);
    m.close(cd);
    return o;
}

PiecesOutcome convert_in_pieces(icvtest::Module& m, int flags, const std::string& input,
                                const std::vector<size_t>& cuts, TextGenerator& gen, bool tight) {
    void* cd = m.open_attr(flags, nullptr);
    // The room is drawn anew whenever the driver asks: 1 to 8 bytes when tight, otherwise the
    // driver's maximum.
    const PiecesOutcome o = icvtest::convert_in_pieces(m.iconv, cd, input, cuts, [&]() -> size_t {
        return tight ? 1 + gen.below(8) : icvtest::kPiecesMaxRoom;
    });
    m.close(cd);
    return o;
}

class DecodingSplit : public ::testing::TestWithParam<ModuleUnderTest> {};

TEST_P(DecodingSplit, PiecesGiveTheSameOutputAsOneCall) {
    icvtest::Module& m = icvtest::module_file(GetParam().file);
    ASSERT_NE(m.handle, nullptr);
    // The fixed seed makes a failing case number repeatable, as long as the sequence of draws
    // stays the same.
    TextGenerator gen(0xC0FFEEu, GetParam().source);
    constexpr int kIterations = 10000;
    int compared = 0, mismatches = 0;
    for (int iter = 0; iter < kIterations; ++iter) {
        const int flags = gen.flags();
        const std::string input = gen.text();
        const PiecesOutcome whole = convert_whole(m, flags, input);
        if (!whole.ok()) continue;  // an error ends the conversion: nothing to compare
        const std::vector<size_t> cuts = icvtest::random_cuts(gen, 6, input.size());
        const PiecesOutcome pieces = convert_in_pieces(m, flags, input, cuts, gen, gen.below(2) == 0);
        ++compared;
        // A run in pieces that stops with an error counts as a mismatch too, since the single call
        // succeeded on the same input.
        if (pieces.ok() && pieces.output == whole.output) continue;
        // Only the first five mismatches are printed, but the count goes on for the final check.
        if (++mismatches <= 5) {
            ADD_FAILURE() << "case " << iter << ": flags " << flags << ", input " << hex(input) << ", cuts"
                          << icvtest::spaced_numbers(cuts) << "\n  one call: " << hex(whole.output)
                          << "\n  pieces:   " << hex(pieces.output)
                          << (pieces.ok() ? "" : "\n  stopped: " + pieces.why());
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared << " cases compared";
    // Guards against a hollow pass: if errors made the loop skip too many cases, zero mismatches
    // would prove little. At least 5001 of the 10000 must be compared.
    EXPECT_GT(compared, kIterations / 2);
}

const ModuleUnderTest kModules[] = {{icvtest::kUcs4beToJohap92, Source::ucs4be},
                                    {icvtest::kJohap92ToUcs4be, Source::johap92},
                                    {icvtest::kJohap92ToUtf8, Source::johap92},
                                    {icvtest::kUtf8ToJohap92, Source::utf8}};

std::string module_name(const ::testing::TestParamInfo<ModuleUnderTest>& info) {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores in these names, and they must be
    // unique. The extension and punctuation are dropped, so "A-B.so" would give "AB"; two files
    // differing only there would clash.
    for (const char* c = info.param.file; *c != '\0' && *c != '.'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Modules, DecodingSplit, ::testing::ValuesIn(kModules), module_name);

}  // namespace

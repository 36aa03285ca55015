// Helpers for the tests of the C library converter: text in UTF-8, what the
// module itself makes of a text, and iconv(3) calls with exact positions.
#ifndef ICV_GCONV_SUPPORT_H
#define ICV_GCONV_SUPPORT_H

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "tests/support/test_support.h"

namespace gconvtest {

inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        const auto v = static_cast<uint32_t>(c);
        if (v < 0x80) {
            out.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (v >> 18)));
            out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
    }
    return out;
}

// A text of our own: ASCII, Hangul syllables, KS X 1001 symbols and Hanja,
// a NUL, a byte-order mark inside the text, and characters that JOHAP92
// lacks (e with acute, an emoji above U+FFFF).
inline const std::u32string& sample_text() {
    using namespace std::string_literals;
    static const std::u32string text =
        U"Johab \uD55C\uAE00 \uD14C\uC2A4\uD2B8: \u6F22\u5B57 \u2605\u00B1\u3131 "
        U"caf\u00E9 \U0001F600 \uAC00\uD7A3\uFEFF\u0000end\n"s;
    return text;
}

// The sample without the characters that JOHAP92 lacks: what the strict
// conversion (no //TRANSLIT, no //IGNORE) converts without an error.
inline std::u32string identical_text() {
    std::u32string text;
    for (char32_t c : sample_text())
        if (c != U'\u00E9' && c != U'\U0001F600') text.push_back(c);
    return text;
}

inline std::u32string repeated(const std::u32string& text, size_t times) {
    std::u32string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

// The module's own output for `text` with behaviour `flags`, in one call.
inline icvtest::CallResult module_convert(const icvtest::Module& m, const std::u32string& text,
                                          int flags = 0) {
    void* cd = m.open_attr(flags, nullptr);
    const std::string in = icvtest::ucs4be(text);
    icvtest::CallResult c = icvtest::call_iconv(m.iconv, cd, in, in.size() * 16 + 16);
    m.close(cd);
    return c;
}

// What the module writes for each character on its own.
inline std::vector<std::string> module_per_char(const icvtest::Module& m, const std::u32string& text,
                                                int flags = 0) {
    std::vector<std::string> out;
    for (char32_t c : text) out.push_back(module_convert(m, std::u32string(1, c), flags).output);
    return out;
}

// One iconv(3) call on `input` from `offset` with `room` bytes of output.
struct Call {
    size_t result;
    int error;
    std::string output;
    size_t consumed;
};

inline Call call_iconv(iconv_t cd, const std::string& input, size_t offset, size_t room) {
    std::string out(room, '\0');
    char* in = const_cast<char*>(input.data()) + offset;
    size_t in_left = input.size() - offset;
    char* op = out.data();
    size_t out_left = room;
    errno = 0;
    const size_t r = iconv(cd, &in, &in_left, &op, &out_left);
    const int e = errno;
    out.resize(room - out_left);
    return {r, e, out, input.size() - offset - in_left};
}

constexpr size_t kFailed = static_cast<size_t>(-1);

// A text written twice, in JOHAP92 and in UTF-8, as pieces that read the
// same in both: a character, or a byte that is no character (an invalid
// byte, a lead byte whose next byte cannot follow it, a lead byte cut off
// at the end). Positions are compared as piece boundaries.
struct TwinText {
    std::string johap92;
    std::string utf8;
    std::vector<size_t> johap92_bounds{0};
    std::vector<size_t> utf8_bounds{0};

    void add(const std::string& johap92_piece, const std::string& utf8_piece) {
        johap92 += johap92_piece;
        utf8 += utf8_piece;
        johap92_bounds.push_back(johap92.size());
        utf8_bounds.push_back(utf8.size());
    }
    // Characters, JOHAP92 as the UCS-4BE to JOHAP92 module writes them.
    void add_text(const icvtest::Module& to_johap92, const std::u32string& text) {
        const std::vector<std::string> codes = module_per_char(to_johap92, text);
        for (size_t i = 0; i < text.size(); ++i) add(codes[i], gconvtest::utf8(text.substr(i, 1)));
    }
    void add_invalid_byte() { add("\xFF", "\xFF"); }
    // A lead byte alone: JOHAP92 0x88 and UTF-8 0xC3 both lead a two-byte
    // character; followed by a space (or nothing) they are invalid (cut).
    void add_lone_lead() { add("\x88", "\xC3"); }
};

// The piece boundary at byte `offset`, -1 if it is inside a piece.
inline long piece_at(const std::vector<size_t>& bounds, size_t offset) {
    const auto it = std::lower_bound(bounds.begin(), bounds.end(), offset);
    return it != bounds.end() && *it == offset ? static_cast<long>(it - bounds.begin()) : -1;
}

// Texts for comparing a conversion from JOHAP92 with the library's own
// from UTF-8.
struct Twin {
    const char* name;
    TwinText text;
    bool small_rooms;  // large texts only with rooms that take many characters
};

// The characters of the twin texts: Hangul (one syllable outside KS X 1001), Hanja, symbols, ASCII, a NUL,
// and a line end: what each target holds differs.
inline const std::u32string& twin_characters() {
    static const std::u32string text =
        U"Ab \uD55C\uAE00 \uAC02\u6F22\u5B57\u2605\u00B1\u3131 x\u2026y\n" + std::u32string(1, U'\0');
    return text;
}

inline std::vector<Twin> twins(const icvtest::Module& to_johap92) {
    std::vector<Twin> out;
    Twin plain{"characters", {}, true};
    plain.text.add_text(to_johap92, twin_characters());
    out.push_back(plain);

    Twin invalid{"invalid bytes", {}, true};
    invalid.text.add_invalid_byte();
    invalid.text.add_text(to_johap92, U"\uD55C");
    invalid.text.add_lone_lead();
    invalid.text.add_text(to_johap92, U" a\uAE00");
    invalid.text.add_invalid_byte();
    invalid.text.add_invalid_byte();
    invalid.text.add_text(to_johap92, twin_characters());
    invalid.text.add_lone_lead();
    invalid.text.add_text(to_johap92, U"\n");
    out.push_back(invalid);

    Twin cut{"cut at the end", {}, true};
    cut.text.add_text(to_johap92, twin_characters());
    cut.text.add_lone_lead();
    out.push_back(cut);

    // More than a step buffer of 8160 characters, with invalid bytes on
    // either side of its end.
    Twin large{"large", {}, false};
    for (int i = 0; i < 800; ++i) {
        large.text.add_text(to_johap92, twin_characters());
        if (i % 97 == 3) large.text.add_invalid_byte();
    }
    out.push_back(large);
    return out;
}

}  // namespace gconvtest

#endif

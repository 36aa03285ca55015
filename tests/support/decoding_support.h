// The four modules by file name, and text builders for their encodings.
#ifndef ICV_DECODING_SUPPORT_H
#define ICV_DECODING_SUPPORT_H

#include <map>
#include <memory>
#include <string>

#include "test_support.h"

namespace icvtest {

// A module of the test build's module directory, loaded once per process.
inline Module& module_file(const std::string& file) {
    // Lives until the process ends, so a returned reference stays valid; the unique_ptr keeps each
    // Module in place while the map grows.
    static std::map<std::string, std::unique_ptr<Module>> loaded;
    // A new name gets an empty pointer here, and the reference lets the next line fill the map's
    // own entry.
    auto& m = loaded[file];
    if (!m) m = std::make_unique<Module>((std::string(ICV_TEST_MODULE_DIR) + "/" + file).c_str());
    return *m;
}

// In these names the source encoding stands before the "%" and the target after it.
inline constexpr const char* kJohap92ToUcs4be = "JOHAP92%UCS-4BE.so";
inline constexpr const char* kJohap92ToUtf8 = "JOHAP92%UTF-8.so";
inline constexpr const char* kUtf8ToJohap92 = "UTF-8%JOHAP92.so";
inline constexpr const char* kUcs4beToJohap92 = "UCS-4BE%JOHAP92.so";
inline constexpr const char* kUtf8ToUcs4be = "UTF-8%UCS-4BE.so";
inline constexpr const char* kUcs4beToUtf8 = "UCS-4BE%UTF-8.so";

// UTF-8 of UCS values, shortest form.
inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        const uint32_t v = c;
        // Each branch takes the shortest form that holds the value: U+AC00 is below 0x10000 and
        // becomes EA B0 80. Surrogates are not filtered, so 0xD800 becomes ED A0 80 and can serve
        // as illegal input.
        if (v < 0x80) {
            out.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | v >> 6));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | v >> 12));
            out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | v >> 18));
            out.push_back(static_cast<char>(0x80 | (v >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
    }
    return out;
}

// Bytes given as numbers.
inline std::string bytes(std::initializer_list<unsigned> list) {
    std::string out;
    // Taking unsigned numbers lets callers write 0xD9 without a cast; only the low eight bits are
    // kept.
    for (unsigned b : list) out.push_back(static_cast<char>(b));
    return out;
}

}  // namespace icvtest

#endif

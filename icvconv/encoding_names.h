// The names icvconv takes for an encoding besides the module files' own:
// the aliases iconv(1) users type, and the locale's character set as the
// default source.
#ifndef ICVCONV_ENCODING_NAMES_H
#define ICVCONV_ENCODING_NAMES_H

#include <strings.h>

#include <cstddef>
#include <string_view>

namespace icvconv {

struct EncodingAlias {
    const char* alias;
    const char* name;  // as the module files name it
};

// Grouped by the name they stand for, in the order `-l` shows them.
constexpr EncodingAlias kEncodingAliases[] = {
    {"UCS-4", "UCS-4BE"},
    {"UCS4", "UCS-4BE"},
    {"ISO-10646/UCS4", "UCS-4BE"},
    {"UTF8", "UTF-8"},
};

// Each name's aliases next to one another: a name met again after another
// name's aliases would be a second group.
constexpr bool aliases_are_grouped() {
    constexpr size_t count = std::size(kEncodingAliases);
    for (size_t i = 0; i + 1 < count; ++i) {
        const std::string_view name = kEncodingAliases[i].name;
        if (name == kEncodingAliases[i + 1].name) continue;
        for (size_t j = i + 1; j < count; ++j)
            if (name == kEncodingAliases[j].name) return false;
    }
    return true;
}
static_assert(aliases_are_grouped(), "-l shows each name's aliases on one line");

// The locale's name for ASCII (the C and POSIX locales): UTF-8 reads the
// same bytes and all the rest besides.
constexpr const char* kLocaleAscii = "ANSI_X3.4-1968";
constexpr const char* kAsciiSource = "UTF-8";

// The module files' name for `name`: the name an alias stands for (matched
// whatever its case, as module files are), else `name` itself.
inline const char* module_encoding_name(const char* name) {
    for (const EncodingAlias& a : kEncodingAliases)
        if (strcasecmp(name, a.alias) == 0) return a.name;
    return name;
}

// The source to read in a locale whose character set is `codeset`.
inline const char* locale_source_name(const char* codeset) {
    if (strcasecmp(codeset, kLocaleAscii) == 0) return kAsciiSource;
    return module_encoding_name(codeset);
}

}  // namespace icvconv

#endif

#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrevan {

// The text without leading and trailing ASCII white space.
std::string trimmedText(std::string_view text);
std::string_view trimmedView(std::string_view text);

// The length of valid UTF-8 text (such as dumpJson writes) in UTF-16 code units: the length
// that script code sees.
std::size_t utf16Length(std::string_view utf8);

// Whether `bytes` are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// The byte, or the text, with A-Z turned into a-z; other bytes unchanged.
inline char lowerAsciiChar(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
std::string lowerAscii(std::string_view text);
// Whether the texts are equal when A-Z and a-z count as the same (header and charset names).
// Inline: the HTTP client's module, which links no layer, uses it too.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAsciiChar(x) == lowerAsciiChar(y);
           });
}

} // namespace ostrevan

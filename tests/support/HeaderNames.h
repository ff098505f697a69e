#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace ostrevan::testing {

// HTTP header names compare without regard to case.
inline bool sameHeaderName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace ostrevan::testing

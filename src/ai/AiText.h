#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

// The text in lower case as a reader would see it (every letter, not only A-Z).
std::string lowerCaseText(std::string_view text);

} // namespace ostrevan

#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

// The text without leading and trailing ASCII white space.
std::string trimmedText(std::string_view text);

} // namespace ostrevan

#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

// Appends the JSON text of a text, quotes included: what dumpJson writes for it.
void appendJsonText(std::string &out, std::string_view text);

} // namespace ostrevan

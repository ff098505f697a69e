#pragma once

#include "common/Json.h"
#include "common/JsonRead.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// "[a, b]": how log lines show a list of ids.
std::string bracketList(const std::vector<std::string> &items);

// The parts of `text` split at runs of white space, blank parts dropped.
std::vector<std::string> whitespaceTokens(const std::string &text);

// A number, or text that reads as a decimal number; none otherwise.
std::optional<double> numberOrNumericText(const Json *value);

} // namespace ostrevan

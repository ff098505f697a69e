#pragma once

#include "common/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// A node value "as text" wherever the renderer compares or shows one: text as it is, null as
// "null", numbers and booleans as their JSON text, maps and lists as compact JSON.
std::string valueText(const Json &value);
// The text of `key` in `node` by valueText; none when the node lacks the key.
std::optional<std::string> memberText(const Json &node, std::string_view key);
// The member as text by valueText, null counting as missing; else the fallback.
std::string textOr(const Json &node, std::string_view key, std::string fallback);

// "[a, b]": how log lines show a list of ids.
std::string bracketList(const std::vector<std::string> &items);

// The parts of `text` split at runs of white space, blank parts dropped.
std::vector<std::string> whitespaceTokens(const std::string &text);

// A number, or text that reads as a decimal number; none otherwise.
std::optional<double> numberOrNumericText(const Json *value);

} // namespace ostrevan

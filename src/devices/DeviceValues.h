#pragma once

#include "common/Json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lenient readers every device operation uses for the fields of a plugin's action map. They
// never throw: a field of an unexpected kind falls back the way each reader says.
namespace ostrevan::deviceValues {

// A value's text form: missing or null gives the empty text, a text itself, numbers and
// booleans as JSON writes them, lists and maps as their compact JSON text.
std::string textValue(const Json &value);
std::string textField(const Json &action, std::string_view key);
// True only for the boolean true (everything else, the text "true" included, is false).
bool flagField(const Json &action, std::string_view key);
// A number's integer part (truncated toward zero); otherwise the text form parsed as a decimal
// integer; `fallback` when missing, unparsable or out of range.
std::int64_t intValue(const Json &value, std::int64_t fallback);
std::int64_t intField(const Json &action, std::string_view key, std::int64_t fallback);
// A list: each item's text form trimmed, empty ones dropped. Any other value: its text trimmed
// and split at every ",", pieces trimmed, empty ones dropped.
std::vector<std::string> stringList(const Json &value);
std::vector<std::string> stringListField(const Json &action, std::string_view key);

// The member, or null when the action lacks it.
const Json &field(const Json &action, std::string_view key);

} // namespace ostrevan::deviceValues

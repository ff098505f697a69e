#pragma once

#include "common/Json.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevan {

// Readers for maps that definitions, plugins and recorded steps hand in, where no type is
// enforced: they never throw. A member is "present" when it is there and not null. The typed
// readers that name a field of the wrong type are readText and its kin in Json.h.

// Keys tried in order.
using JsonKeys = std::initializer_list<std::string_view>;

// The member, or nullptr when it is missing or null (or `object` is no map).
const Json *presentMember(const Json &object, std::string_view key);
bool hasPresentMember(const Json &object, std::string_view key);
// The first of `keys` that is present; nullptr when none is.
const Json *firstPresentMember(const Json &object, JsonKeys keys);

// A value "as text" wherever one is compared or shown: text as it is, null as "null", numbers
// and booleans as their JSON text, maps and lists as compact JSON.
std::string valueText(const Json &value);
// As valueText, but null (or no value at all) gives an empty text.
std::string valueTextOrEmpty(const Json &value);
std::string valueTextOrEmpty(const Json *value);

// The member by valueText, null reading as "null"; none when the member is missing.
std::optional<std::string> memberText(const Json &object, std::string_view key);
// The member by valueText, null reading as "null"; the fallback when the member is missing.
std::string memberTextOr(const Json &object, std::string_view key, std::string fallback);
// The member by valueText; none when it is missing or null.
std::optional<std::string> presentText(const Json &object, std::string_view key);
// The member by valueText; the fallback when it is missing or null.
std::string textOr(const Json &object, std::string_view key, std::string fallback);
// The first present member of `keys` by valueText; none when no key is present.
std::optional<std::string> firstPresentValueText(const Json &object, JsonKeys keys);
// The first present member of `keys` by lenientText: maps and lists give an empty text, and so
// does no present key at all.
std::string firstPresentLenientText(const Json &object, JsonKeys keys);

// Whether the member is the boolean true; anything else (a text "true" too) is false.
bool isTrueMember(const Json &object, std::string_view key);
// The member when it is a number; otherwise (numeric texts too) the fallback.
double numberOr(const Json &object, std::string_view key, double fallback);

} // namespace ostrevan

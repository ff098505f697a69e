#pragma once

#include "common/Json.h"

namespace ostrevan {

// The app definition every build starts from: {title, theme, layout}, a new map on every call.
Json baseAppDefinition();

// A deep copy of a map made through its JSON text, so it holds only what JSON can carry. Throws
// JsonTypeError when `value` is not a map.
Json deepClone(const Json &value);

} // namespace ostrevan

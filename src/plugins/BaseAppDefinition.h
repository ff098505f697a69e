#pragma once

#include "common/Json.h"

namespace ostrevan {

// The app definition every build starts from: {title, theme, layout}, a new map on every call.
Json baseAppDefinition();

} // namespace ostrevan

#pragma once

#include "common/Json.h"

#include <string>

namespace ostrevan {

// The window title of an app definition: its `title` when that is text, else "Ostrevan" (a
// plugin's transform may remove the title or replace it with something else).
std::string appDefinitionTitle(const Json &definition);

} // namespace ostrevan

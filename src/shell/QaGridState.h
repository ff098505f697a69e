#pragma once

#include "common/Json.h"

namespace ostrevan {

// The QA grid is on only when the plugin data entry "qaGridPlugin" is a map whose `enabled` is
// exactly true.
bool qaGridEnabled(const Json &pluginData);

// The entry after one switch of the grid: `enabled` flipped; when switched off, clicks are no
// longer captured and the hidden cells and the last click are cleared. Every other field (cell
// size, colour, opacity, overlay rectangle, ...) stays.
Json toggledQaGridState(const Json &pluginData);

} // namespace ostrevan

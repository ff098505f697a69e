#pragma once

#include "common/Json.h"

namespace ostrevan {

// The properties that the selector style rules of pluginData.runtimeStyleRules give `node`:
// "#<id>" first, then the bare id, then ".<token>" for the node's type and its class tokens in
// order; later matches overwrite earlier ones. Empty when the rules are not a map.
Json selectorStyleOverridesFor(const Json &node, const Json &pluginData);

} // namespace ostrevan

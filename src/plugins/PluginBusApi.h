#pragma once

#include <string_view>

namespace ostrevan {

// The JavaScript of the bus object that plugin contexts carry: a function expression taking
// (busState, pluginId) and returning {variables, channels, trace, input, read, output,
// setVariable, publish}. When pluginId is not undefined, the action maps that output,
// setVariable and publish build carry it as their `pluginId` member. Script builders embed it
// as `(<source>)(busState, pluginId)`.
std::string_view pluginBusApiSource();

} // namespace ostrevan

#pragma once

#include <string_view>

namespace ostrevan {

// The part of the shared plugin context prelude (pluginContextPrelude) that builds the context of
// plugin commands; it uses the builders of the rest of the prelude. Function declarations only:
//
//   __createPluginBus(busState, pluginId)   the bus object of plugin code (pluginBusApiSource)
//   __createUiSelectorApi(sources)          the selector API over the UI target registry:
//       sources = {registry, uiState, payload, uiNodes, appDefinition} and, to narrow it:
//         textCountsAsValue: false       a record's value never falls back to its text
//         whenNothingMatches: {selector: records}   stand-ins for a selector that finds nothing
//         visibilityByIdSelector: true   remove/hide/show name the id of a "#" selector, matched
//                                        or not (else one action per match)
//         structureOnlyByIdSelector: true   disable/enable/empty/append/prepend/replaceWith
//                                        queue nothing for other selectors
//       returns
//       {select(selector) -> matched records, selection(selector) -> UiSelection,
//        actions: the queued action maps, pendingValues: target id -> value set in this run}
//   __runPluginCommand(module, commandId, state, request, busState, extraContext)
//       builds ctx, calls module.exports.commands[commandId](ctx), folds the queued UI actions
//       into the result and returns the JSON text of the command result envelope
//       {request, pluginDataUpdates, uiUpdates, needsRefresh, toast}.
std::string_view pluginCommandContextPrelude();

} // namespace ostrevan

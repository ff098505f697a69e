#pragma once

#include "common/Json.h"

#include <string_view>

// What a caller hands to PluginManager::runCommand and what it gets back.
//
// The extra context is a JSON map; every key of it also becomes a member of the `ctx` that the
// plugin's command function receives. The renderer's command queue passes:
// - "payload": the command's arguments (a map; add-body and add-header read "key" and "value");
// - "uiState": the UI state snapshot, target id -> {"value"} for each bound input;
// - "uiTargetRegistry": the UI target registry, registry key -> target record;
// - "uiNodes": node summaries {id, targetId, type, label, text, value, classes, className, class};
// - "appDefinition": the current app definition.
// Other callers add "stateScope" ("full" hands the command every collection),
// "includeCollections" (true, the same), "includePluginBusTrace" (true keeps the bus trace), the
// plugin-library members "directoryPath", "path" and "mainJs", the after-send members
// "afterSendCommand", "postSendCommand" and "responseCommand", and, for the command that follows
// a file pick, "file" = {name, text}.
//
// The result is JSON for the caller's action interpreter: null, an action map, a list of action
// maps or another value. Failures are thrown; the command queue records them in the plugin data
// entry "lastPluginRuntimeError" = {message, command, at}.
namespace ostrevan {

namespace commandContextKey {
inline constexpr std::string_view payload = "payload";
inline constexpr std::string_view uiState = "uiState";
inline constexpr std::string_view uiTargetRegistry = "uiTargetRegistry";
inline constexpr std::string_view uiNodes = "uiNodes";
inline constexpr std::string_view appDefinition = "appDefinition";
inline constexpr std::string_view stateScope = "stateScope";
inline constexpr std::string_view includeCollections = "includeCollections";
inline constexpr std::string_view includePluginBusTrace = "includePluginBusTrace";
inline constexpr std::string_view directoryPath = "directoryPath";
inline constexpr std::string_view path = "path";
inline constexpr std::string_view mainJs = "mainJs";
inline constexpr std::string_view file = "file";
} // namespace commandContextKey

// The context's payload when it is a map, else an empty map.
Json commandPayload(const Json &extraContext);
// The command asks for the full state: "stateScope" is "full" or "includeCollections" is true.
bool wantsFullCommandState(const Json &extraContext);
// The command asks for the plugin bus trace: "includePluginBusTrace" is true.
bool wantsPluginBusTrace(const Json &extraContext);
// The text of a context member, or none when it is missing or null.
std::optional<std::string> commandContextText(const Json &extraContext, std::string_view key);

} // namespace ostrevan

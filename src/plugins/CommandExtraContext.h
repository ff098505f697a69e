#pragma once

#include "common/Json.h"

#include <optional>
#include <string>
#include <string_view>

// What a caller hands to PluginManager::runCommand and what it gets back.
//
// The extra context is a JSON map; every key of it also becomes a member of the `ctx` that the
// plugin's command function receives. The renderer's command queue passes:
// - "payload": the command's arguments (a map; add-body and add-header read "key" and "value");
// - "uiState": the UI state snapshot, target id -> {"value"} for each bound input;
// - "uiTargetRegistry": the UI target registry, registry key -> target record (handed as the
//   JSON text of the map, see jsonTextMember: a large interface has thousands of records);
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

// A member of the context given as its JSON text, in a binary value (which no JSON text can
// hold, so no caller's data is taken for one): the command reads the value that the text stands
// for, parsed when the command first reads it. Written once from where the value lives, the text
// is never built, copied or parsed as a map on the way.
Json jsonTextMember(std::string jsonText);
// The JSON text of a member made by jsonTextMember; nullopt for any other value.
std::optional<std::string_view> jsonTextOfMember(const Json &member);

// The context's payload when it is a map, else an empty map.
Json commandPayload(const Json &extraContext);
// The command asks for the full state: "stateScope" is "full" or "includeCollections" is true.
bool wantsFullCommandState(const Json &extraContext);
// The command asks for the plugin bus trace: "includePluginBusTrace" is true.
bool wantsPluginBusTrace(const Json &extraContext);
// The text of a context member, or none when it is missing or null.
std::optional<std::string> commandContextText(const Json &extraContext, std::string_view key);

} // namespace ostrevan

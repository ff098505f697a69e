#pragma once

#include "common/Json.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginPackage.h"
#include "workspace/ApiRequest.h"

#include <QCoroTask>

#include <string>
#include <string_view>

class QElapsedTimer;

// Pieces shared by the before-request and the after-response hooks.
namespace ostrevan {

// The enabled plugins of `plugins` that have the hook, in their order, and how many plugins
// are enabled at all; logs "<tag> HOOKS enabled=<with hook> total=<enabled>".
PluginList enabledPluginsWithHook(const PluginList &plugins,
                                  bool (PluginPackage::*hasHook)() const, std::string_view tag);

// A zero-delay pause that gives the UI a turn; throws once the host has shut down.
QCoro::Task<> yieldToUi(PluginHostLife life);

// Logs "<tag> HOOK SLOW plugin=<id> elapsedMs=<ms>" when the hook took more than 50 ms.
void logSlowRequestHook(std::string_view tag, const std::string &pluginId,
                        const QElapsedTimer &stopwatch);

// The request that an action's `request` map describes, over a GET with no URL, headers or body,
// an id from the clock in microseconds and the action's `name` (else `defaultName`). Throws
// JsonTypeError for members of the wrong type.
ApiRequest requestFromActionMap(const Json &action, const Json &given,
                                std::string_view defaultName);

// A value of a handshake record: "statusCode" and "body" directly, any other path walked from
// the record by its "."-separated keys; null where a step finds no map or no such key.
Json readRecordPath(const Json &record, const std::string &path);

// The headers as a JSON map for the log, with the values of credential headers masked.
Json headersForLog(const HeaderMap &headers);

} // namespace ostrevan

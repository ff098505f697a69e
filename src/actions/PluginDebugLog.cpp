#include "actions/PluginDebugLog.h"

#include "common/Clock.h"
#include "common/Json.h"
#include "runtime/RuntimeText.h"
#include "runtime/RuntimeRendererState.h"
#include "workspace/AppState.h"

namespace ostrevan {

void appendPluginDebugLog(RuntimeRendererState &state, const std::string &line)
{
    AppState &appState = state.appState;
    const Json *stored = findMember(appState.pluginData, "pluginDebugLogs");
    Json lines = stored && stored->is_array() ? *stored : Json::array();
    lines.push_back(line);
    if (lines.size() > pluginDebugLogLimit)
        lines.erase(lines.begin(),
                    lines.begin() + std::ptrdiff_t(lines.size() - pluginDebugLogLimit));
    appState.setPluginData("pluginDebugLogs", std::move(lines), false);
    appState.startSave();
    appState.notifyListeners();
    state.rebuildRuntimeUi();
}

} // namespace ostrevan

namespace ostrevan {

std::string pluginDebugLogLine(const Json &action)
{
    return "[" + nowIsoLocal() + "] [" + textOr(action, "level", "info") + "] [" +
           textOr(action, "pluginId", "unknown-plugin") + "] " +
           textOr(action, "message", "Debug log");
}

} // namespace ostrevan

#include "plugins/PluginActivity.h"

#include "common/Clock.h"
#include "common/GlobalInput.h"
#include "common/Json.h"
#include "workspace/AppState.h"

namespace ostrevan {

PluginActivity::PluginActivity(const AppState &appState) : appState(appState) {}

bool PluginActivity::uiRobotRunActive() const
{
    const Json *run = findMember(appState.pluginData, "uiRobotLastRun");
    if (!run || !run->is_object())
        return false;
    const Json *status = findMember(*run, "status");
    return status && status->is_string() && status->get<std::string>() == "running";
}

bool PluginActivity::recentGlobalInputActive() const
{
    // A stamp in the future counts as recent.
    return epochMicros() - lastGlobalInputAt() < 120000;
}

bool PluginActivity::recentPluginCommandActive() const
{
    if (pluginCommandsRunning >= 1)
        return true;
    // A stamp in the future counts as recent.
    return lastPluginCommandAt && epochMicros() - *lastPluginCommandAt < 80000;
}

void PluginActivity::pluginCommandStarted()
{
    ++pluginCommandsRunning;
    lastPluginCommandAt = epochMicros();
}

void PluginActivity::pluginCommandEnded()
{
    --pluginCommandsRunning;
    lastPluginCommandAt = epochMicros();
}

} // namespace ostrevan

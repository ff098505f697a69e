#include "shell/QaGridState.h"

#include "workspace/PluginDataKeys.h"

namespace ostrevan {

bool qaGridEnabled(const Json &pluginData)
{
    const Json *state = findMember(pluginData, pluginDataKey::qaGridPlugin);
    if (!state || !state->is_object())
        return false;
    const Json *enabled = findMember(*state, "enabled");
    return enabled && enabled->is_boolean() && enabled->get<bool>();
}

Json toggledQaGridState(const Json &pluginData)
{
    const Json *current = findMember(pluginData, pluginDataKey::qaGridPlugin);
    Json state = current && current->is_object() ? *current : Json::object();
    const bool nowOn = !qaGridEnabled(pluginData);
    state["enabled"] = nowOn;
    if (!nowOn) {
        state["captureClicks"] = false;
        state["hidden"] = Json::object();
        state["lastClick"] = nullptr;
    }
    return state;
}

} // namespace ostrevan

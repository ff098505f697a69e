#include "workspace/AppState.h"

#include "workspace/PluginDataKeys.h"

// The plugin data map: its one general writer and its filtered views. Views copy the top level
// of the live map and drop the entries named in the key rules.

namespace ostrevan {

void AppState::setPluginData(const std::string &key, Json value, bool notify)
{
    auto entry = pluginData.find(key);
    if (entry != pluginData.end() && entry->is_object() && value.is_object()) {
        for (auto &[name, member] : value.items())
            (*entry)[name] = std::move(member);
    } else {
        pluginData[key] = std::move(value);
    }
    if (notify)
        notifyListeners();
}

void AppState::_removeSessionOnlyPluginDataFrom(Json &map)
{
    for (const auto &rule : pluginDataKeyRules) {
        if (rule.transient)
            map.erase(std::string(rule.key));
    }
}

void AppState::_removeSessionOnlyPluginData()
{
    _removeSessionOnlyPluginDataFrom(pluginData);
}

void AppState::_removeRuntimeOnlyPluginDataFrom(Json &map)
{
    for (const auto &rule : pluginDataKeyRules) {
        if (rule.runtimeOnly)
            map.erase(std::string(rule.key));
    }
}

void AppState::_removeSecretPluginDataFrom(Json &map)
{
    for (const auto &rule : pluginDataKeyRules) {
        if (rule.secret)
            map.erase(std::string(rule.key));
    }
}

Json AppState::_pluginDataForPersistence() const
{
    Json view = pluginData.is_object() ? pluginData : Json::object();
    _removeSessionOnlyPluginDataFrom(view);
    _removeSecretPluginDataFrom(view);
    return view;
}

Json AppState::pluginDataForPersistence() const
{
    return _pluginDataForPersistence();
}

Json AppState::_pluginDataForSnapshot() const
{
    Json view = _pluginDataForPersistence();
    _sanitizeRuntimeAppStateTabsFrom(view);
    return view;
}

Json AppState::pluginDataForRuntime() const
{
    Json view = pluginData.is_object() ? pluginData : Json::object();
    _removeRuntimeOnlyPluginDataFrom(view);
    _removeSecretPluginDataFrom(view);
    return view;
}

} // namespace ostrevan

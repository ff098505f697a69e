#include "workspace/AppState.h"

#include "workspace/PluginDataKeys.h"
#include "workspace/SessionOnlyResultValues.h"

// The plugin data map: its one general writer and its filtered views. Views copy the top level
// of the live map and drop the entries named in the key rules.

#include <string_view>
#include <unordered_set>

namespace ostrevan {
namespace {

[[noreturn]] void throwValueTooLong(const std::string &key)
{
    throw Failure("Plugin data \"" + key + "\" was not stored: its JSON text is longer than " +
                  std::to_string(AppState::pluginDataValueLimit / (1024 * 1024)) + " MB (" +
                  std::to_string(AppState::pluginDataValueLimit) + " bytes).");
}

// The JSON text length of the map `entry` with the members of `value` put over it, counted
// without building it; stops early once it passes `stopAfter`.
std::size_t mergedMapTextLength(const Json &entry, const Json &value, std::size_t stopAfter)
{
    std::unordered_set<std::string_view> replaced;
    for (const auto &[name, member] : value.items())
        replaced.insert(name);
    std::size_t members = 0;
    std::size_t length = 0;
    const auto add = [&](const std::string &name, const Json &member) {
        ++members;
        length += jsonTextLengthOfText(name) + jsonTextLength(member, stopAfter);
        return length <= stopAfter;
    };
    for (const auto &[name, member] : entry.items()) {
        if (!replaced.contains(name) && !add(name, member))
            return length;
    }
    for (const auto &[name, member] : value.items()) {
        if (!add(name, member))
            return length;
    }
    return length + (members == 0 ? 2 : 1 + 2 * members);
}

} // namespace

void AppState::ensurePluginDataValueFits(const std::string &key, const Json &value)
{
    if (jsonTextLength(value, pluginDataValueLimit) > pluginDataValueLimit)
        throwValueTooLong(key);
}

void AppState::setPluginData(const std::string &key, Json value, bool notify)
{
    auto entry = pluginData.find(key);
    if (entry != pluginData.end() && entry->is_object() && value.is_object()) {
        if (mergedMapTextLength(*entry, value, pluginDataValueLimit) > pluginDataValueLimit)
            throwValueTooLong(key);
        for (auto &[name, member] : value.items())
            (*entry)[name] = std::move(member);
    } else {
        ensurePluginDataValueFits(key, value);
        pluginData[key] = std::move(value);
    }
    if (notify)
        notifyListeners();
}

void AppState::removeSessionOnlyPluginDataFrom(Json &map)
{
    for (const auto &rule : pluginDataKeyRules) {
        if (rule.transient)
            map.erase(std::string(rule.key));
    }
    // A robot run stored as still running did not end: the program stopped during it. Left
    // so, the plugin host would stay in its fast robot cadence for good.
    if (!map.is_object())
        return;
    auto run = map.find(std::string(pluginDataKey::uiRobotLastRun));
    if (run != map.end() && run->is_object()) {
        auto status = run->find("status");
        if (status != run->end() && status->is_string() && status->get<std::string>() == "running")
            *status = "interrupted";
    }
}

void AppState::removeSessionOnlyPluginData()
{
    removeSessionOnlyPluginDataFrom(pluginData);
}

void AppState::removeRuntimeOnlyPluginDataFrom(Json &map)
{
    for (const auto &rule : pluginDataKeyRules) {
        if (rule.runtimeOnly)
            map.erase(std::string(rule.key));
    }
}

void AppState::removeSecretPluginDataFrom(Json &map)
{
    for (const auto &rule : pluginDataKeyRules) {
        if (rule.secret)
            map.erase(std::string(rule.key));
    }
}

Json AppState::pluginDataForPersistence() const
{
    return pluginDataForPersistence([](const Json &value) { return value; });
}

Json AppState::pluginDataForPersistence(const std::function<Json(const Json &)> &copyValue) const
{
    // Entry by entry: the UI target registry may hold records of megabytes (a response body)
    // that would be copied only to be dropped again.
    Json view = Json::object();
    if (!pluginData.is_object())
        return view;
    auto &entries = view.get_ref<Json::object_t &>();
    entries.reserve(pluginData.size());
    for (const auto &[key, value] : pluginData.items()) {
        if (!isSavedPluginDataKey(key))
            continue;
        Json copy = copyValue(value);
        if (key == pluginDataKey::runtimeAppStateTabs)
            removeSessionOnlyResultValuesFromTabs(copy);
        else
            removeSessionOnlyResultValues(copy);
        entries.emplace_back(key, std::move(copy));
    }
    return view;
}

Json AppState::pluginDataForSnapshot() const
{
    Json view = pluginDataForPersistence();
    sanitizeRuntimeAppStateTabsFrom(view);
    return view;
}

Json AppState::pluginDataForRuntime() const
{
    // Built entry by entry, so an entry too long to hand over is never copied.
    Json view = Json::object();
    if (!pluginData.is_object())
        return view;
    auto &members = view.get_ref<Json::object_t &>();
    for (const auto &[key, value] : pluginData.items()) {
        // The keys of the live map are distinct: appending keeps the view linear in its size.
        if (std::optional<Json> entry = pluginDataEntryForRuntime(key, value))
            members.emplace_back(key, std::move(*entry));
    }
    return view;
}

std::optional<Json> AppState::pluginDataEntryForRuntime(const std::string &key, const Json &value)
{
    const PluginDataKeyRule *rule = findPluginDataKeyRule(key);
    if (rule && (rule->runtimeOnly || rule->secret))
        return std::nullopt;
    if (jsonTextLength(value, pluginDataValueLimit) <= pluginDataValueLimit)
        return value;
    return Json{{"__truncated", true},
                {"type", jsonTypeName(value)},
                {"bytes", jsonTextLength(value)},
                {"limitBytes", pluginDataValueLimit}};
}

} // namespace ostrevan

#include "plugins/PluginBus.h"

#include "common/Clock.h"
#include "common/Failure.h"
#include "common/Ids.h"
#include "common/Text.h"
#include "plugins/PluginScriptInputs.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"
#include "workspace/WorkspaceJsonText.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace ostrevan {
namespace {

const std::string busKey(pluginDataKey::pluginBus);

// Entries of the plugin data that the system keeps for itself, and the secret.
constexpr std::array<std::string_view, 13> hiddenPluginDataKeys = {
    pluginDataKey::pluginBus,
    pluginDataKey::uiTargetRegistry,
    pluginDataKey::uiRobot,
    pluginDataKey::uiRobotLastRun,
    pluginDataKey::pendingUiRobotRun,
    pluginDataKey::runtimeAppStateTabs,
    pluginDataKey::runtimeAppStateSharedData,
    pluginDataKey::runtimeSavedRecordings,
    pluginDataKey::runtimeInteractionRecorder,
    pluginDataKey::runtimeHiddenTargets,
    pluginDataKey::runtimeNodeOverrides,
    pluginDataKey::runtimeNodeMutations,
    pluginDataKey::openAiApiKey,
};

Json objectMember(const Json &object, std::string_view key)
{
    const Json *member = findMember(object, key);
    return member && member->is_object() ? *member : Json::object();
}

// The first of `keys` that is present and not null, as trimmed text; nullopt when none is.
std::optional<std::string> firstPresentText(const Json &action,
                                            std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        const Json *member = findMember(action, key);
        if (member && !member->is_null())
            return trimmedText(lenientText(action, key));
    }
    return std::nullopt;
}

// The member `preferred` when the action has it (even null), else `other`, else null.
Json payload(const Json &action, std::string_view preferred, std::string_view other)
{
    if (const Json *member = findMember(action, preferred))
        return *member;
    if (const Json *member = findMember(action, other))
        return *member;
    return nullptr;
}

std::string actionName(const Json &action)
{
    const Json *name = findMember(action, "__action");
    std::string text = lenientText(action, name && !name->is_null() ? "__action" : "action");
    if (text == "bus.output")
        return "pluginBus.output";
    if (text == "bus.publish")
        return "pluginBus.publish";
    if (text == "bus.setVariable")
        return "pluginBus.setVariable";
    if (text == "bus.clearTrace")
        return "pluginBus.clearTrace";
    return text;
}

} // namespace

PluginBus::PluginBus(AppState &appState) : appState(appState) {}

bool PluginBus::isPrivatePluginBusName(const std::string &name)
{
    static const QRegularExpression separators(QStringLiteral("[.:/]"));
    const QString normalized = QString::fromStdString(name).trimmed().toLower();
    if (normalized.isEmpty())
        return true;
    for (const QString &segment : normalized.split(separators)) {
        if (segment.startsWith(u'_') || segment == u"private")
            return true;
    }
    return false;
}

bool PluginBus::shouldExposePluginDataOnBus(const std::string &key, const Json &value)
{
    if (isPrivatePluginBusName(key))
        return false;
    if (std::find(hiddenPluginDataKeys.begin(), hiddenPluginDataKeys.end(), key) !=
        hiddenPluginDataKeys.end())
        return false;
    if (value.is_primitive())
        return true;
    const Json *variables = findMember(value, "variables");
    return variables && variables->is_object();
}

namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// Whether every key and text in `value` is ASCII: its JSON text then has as many UTF-16 units
// as bytes.
bool allAscii(const Json &value)
{
    if (value.is_string())
        return isAscii(value.get_ref<const std::string &>());
    if (value.is_object()) {
        return std::all_of(value.items().begin(), value.items().end(), [](const auto &member) {
            return isAscii(member.key()) && allAscii(member.value());
        });
    }
    if (value.is_array())
        return std::all_of(value.begin(), value.end(), [](const Json &e) { return allAscii(e); });
    return true;
}

} // namespace

Json PluginBus::boundedPluginBusValue(const Json &value)
{
    // Every transform measures the plugin data this way, a response body of megabytes included:
    // the JSON text is counted, not written, where that tells enough. A text has at most as
    // many UTF-16 units as UTF-8 bytes.
    const auto limit = std::size_t(pluginBusValueLimit);
    if (jsonTextLength(value, limit) <= limit)
        return value;
    const std::size_t length =
        allAscii(value) ? jsonTextLength(value) : utf16Length(dumpJson(value));
    if (length <= limit)
        return value;
    return Json{{"__truncated", true},
                {"type", jsonTypeName(value)},
                {"bytes", length},
                {"limitBytes", pluginBusValueLimit}};
}

Json PluginBus::publicPluginBusValue(const Json &value)
{
    if (value.is_object()) {
        Json result = Json::object();
        for (const auto &[key, member] : value.items()) {
            if (!isPrivatePluginBusName(key))
                result[key] = publicPluginBusValue(member);
        }
        return result;
    }
    if (value.is_array()) {
        Json result = Json::array();
        for (const Json &element : value)
            result.push_back(publicPluginBusValue(element));
        return result;
    }
    return value;
}

Json PluginBus::publicPluginBusEntry(const Json &entry)
{
    if (!entry.is_object())
        return entry;
    Json visible = entry;
    for (const char *key : {"variables", "channels"}) {
        if (const auto member = visible.find(key); member != visible.end())
            *member = publicPluginBusValue(*member);
    }
    return visible;
}

namespace {

void usePublicBusEntry(Json &state)
{
    if (const auto data = state.find("pluginData"); data != state.end() && data->is_object()) {
        if (const auto entry = data->find(busKey); entry != data->end())
            *entry = PluginBus::publicPluginBusEntry(*entry);
    }
}

} // namespace

Json PluginBus::runtimeStateForPlugins() const
{
    Json state = appState.toRuntimeJson();
    usePublicBusEntry(state);
    return state;
}

Json PluginBus::runtimeStateForScript(PluginScriptInputs &inputs, const std::string &name,
                                      std::shared_ptr<const std::string> collectionsText) const
{
    Json state = runtimeJsonWithoutCollections(appState);
    usePublicBusEntry(state);
    if (!collectionsText)
        collectionsText = sharedCollectionsJsonText(appState.collections);
    inputs.useText(name + "/collections", std::move(collectionsText));
    return state;
}

Json PluginBus::pluginBusState() const
{
    return objectMember(appState.pluginData, busKey);
}

void PluginBus::appendPluginBusTrace(Json &state, Json fields)
{
    const Json *current = findMember(state, "trace");
    Json trace = current && current->is_array() ? *current : Json::array();
    Json entry{{"id", newMicrosecondId()}, {"at", nowIsoLocal()}};
    for (auto &[key, value] : fields.items())
        entry[key] = std::move(value);
    trace.push_back(std::move(entry));
    if (trace.size() > pluginBusTraceLimit)
        trace.erase(trace.begin(), trace.end() - std::ptrdiff_t(pluginBusTraceLimit));
    state["trace"] = std::move(trace);

    // The trace only records recent writes: its oldest entries give way before the bus entry
    // outgrows what plugin data stores, so a write is refused only when the variables and
    // channels alone are too long.
    std::size_t length = jsonTextLength(state);
    if (length <= AppState::pluginDataValueLimit)
        return;
    Json &kept = state["trace"];
    std::size_t dropped = 0;
    while (dropped < kept.size() && length > AppState::pluginDataValueLimit)
        length -= jsonTextLength(kept[dropped++]) + 1; // with its comma
    kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(dropped));
}

QCoro::Task<> PluginBus::savePluginBusState(Json state)
{
    appState.setPluginData(busKey, std::move(state));
    co_await appState.save();
}

QCoro::Task<Json> PluginBus::handlePluginBusAction(Json action,
                                                       std::optional<std::string> pluginId)
{
    const std::string name = actionName(action);
    Json state = pluginBusState();
    Json writer = nullptr;
    if (pluginId)
        writer = *pluginId;
    else if (const Json *member = findMember(action, "pluginId"); member && !member->is_null())
        writer = lenientText(action, "pluginId");

    if (name == "pluginBus.clearTrace") {
        state["trace"] = Json::array();
    } else if (name == "pluginBus.setVariable" || name == "pluginBus.output") {
        const auto variable = firstPresentText(action, {"name", "key", "channel"});
        if (!variable || variable->empty())
            throw Failure("pluginBus output requires a variable name.");
        Json value = boundedPluginBusValue(payload(action, "value", "data"));
        const bool isPrivate = isPrivatePluginBusName(*variable);
        Json variables = objectMember(state, "variables");
        variables[*variable] = value;
        state["variables"] = std::move(variables);
        appendPluginBusTrace(state, Json{{"type", name},
                                          {"pluginId", writer},
                                          {"name", *variable},
                                          {"private", isPrivate},
                                          {"value", isPrivate ? Json("[private]") : value}});
    } else if (name == "pluginBus.publish") {
        const auto channel = firstPresentText(action, {"channel", "name"});
        if (!channel || channel->empty())
            throw Failure("pluginBus publish requires a channel.");
        Json data = boundedPluginBusValue(payload(action, "data", "value"));
        const bool isPrivate = isPrivatePluginBusName(*channel);
        Json channels = objectMember(state, "channels");
        channels[*channel] = Json{{"channel", *channel},
                                  {"data", data},
                                  {"pluginId", writer},
                                  {"updatedAt", nowIsoLocal()}};
        state["channels"] = std::move(channels);
        appendPluginBusTrace(state, Json{{"type", name},
                                          {"pluginId", writer},
                                          {"channel", *channel},
                                          {"private", isPrivate},
                                          {"data", isPrivate ? Json("[private]") : data}});
    } else {
        co_return state;
    }
    co_await savePluginBusState(state);
    co_return state;
}

Json PluginBus::pluginBusSnapshot() const
{
    Json state = pluginBusState();
    Json variables = Json::object();
    std::unordered_set<std::string> taken;
    const auto put = [&](const std::string &name, const Json &value) {
        if (taken.insert(name).second)
            variables[name] = value;
    };
    const Json busVariables = objectMember(state, "variables");
    for (const auto &[name, value] : busVariables.items()) {
        if (!isPrivatePluginBusName(name))
            put(name, publicPluginBusValue(value));
    }
    if (appState.pluginData.is_object()) {
        for (const auto &[key, value] : appState.pluginData.items()) {
            if (!shouldExposePluginDataOnBus(key, value))
                continue;
            const Json *pluginVariables = findMember(value, "variables");
            if (!pluginVariables || !pluginVariables->is_object()) {
                put(key, boundedPluginBusValue(value));
                continue;
            }
            for (const auto &[name, variable] : pluginVariables->items()) {
                if (isPrivatePluginBusName(name))
                    continue;
                const Json bounded = boundedPluginBusValue(publicPluginBusValue(variable));
                put(name, bounded);
                put(key + "." + name, bounded);
            }
        }
    }
    state["variables"] = std::move(variables);
    state["channels"] = publicPluginBusValue(objectMember(state, "channels"));
    return state;
}

} // namespace ostrevan

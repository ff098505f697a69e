#include "plugins/TransformContext.h"

#include "plugins/PluginBus.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

namespace ostrevan {

Json TransformContextValues::copyOf(const std::string &key) const
{
    if (key == "pluginData" || key == "appData" || key == "appdata")
        return pluginData;
    if (key == "pluginBus")
        return pluginBus;
    if (key != "state")
        return nullptr;
    Json copy = state;
    if (const auto data = copy.find("pluginData"); data != copy.end())
        *data = pluginData;
    if (const auto held = copy.find("response"); held != copy.end())
        *held = response.toJson();
    return copy;
}

Json TransformContextValues::copyOfStateMember(const std::string &key) const
{
    if (key == "pluginData")
        return pluginData;
    if (key == "response" && state.contains(key))
        return response.toJson();
    const Json *member = findMember(state, key);
    return member ? *member : Json();
}

const TransformContextValues &TransformContext::current()
{
    refresh();
    return values;
}

bool TransformContext::refresh()
{
    const bool data = refreshPluginData();
    const bool onBus = refreshPluginBus();
    const bool state = refreshState();
    return data || onBus || state;
}

bool TransformContext::refreshStep()
{
    return refreshPluginData() || refreshPluginBus() || refreshState() || writeNextText();
}

bool TransformContext::writeNextText()
{
    // Only a large member takes long enough to be worth a step of its own.
    constexpr std::size_t largeMember = 64 * 1024;
    for (const Json *value : {&values.pluginData, &values.state, &values.pluginBus}) {
        if (!value->is_object())
            continue;
        for (const auto &[key, member] : value->items()) {
            const bool large = member.is_string()
                                   ? member.get_ref<const std::string &>().size() >= largeMember
                                   : jsonTextLength(member, largeMember) >= largeMember;
            if (large && !values.texts->holds(member)) {
                values.texts->textOf(member);
                return true;
            }
        }
    }
    return false;
}

bool TransformContext::put(Json &object, const std::string &key, Json value)
{
    const auto member = object.find(key);
    if (member == object.end()) {
        values.texts->clear();
        object[key] = std::move(value);
        return true;
    }
    if (*member == value)
        return false;
    values.texts->forget(*member);
    *member = std::move(value);
    return true;
}

bool TransformContext::refreshPluginData()
{
    const Json &data = appState.pluginData;
    // The entries the view holds, in their order.
    std::vector<const std::pair<const std::string, Json> *> entries;
    if (data.is_object()) {
        for (const auto &entry : data.get_ref<const Json::object_t &>()) {
            const PluginDataKeyRule *rule = findPluginDataKeyRule(entry.first);
            if (!rule || !(rule->runtimeOnly || rule->secret))
                entries.push_back(&entry);
        }
    }
    bool sameKeys = dataBuilt && entries.size() == source.size();
    for (std::size_t index = 0; sameKeys && index < entries.size(); ++index)
        sameKeys = entries[index]->first == source[index].key;
    // Whether the view's entry is the data's entry as it stands, so that no copy of it is kept.
    auto viewHolds = [this](const std::string &key, const Json &value) {
        const Json *shown = findMember(values.pluginData, key);
        return shown && *shown == value;
    };
    if (!sameKeys) {
        values.texts->clear();
        values.pluginData = bus.runtimePluginDataForPlugins();
        source.clear();
        source.reserve(entries.size());
        for (const auto *entry : entries) {
            std::optional<Json> kept;
            if (!viewHolds(entry->first, entry->second))
                kept = entry->second;
            source.push_back({entry->first, std::move(kept), ++lastVersion});
        }
        dataBuilt = true;
        return true;
    }
    bool changed = false;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto &[key, value] = *entries[index];
        std::optional<Json> &kept = source[index].kept;
        if (kept ? *kept == value : viewHolds(key, value))
            continue;
        changed = true;
        source[index].version = ++lastVersion;
        std::optional<Json> entry = AppState::pluginDataEntryForRuntime(key, value);
        if (entry && key == pluginDataKey::pluginBus)
            *entry = PluginBus::publicPluginBusEntry(*entry);
        if (entry && *entry == value)
            kept.reset();
        else
            kept = value;
        Json &member = values.pluginData[key];
        values.texts->forget(member);
        member = entry ? std::move(*entry) : Json();
    }
    return changed;
}

const TransformContext::DataSource *TransformContext::dataSourceOf(const std::string &key) const
{
    const auto found = std::find_if(source.begin(), source.end(),
                                    [&key](const DataSource &entry) { return entry.key == key; });
    return found == source.end() ? nullptr : &*found;
}

bool TransformContext::refreshPluginBus()
{
    // The snapshot comes from the bus entry and the entries shown on the bus: built again only
    // when one of them changed, and kept in place where it is the same.
    std::vector<const std::pair<const std::string, Json> *> entries;
    if (appState.pluginData.is_object()) {
        for (const auto &entry : appState.pluginData.get_ref<const Json::object_t &>()) {
            if (entry.first == pluginDataKey::pluginBus ||
                PluginBus::shouldExposePluginDataOnBus(entry.first, entry.second))
                entries.push_back(&entry);
        }
    }
    // The view of the plugin data is up to date here (it is brought up to date first), so a
    // large entry it follows is the same as long as its version is.
    bool same = busBuilt && entries.size() == busSource.size();
    for (std::size_t index = 0; same && index < entries.size(); ++index) {
        const BusSource &kept = busSource[index];
        const DataSource *followed = kept.kept ? nullptr : dataSourceOf(kept.key);
        same = entries[index]->first == kept.key &&
               (kept.kept ? *kept.kept == entries[index]->second
                          : followed && followed->version == kept.dataVersion);
    }
    if (same)
        return false;
    busSource.clear();
    constexpr std::size_t largeEntry = 64 * 1024;
    for (const auto *entry : entries) {
        const DataSource *followed = dataSourceOf(entry->first);
        if (followed && jsonTextLength(entry->second, largeEntry) >= largeEntry)
            busSource.push_back({entry->first, std::nullopt, followed->version});
        else
            busSource.push_back({entry->first, entry->second, 0});
    }

    Json snapshot = bus.pluginBusSnapshot();
    if (std::exchange(busBuilt, true) && snapshot.is_object() && values.pluginBus.is_object() &&
        snapshot.size() == values.pluginBus.size()) {
        bool sameKeys = true;
        auto kept = values.pluginBus.items().begin();
        for (const auto &[key, value] : snapshot.items()) {
            if (key != kept.key()) {
                sameKeys = false;
                break;
            }
            ++kept;
        }
        if (sameKeys) {
            bool changed = false;
            for (auto &[key, value] : snapshot.items())
                changed = put(values.pluginBus, key, std::move(value)) || changed;
            return changed;
        }
    }
    values.texts->clear();
    values.pluginBus = std::move(snapshot);
    return true;
}

bool TransformContext::refreshState()
{
    if (!std::exchange(stateBuilt, true)) {
        // The members in the order plugin code has always been given them.
        for (const char *key :
             {"collections", "activeCollectionId", "activeRequest", "response", "loading",
              "pluginData"})
            values.state[key] = nullptr;
    }
    Json &state = values.state;
    bool changed = put(state, "activeCollectionId",
                       appState.activeCollection ? Json(appState.activeCollection->id) : Json());
    changed = put(state, "activeRequest",
                  appState.activeRequest ? appState.activeRequest->toJson() : Json()) ||
              changed;
    // The response is compared without being copied (its body may be megabytes) and held with
    // the workspace's body; the state holds it with a null body, whose JSON text is written once
    // per response (for a large body, the very text of the plugin data's copies of it).
    const ApiResponse &now = appState.response;
    const bool sameResponse =
        values.responseBodyText && values.response.statusCode == now.statusCode &&
        values.response.headers == now.headers && values.response.body == now.body;
    if (!sameResponse) {
        values.response = now;
        values.responseBodyText = jsonTextOfText(now.body);
        Json withoutBody = ApiResponse(now.statusCode, now.headers, {}).toJson();
        withoutBody["body"] = nullptr;
        // The scripts' inputs keep the texts of its members one by one (its body is a text of
        // its own inside it).
        if (const Json *old = findMember(state, "response"))
            values.texts->forgetWithin(*old);
        put(state, "response", std::move(withoutBody));
        changed = true;
    } else if (!values.response.body.sameBlockAs(now.body)) {
        // The same text in a block of its own (the same response again): the context holds the
        // workspace's block, not a second one.
        values.response.body = now.body;
    }
    return put(state, "loading", appState.loading) || changed;
}

} // namespace ostrevan

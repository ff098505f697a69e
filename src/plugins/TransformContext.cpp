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
    return copy;
}

Json TransformContextValues::copyOfStateMember(const std::string &key) const
{
    if (key == "pluginData")
        return pluginData;
    const Json *member = findMember(state, key);
    return member ? *member : Json();
}

const TransformContextValues &TransformContext::current()
{
    refreshPluginData();
    refreshPluginBus();
    refreshState();
    built = true;
    return values;
}

void TransformContext::put(Json &object, const std::string &key, Json value)
{
    const auto member = object.find(key);
    if (member == object.end()) {
        values.texts->clear();
        object[key] = std::move(value);
        return;
    }
    if (*member == value)
        return;
    values.texts->forget(*member);
    *member = std::move(value);
}

void TransformContext::refreshPluginData()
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
    bool sameKeys = built && entries.size() == source.size();
    for (std::size_t index = 0; sameKeys && index < entries.size(); ++index)
        sameKeys = entries[index]->first == source[index].first;
    if (!sameKeys) {
        values.texts->clear();
        source.clear();
        source.reserve(entries.size());
        for (const auto *entry : entries)
            source.emplace_back(entry->first, entry->second);
        values.pluginData = bus.runtimePluginDataForPlugins();
        return;
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto &[key, value] = *entries[index];
        Json &kept = source[index].second;
        if (kept == value)
            continue;
        kept = value;
        std::optional<Json> entry = AppState::pluginDataEntryForRuntime(key, value);
        if (entry && key == pluginDataKey::pluginBus)
            *entry = PluginBus::publicPluginBusEntry(*entry);
        Json &member = values.pluginData[key];
        values.texts->forget(member);
        member = entry ? std::move(*entry) : Json();
    }
}

void TransformContext::refreshPluginBus()
{
    // Small: the bus bounds its values. Built each time, kept in place while it is the same.
    Json snapshot = bus.pluginBusSnapshot();
    if (built && snapshot.is_object() && values.pluginBus.is_object() &&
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
            for (auto &[key, value] : snapshot.items())
                put(values.pluginBus, key, std::move(value));
            return;
        }
    }
    values.texts->clear();
    values.pluginBus = std::move(snapshot);
}

void TransformContext::refreshState()
{
    if (!built) {
        // The members in the order plugin code has always been given them.
        for (const char *key :
             {"collections", "activeCollectionId", "activeRequest", "response", "loading",
              "pluginData"})
            values.state[key] = nullptr;
    }
    Json &state = values.state;
    put(state, "activeCollectionId",
        appState.activeCollection ? Json(appState.activeCollection->id) : Json());
    put(state, "activeRequest", appState.activeRequest ? appState.activeRequest->toJson() : Json());
    // The response is compared before it is copied: its body may be megabytes.
    Json &response = state["response"];
    const Json *body = findMember(response, "body");
    const Json *headers = findMember(response, "headers");
    const Json *status = findMember(response, "statusCode");
    const Json statusNow =
        appState.response.statusCode ? Json(*appState.response.statusCode) : Json();
    const bool sameResponse = body && body->is_string() &&
                              body->get_ref<const std::string &>() == appState.response.body &&
                              status && *status == statusNow && headers &&
                              *headers == headersToJson(appState.response.headers);
    if (!sameResponse) {
        values.texts->forget(response);
        response = appState.response.toJson();
    }
    put(state, "loading", appState.loading);
}

} // namespace ostrevan

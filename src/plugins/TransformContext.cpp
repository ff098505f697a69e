#include "plugins/TransformContext.h"

#include "plugins/PluginBus.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

namespace ostrevan {

namespace {

// Texts from this length on are worth a place apart.
constexpr std::size_t largeMember = 64 * 1024;

// Where the plugin data entry `value` holds `body` (a large text): the entry itself, or a member
// of a map entry, whose key it gives. Deeper places are not looked for.
struct BodyAt
{
    bool found = false;
    std::optional<std::string> member;
};

BodyAt bodyIn(const Json &value, const SharedText &body)
{
    if (body.size() < largeMember)
        return {};
    if (value.is_string())
        return {value.get_ref<const std::string &>() == body.str(), std::nullopt};
    if (!value.is_object())
        return {};
    for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
        if (member.is_string() && member.get_ref<const std::string &>() == body.str())
            return {true, key};
    }
    return {};
}

} // namespace

Json TransformContextValues::pluginDataWithBody() const
{
    Json copy = pluginData;
    for (const BodyPlace &place : bodyPlaces) {
        const auto entry = copy.find(place.key);
        if (entry == copy.end())
            continue;
        if (!place.member)
            *entry = pluginDataBody.str();
        else if (const auto member = entry->find(*place.member); member != entry->end())
            *member = pluginDataBody.str();
    }
    return copy;
}

Json TransformContextValues::copyOf(const std::string &key) const
{
    if (key == "pluginData" || key == "appData" || key == "appdata")
        return pluginDataWithBody();
    if (key == "pluginBus")
        return pluginBus;
    if (key != "state")
        return nullptr;
    Json copy = state;
    if (const auto data = copy.find("pluginData"); data != copy.end())
        *data = pluginDataWithBody();
    if (const auto held = copy.find("response"); held != copy.end())
        *held = response.toJson();
    return copy;
}

Json TransformContextValues::copyOfStateMember(const std::string &key) const
{
    if (key == "pluginData")
        return pluginDataWithBody();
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

Json TransformContext::viewEntry(const std::string &key, const Json &value, DataSource &entry) const
{
    const BodyAt at = bodyIn(value, appState.response.body);
    // An entry too long to hand over is handed over as a note of its size, as ever.
    if (at.found &&
        jsonTextLength(value, AppState::pluginDataValueLimit) <= AppState::pluginDataValueLimit) {
        entry.kept.reset();
        entry.holdsBody = true;
        entry.bodyMember = at.member;
        if (!at.member)
            return nullptr;
        Json shown = Json::object();
        auto &members = shown.get_ref<Json::object_t &>();
        members.reserve(value.size());
        for (const auto &[name, member] : value.get_ref<const Json::object_t &>())
            members.emplace_back(name, name == *at.member ? Json() : member);
        return shown;
    }
    entry.holdsBody = false;
    entry.bodyMember.reset();
    std::optional<Json> shown = AppState::pluginDataEntryForRuntime(key, value);
    if (shown && key == pluginDataKey::pluginBus)
        *shown = PluginBus::publicPluginBusEntry(*shown);
    if (shown && *shown == value)
        entry.kept.reset();
    else
        entry.kept = value;
    return shown ? std::move(*shown) : Json();
}

bool TransformContext::holdsAsBefore(const DataSource &entry, const Json &shown,
                                     const Json &value) const
{
    const BodyAt at = bodyIn(value, appState.response.body);
    if (!at.found || at.member != entry.bodyMember)
        return false;
    if (!entry.bodyMember)
        return true;
    // The other members are compared one by one: the view holds null for the body.
    if (!shown.is_object() || shown.size() != value.size())
        return false;
    auto kept = shown.items().begin();
    for (const auto &[name, member] : value.items()) {
        if (kept.key() != name || (name != *entry.bodyMember && kept.value() != member))
            return false;
        ++kept;
    }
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
    // The body that the places of the view stand for: a new one changes every entry that
    // holds it.
    const bool sameBody = values.pluginDataBody == appState.response.body;
    values.pluginDataBody = appState.response.body;
    bool sameKeys = dataBuilt && entries.size() == source.size();
    for (std::size_t index = 0; sameKeys && index < entries.size(); ++index)
        sameKeys = entries[index]->first == source[index].key;
    bool changed = false;
    if (!sameKeys) {
        values.texts->clear();
        values.pluginData = Json::object();
        auto &members = values.pluginData.get_ref<Json::object_t &>();
        members.reserve(entries.size());
        source.clear();
        source.reserve(entries.size());
        for (const auto *entry : entries) {
            DataSource built;
            built.key = entry->first;
            built.version = ++lastVersion;
            // The keys of the live map are distinct: appending keeps the view linear in its size.
            members.emplace_back(entry->first, viewEntry(entry->first, entry->second, built));
            source.push_back(std::move(built));
        }
        dataBuilt = true;
        changed = true;
    } else {
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const auto &[key, value] = *entries[index];
            DataSource &entry = source[index];
            // The view holds the entries in the order of the sources.
            Json &member =
                (values.pluginData.get_ref<Json::object_t &>().begin() + std::ptrdiff_t(index))
                    ->second;
            if (entry.holdsBody ? holdsAsBefore(entry, member, value)
                : entry.kept    ? *entry.kept == value
                                : member == value) {
                if (entry.holdsBody && !sameBody) {
                    // The same place, another body.
                    entry.version = ++lastVersion;
                    changed = true;
                }
                continue;
            }
            changed = true;
            entry.version = ++lastVersion;
            values.texts->forget(member);
            member = viewEntry(key, value, entry);
        }
    }
    values.bodyPlaces.clear();
    for (const DataSource &entry : source) {
        if (entry.holdsBody)
            values.bodyPlaces.push_back({entry.key, entry.bodyMember});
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
    const bool firstBuild = !std::exchange(stateBuilt, true);
    if (firstBuild) {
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
    // the workspace's body; the state holds it with a null body.
    const ApiResponse &now = appState.response;
    const bool sameResponse = !firstBuild && values.response.statusCode == now.statusCode &&
                              values.response.headers == now.headers &&
                              values.response.body == now.body;
    if (!sameResponse) {
        values.response = now;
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

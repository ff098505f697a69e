#include "runtime/UiTargetRegistry.h"

#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>

namespace ostrevan {

UiTargetRegistry &UiTargetRegistry::shared()
{
    static UiTargetRegistry registry;
    return registry;
}

Json *UiTargetRegistry::_storage() const
{
    if (!appState || !appState->pluginData.is_object())
        return nullptr;
    const auto found = appState->pluginData.find(std::string(pluginDataKey::uiTargetRegistry));
    if (found == appState->pluginData.end() || !found->is_object())
        return nullptr;
    return &*found;
}

Json::object_t *UiTargetRegistry::_map() const
{
    if (inBuild)
        return buildMap;
    Json *storage = _storage();
    return storage ? &storage->get_ref<Json::object_t &>() : nullptr;
}

const Json &UiTargetRegistry::records() const
{
    static const Json none = Json::object();
    const Json *storage = _storage();
    return storage ? *storage : none;
}

UiTargetRegistry::Slot &UiTargetRegistry::_slot(const std::string &id)
{
    Slot &slot = slots[id];
    if (slot.build != buildNumber) {
        slot.lastPlace = slot.place;
        slot.lastDigest = slot.digest;
        slot.lastBuild = slot.build;
        slot.build = buildNumber;
        slot.place = std::size_t(-1);
        slot.digest = 0;
    }
    return slot;
}

std::ptrdiff_t UiTargetRegistry::_place(const std::string &id) const
{
    const Json::object_t *map = _map();
    if (!map)
        return -1;
    if (const auto found = slots.find(id); found != slots.end()) {
        const Slot &slot = found->second;
        if (slot.build == buildNumber && slot.place < map->size() &&
            (map->begin() + std::ptrdiff_t(slot.place))->first == id)
            return std::ptrdiff_t(slot.place);
    }
    // Only records that others put into the map, or a map changed behind the registry's back,
    // get here; a build registers every id it sets.
    if (inBuild)
        return -1;
    const auto found = std::find_if(map->begin(), map->end(),
                                    [&id](const auto &entry) { return entry.first == id; });
    return found == map->end() ? -1 : std::ptrdiff_t(found - map->begin());
}

void UiTargetRegistry::_resync()
{
    const Json::object_t *map = _map();
    if (!map)
        return;
    std::size_t place = 0;
    for (const auto &entry : *map) {
        if (const auto found = slots.find(entry.first);
            found != slots.end() && found->second.build == buildNumber)
            found->second.place = place;
        ++place;
    }
}

void UiTargetRegistry::beginBuild(AppState &state)
{
    appState = &state;
    if (!state.pluginData.is_object())
        state.pluginData = Json::object();
    Json &entry = state.pluginData[std::string(pluginDataKey::uiTargetRegistry)];
    previous = entry.is_object() ? std::move(entry) : Json::object();
    entry = Json::object();
    // Growing the map copies its records (its keys are const, so they cannot be moved): room for
    // twice the last build's targets.
    buildMap = &entry.get_ref<Json::object_t &>();
    buildMap->reserve(std::max<std::size_t>(2 * previous.size(), 256));
    ++buildNumber;
    // Ids of targets long gone.
    if (slots.size() > 4 * previous.size() + 1024) {
        std::erase_if(slots,
                      [this](const auto &entry) { return entry.second.build + 1 < buildNumber; });
    }
    inBuild = true;
}

void UiTargetRegistry::endBuild()
{
    Json::object_t *map = buildMap;
    inBuild = false;
    buildMap = nullptr;
    previous = Json::object();
    if (!map)
        return;
    // A place that no record filled would show as null.
    if (std::none_of(map->begin(), map->end(),
                     [](const auto &entry) { return entry.second.is_null(); }))
        return;
    Json::object_t filled;
    filled.reserve(map->size());
    for (auto &entry : *map) {
        if (!entry.second.is_null())
            filled.emplace_back(entry.first, std::move(entry.second));
    }
    *map = std::move(filled);
    _resync();
}

bool UiTargetRegistry::contains(const std::string &id) const
{
    return _place(id) >= 0;
}

const Json *UiTargetRegistry::find(const std::string &id) const
{
    const std::ptrdiff_t place = _place(id);
    if (place < 0)
        return nullptr;
    const Json &record = (_map()->begin() + place)->second;
    return record.is_null() ? nullptr : &record;
}

Json *UiTargetRegistry::find(const std::string &id)
{
    return const_cast<Json *>(std::as_const(*this).find(id));
}

void UiTargetRegistry::set(const std::string &id, Json record)
{
    Json::object_t *map = _map();
    if (!map)
        return;
    const std::ptrdiff_t place = _place(id);
    if (place >= 0) {
        (map->begin() + place)->second = std::move(record);
        return;
    }
    map->emplace_back(id, std::move(record));
    _slot(id).place = map->size() - 1;
}

void UiTargetRegistry::reserve(const std::string &id)
{
    if (!contains(id))
        set(id, Json());
}

void UiTargetRegistry::reserveRoom(std::size_t count)
{
    if (Json::object_t *map = _map(); map && map->capacity() < map->size() + count)
        map->reserve(std::max(map->size() + count, 2 * map->capacity()));
}

void UiTargetRegistry::eraseWhere(const std::function<bool(const std::string &)> &test)
{
    Json::object_t *map = _map();
    if (!map)
        return;
    Json::object_t kept;
    kept.reserve(map->size());
    for (auto &entry : *map) {
        if (!test(entry.first))
            kept.emplace_back(entry.first, std::move(entry.second));
    }
    *map = std::move(kept);
    _resync();
}

bool UiTargetRegistry::reuse(const std::string &id, std::uint64_t inputs)
{
    if (!inBuild)
        return false;
    const Slot &slot = _slot(id);
    if (slot.lastBuild + 1 != buildNumber || slot.lastDigest != inputs)
        return false;
    auto &old = previous.get_ref<Json::object_t &>();
    if (slot.lastPlace >= old.size())
        return false;
    auto &entry = *(old.begin() + std::ptrdiff_t(slot.lastPlace));
    if (entry.first != id || !entry.second.is_object())
        return false;
    set(id, std::move(entry.second));
    entry.second = Json();
    return true;
}

std::string UiTargetRegistry::takeLastText(const std::string &id, const char *key)
{
    if (!inBuild)
        return {};
    const Slot &slot = _slot(id);
    auto &old = previous.get_ref<Json::object_t &>();
    if (slot.lastBuild + 1 != buildNumber || slot.lastPlace >= old.size())
        return {};
    auto &entry = *(old.begin() + std::ptrdiff_t(slot.lastPlace));
    if (entry.first != id || !entry.second.is_object())
        return {};
    const auto found = entry.second.find(key);
    if (found == entry.second.end() || !found->is_string())
        return {};
    return std::move(found->get_ref<std::string &>());
}

void UiTargetRegistry::rememberInputs(const std::string &id, std::uint64_t inputs)
{
    if (inBuild)
        _slot(id).digest = inputs;
}

} // namespace ostrevan

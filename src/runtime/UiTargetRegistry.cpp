/*
 * Keeps UI target records in one ordered JSON map in the workspace's plugin data and lets a build
 * take over records whose inputs did not change. beginBuild() moves the old map aside, calls
 * during the build reserve, reuse or set records, and endBuild() drops the places left null. A
 * slot per registered id remembers its place and digest, stamped with the build number, so slots
 * need no clearing between builds. A remembered place counts only while the map has that id there.
 * Large texts are kept beside the map and put back into copies on request.
 */
#include "runtime/UiTargetRegistry.h"

#include "runtime/SecretInputIds.h"

#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>

namespace ostrevan {

UiTargetRegistry &UiTargetRegistry::shared()
{
    static UiTargetRegistry registry;
    return registry;
}

Json *UiTargetRegistry::storedRegistry() const
{
    // A QPointer turns null when its workspace is destroyed, so the registry then reads as empty.
    if (!appState || !appState->pluginData.is_object())
        return nullptr;
    const auto found = appState->pluginData.find(std::string(pluginDataKey::uiTargetRegistry));
    if (found == appState->pluginData.end() || !found->is_object())
        return nullptr;
    return &*found;
}

Json::object_t *UiTargetRegistry::recordMap() const
{
    // The cached pointer spares each registration of a build the plugin-data look-up.
    if (inBuild)
        return buildMap;
    Json *storage = storedRegistry();
    return storage ? &storage->get_ref<Json::object_t &>() : nullptr;
}

const Json &UiTargetRegistry::records() const
{
    static const Json none = Json::object();
    const Json *storage = storedRegistry();
    return storage ? *storage : none;
}

UiTargetRegistry::Slot &UiTargetRegistry::currentSlot(Slot &slot, std::uint64_t build)
{
    // Runs once per id and build: the first touch moves the current values to the last ones. The
    // place becomes the largest size_t, which is below no map size, so the id counts as unplaced
    // until append(). The former build may be older than the last one, so callers test lastBuild +
    // 1 == buildNumber before they use lastPlace.
    if (slot.build != build) {
        slot.lastPlace = slot.place;
        slot.lastDigest = slot.digest;
        slot.lastBuild = slot.build;
        slot.build = build;
        slot.place = std::size_t(-1);
        slot.digest = 0;
    }
    return slot;
}

UiTargetRegistry::Slot &UiTargetRegistry::slotOf(const std::string &id)
{
    return currentSlot(slots[id], buildNumber);
}

UiTargetRegistry::SlotEntry &UiTargetRegistry::slotInOrder(const std::string &id)
{
    // A build mostly registers the targets of the last one in the same order: looking the id up
    // among thousands costs far more than comparing it with the next one of the last build.
    if (nextInOrder < lastSlots.size()) {
        // The entry is null where the last build's map held a record without a slot. With last
        // order A, B, C and new order A, X, B, X fails against B and leaves the position at 1, so
        // B still matches there.
        if (SlotEntry *next = lastSlots[nextInOrder]; next && next->first == id) {
            ++nextInOrder;
            currentSlot(next->second, buildNumber);
            return *next;
        }
    }
    // With last order A, B, C and new order A, C, the id C is looked up here; its lastPlace 2
    // moves the position to 3.
    SlotEntry &entry = *slots.try_emplace(id).first;
    const bool firstInBuild = entry.second.build != buildNumber;
    const Slot &slot = currentSlot(entry.second, buildNumber);
    // The last build's order goes on after this id; one met again in this build (a node
    // registers after its children, having reserved its place before them) moves nothing.
    if (firstInBuild && slot.lastBuild + 1 == buildNumber)
        nextInOrder = slot.lastPlace + 1;
    return entry;
}

void UiTargetRegistry::append(Json::object_t &map, SlotEntry &entry, Json record)
{
    // A full map that grew by emplace_back would copy every record (its members' const keys keep
    // their moves from being noexcept): reserveMembers moves them instead.
    if (map.size() == map.capacity())
        reserveMembers(map, std::max<std::size_t>(map.size(), 256));
    // The place is taken after the record is in. placedSlots grows only while it is in step with
    // the map: once a record without a slot was put in, it stops short until resync(), and the
    // next build looks later ids up by hash.
    map.emplace_back(entry.first, std::move(record));
    entry.second.place = map.size() - 1;
    if (placedSlots.size() + 1 == map.size())
        placedSlots.push_back(&entry);
}

bool UiTargetRegistry::isPlaced(const Json::object_t &map, const SlotEntry &entry)
{
    const std::size_t place = entry.second.place;
    return place < map.size() && (map.begin() + std::ptrdiff_t(place))->first == entry.first;
}

std::ptrdiff_t UiTargetRegistry::placeOf(const std::string &id) const
{
    const Json::object_t *map = recordMap();
    if (!map)
        return -1;
    // A slot of an older build, or one whose place now holds another id, is not used; eraseWhere()
    // can leave such places behind.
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

// Needed after each rebuild of the map, because dropping records shifts the places of those behind
// them. Slots of dropped ids keep their old place, which the id comparison in placeOf() and
// isPlaced() then rejects.
void UiTargetRegistry::resync()
{
    placedSlots.clear();
    const Json::object_t *map = recordMap();
    if (!map)
        return;
    std::size_t place = 0;
    for (const auto &entry : *map) {
        const auto found = slots.find(entry.first);
        if (found != slots.end() && found->second.build == buildNumber) {
            found->second.place = place;
            placedSlots.push_back(&*found);
        } else {
            placedSlots.push_back(nullptr);
        }
        ++place;
    }
}

void UiTargetRegistry::beginBuild(AppState &state)
{
    appState = &state;
    if (!state.pluginData.is_object())
        state.pluginData = Json::object();
    Json &entry = state.pluginData[std::string(pluginDataKey::uiTargetRegistry)];
    // The old records must be moved out before the entry is emptied, and buildMap is taken only
    // from the new object.
    previous = entry.is_object() ? std::move(entry) : Json::object();
    entry = Json::object();
    // Growing the map copies its records (its keys are const, so they cannot be moved): room for
    // twice the last build's targets.
    buildMap = &entry.get_ref<Json::object_t &>();
    buildMap->reserve(std::max<std::size_t>(2 * previous.size(), 256));
    lastSlots = std::move(placedSlots);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    placedSlots.clear();
    placedSlots.reserve(lastSlots.size());
    nextInOrder = 0;
    ++buildNumber;
    // Ids of targets long gone (never those of the last build).
    if (slots.size() > 4 * previous.size() + 1024) {
        std::erase_if(slots,
                      [this](const auto &entry) { return entry.second.build + 1 < buildNumber; });
    }
    inBuild = true;
}

void UiTargetRegistry::endBuild()
{
    // The pointer is saved first, since the look-ups below must already go through the stored
    // entry as they do outside a build.
    Json::object_t *map = buildMap;
    inBuild = false;
    buildMap = nullptr;
    // Frees the old records that no registration took over.
    previous = Json::object();
    lastSlots.clear();
    if (!map)
        return;
    forgetReplacedTextsApart();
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
    resync();
}

bool UiTargetRegistry::contains(const std::string &id) const
{
    // True for a reserved place too, while find() gives nullptr there until the record is filled.
    return placeOf(id) >= 0;
}

const Json *UiTargetRegistry::find(const std::string &id) const
{
    const std::ptrdiff_t place = placeOf(id);
    if (place < 0)
        return nullptr;
    const Json &record = (recordMap()->begin() + place)->second;
    return record.is_null() ? nullptr : &record;
}

Json *UiTargetRegistry::find(const std::string &id)
{
    return const_cast<Json *>(std::as_const(*this).find(id));
}

void UiTargetRegistry::set(const std::string &id, Json record)
{
    // A secret input's text never enters the registry (plugins, the UI context, the recorder
    // and the robot all read it).
    if (record.is_object() && (isSecretInputId(id) || isSecretInputId(lenientText(record, "id"))))
        for (const char *key : {"value", "text", "defaultValue", "initialValue"})
            record.erase(key);
    // Without a map, as before the first build, the record is dropped silently.
    Json::object_t *map = recordMap();
    if (!map)
        return;
    const std::ptrdiff_t place = placeOf(id);
    // The slot keeps its digest, so a record set after reuseOrReserve() can be taken over by the
    // next build with the same inputs.
    if (place >= 0) {
        (map->begin() + place)->second = std::move(record);
        if (!inBuild && textsApart.contains(id))
            forgetReplacedTextsApart();
        return;
    }
    // A new slot state starts with digest 0, and the position in the last build's order does not
    // move.
    SlotEntry &entry = *slots.try_emplace(id).first;
    currentSlot(entry.second, buildNumber);
    append(*map, entry, std::move(record));
}

void UiTargetRegistry::reserve(const std::string &id)
{
    if (!inBuild || !buildMap) {
        if (!contains(id))
            set(id, Json());
        return;
    }
    SlotEntry &entry = slotInOrder(id);
    if (!isPlaced(*buildMap, entry))
        append(*buildMap, entry, Json());
}

void UiTargetRegistry::reserveRoom(std::size_t count)
{
    if (Json::object_t *map = recordMap())
        reserveMembers(*map, count);
}

void UiTargetRegistry::eraseWhere(const std::function<bool(const std::string &)> &test)
{
    Json::object_t *map = recordMap();
    if (!map)
        return;
    // One pass keeps the order of the remaining records. Assigning into the same map object leaves
    // buildMap valid during a build.
    Json::object_t kept;
    kept.reserve(map->size());
    for (auto &entry : *map) {
        if (!test(entry.first))
            kept.emplace_back(entry.first, std::move(entry.second));
    }
    *map = std::move(kept);
    resync();
    // During a build, reserved records are still null and would lose their texts here, so
    // endBuild() does this instead.
    if (!inBuild)
        forgetReplacedTextsApart();
}

// On false the caller has to fill the record with set(): a place still null at the end of the
// build disappears.
bool UiTargetRegistry::reuseOrReserve(const std::string &id, std::uint64_t inputs,
                                       UiTargetSource source)
{
    Json::object_t *map = recordMap();
    if (!inBuild || !map) {
        reserve(id);
        return false;
    }
    // One look-up of the id per registration at most: a large tree registers thousands.
    SlotEntry &found = slotInOrder(id);
    Slot &slot = found.second;
    // Overwrites only the current digest; slotInOrder() has already moved the former one to
    // lastDigest.
    slot.digest = inputs;
    if (source == UiTargetSource::BuiltInPiece)
        slot.pieceBuild = buildNumber;
    const bool placed = isPlaced(*map, found);
    Json *last = nullptr;
    auto &old = previous.get_ref<Json::object_t &>();
    // lastPlace refers to the map of lastBuild. An id seen in build 5 but not in build 6 has a
    // place that means nothing in build 7, whose previous map is that of build 6. The id is
    // compared as well, in case that map was changed in between.
    if (slot.lastBuild + 1 == buildNumber && slot.lastDigest == inputs &&
        slot.lastPlace < old.size()) {
        auto &entry = *(old.begin() + std::ptrdiff_t(slot.lastPlace));
        if (entry.first == id && entry.second.is_object())
            last = &entry.second;
    }
    // A node that reserved its place before its children gets the old record there, so it stays
    // ahead of them.
    if (placed) {
        if (last)
            (map->begin() + std::ptrdiff_t(slot.place))->second = std::move(*last);
    } else {
        append(*map, found, last ? std::move(*last) : Json());
    }
    // The old record is then set to null, so a second registration of the id in this build finds
    // no object and gets false.
    if (!last)
        return false;
    *last = Json();
    return true;
}

bool UiTargetRegistry::registeredByPiece(const std::string &id) const
{
    // The build number stays the same after endBuild(), so without this test the last build's
    // marks would still count.
    if (!inBuild)
        return false;
    const auto found = slots.find(id);
    return found != slots.end() && found->second.pieceBuild == buildNumber;
}

void UiTargetRegistry::holdTextApart(const std::string &id, std::string key, SharedText text)
{
    auto &texts = textsApart[id];
    // A second text under the same key replaces the first, so each key occurs once per id.
    for (auto &[held, kept] : texts) {
        if (held == key) {
            kept = std::move(text);
            return;
        }
    }
    texts.emplace_back(std::move(key), std::move(text));
}

Json UiTargetRegistry::whole(const Json &record) const
{
    // The texts are found by the record's own "targetId", not by its key in the map; a record
    // without that string is returned as it is.
    const Json *id = record.is_object() ? findMember(record, "targetId") : nullptr;
    const auto found = id && id->is_string() ? textsApart.find(id->get_ref<const std::string &>())
                                             : textsApart.end();
    if (found == textsApart.end())
        return record;
    Json copy = record;
    for (const auto &[key, text] : found->second) {
        // Only a null member is filled: a value written there since wins over the held text.
        if (const auto member = copy.find(key); member != copy.end() && member->is_null())
            *member = text.str();
    }
    return copy;
}

Json UiTargetRegistry::wholeRecordsWithTextsApart() const
{
    // The result follows the hash map's order, not the registry's.
    Json records = Json::object();
    for (const auto &[id, texts] : textsApart) {
        if (const Json *record = find(id))
            records[id] = whole(*record);
    }
    return records;
}

void UiTargetRegistry::shareTextsApart(const SharedText &text)
{
    for (auto &[id, texts] : textsApart) {
        for (auto &[key, held] : texts) {
            // The block is tested first, so a text that already shares it is neither compared nor
            // assigned.
            if (!held.sameBlockAs(text) && held == text)
                held = text;
        }
    }
}

void UiTargetRegistry::forgetReplacedTextsApart()
{
    for (auto entry = textsApart.begin(); entry != textsApart.end();) {
        // A missing or null record, or a missing member, counts as replaced. A record taken over
        // from the last build still has its nulls, so its texts stay without being held again.
        const Json *record = find(entry->first);
        std::erase_if(entry->second, [record](const auto &held) {
            const Json *member = record ? findMember(*record, held.first) : nullptr;
            return !member || !member->is_null();
        });
        // Erasing gives the next iterator, so the loop goes on without touching the removed entry.
        entry = entry->second.empty() ? textsApart.erase(entry) : std::next(entry);
    }
}

} // namespace ostrevan

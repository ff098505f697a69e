#pragma once

#include "common/Json.h"
#include "common/SharedText.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {

class AppState;

// What registers a target in a build: a node of the layout, or a piece that a built-in view
// draws (or leaves undrawn) as a target of its own.
enum class UiTargetSource
{
    LayoutNode,
    BuiltInPiece
};

// The UI target registry: target id -> UiTargetRecord, in the order in which the ids were first
// set (a replaced record keeps its place). One registry serves every renderer instance, the
// window's and those inside plugin dialogs (shared()), so it holds what the renderer that built
// last has drawn.
//
// The records live in one map, the plugin-data entry "uiTargetRegistry" of the workspace of the
// last build (never saved, never handed to plugin code). The registry keeps, per target id it
// registered, the record's place and the digest of what the record was made from, so that
// registering and finding targets stay constant-time in a large interface and a build takes
// over the records of nodes that did not change. Records that others put into the map (the
// shell's workspace-tab targets) are found like any other.
class UiTargetRegistry
{
public:
    // The process-wide registry of every renderer.
    static UiTargetRegistry &shared();

    // Starts an empty registry in `appState`'s plugin data; the last build's records stay aside
    // until endBuild().
    void beginBuild(AppState &appState);
    void endBuild();
    bool building() const { return inBuild; }

    bool contains(const std::string &id) const;
    // The record itself (not a copy), or nullptr.
    const Json *find(const std::string &id) const;
    Json *find(const std::string &id);
    // Sets the record under `id`; an id already present keeps its place.
    void set(const std::string &id, Json record);
    // Gives `id` its place (with a null record) when it has none yet; the build fills it.
    void reserve(const std::string &id);
    // Makes room for `count` more records at once, moving the records (growing the map by
    // itself would copy every record in it, response bodies included).
    void reserveRoom(std::size_t count);
    // Removes every record whose id passes `test`.
    void eraseWhere(const std::function<bool(const std::string &)> &test);

    // During a build: when the last build made the record of `id` from inputs with the same
    // digest, takes that record over (with its measured rectangle) and gives true; else gives
    // `id` its place as reserve() does. Either way `inputs` is what the record is made from.
    // Outside a build: reserve().
    bool reuseOrReserve(const std::string &id, std::uint64_t inputs, UiTargetSource source);
    // During a build: whether a built-in piece registered `id` in it (reuseOrReserve).
    bool registeredByPiece(const std::string &id) const;
    // A large text that the record of `id` holds apart under `key` (a response body of
    // megabytes, which would otherwise be copied into every record that shows it, twice): the
    // record holds null there, and whole() puts the text in its place. It is held for as long as
    // the record of `id` holds null under `key`.
    void holdTextApart(const std::string &id, std::string key, SharedText text);
    // `record` (a record of the map) with the texts its target holds apart in their places: the
    // record as a reader outside the registry sees it.
    Json whole(const Json &record) const;
    // The records that hold texts apart, whole, by id.
    Json wholeRecordsWithTextsApart() const;
    // Gives the texts held apart that equal `text` its block, so that a text arriving again in
    // a block of its own is not held twice.
    void shareTextsApart(const SharedText &text);

    // The map of records in registry order (an empty map when there is none).
    const Json &records() const;
    std::size_t size() const { return records().size(); }

private:
    // What the registry knows of a target id: its place and inputs in the build `build`, and
    // those of the build before, when it was registered then.
    struct Slot
    {
        std::size_t place = 0;
        std::uint64_t build = 0;
        std::uint64_t digest = 0;
        std::size_t lastPlace = 0;
        std::uint64_t lastBuild = 0;
        std::uint64_t lastDigest = 0;
        // The build in which a built-in piece registered the id.
        std::uint64_t pieceBuild = 0;
    };

    using SlotEntry = std::pair<const std::string, Slot>;

    Json *storedRegistry() const;
    Json::object_t *recordMap() const;
    // The slot of `id` for the current build (made on first use in it).
    Slot &slotOf(const std::string &id);
    // The same, found without hashing the id when it comes where it came in the last build.
    SlotEntry &slotInOrder(const std::string &id);
    static Slot &currentSlot(Slot &slot, std::uint64_t build);
    // Appends a record to the map, giving `entry` its place.
    void append(Json::object_t &map, SlotEntry &entry, Json record);
    // Whether the record in the place of the current-build slot `entry` is its id's.
    static bool isPlaced(const Json::object_t &map, const SlotEntry &entry);
    // The place of `id` in the map, or -1.
    std::ptrdiff_t placeOf(const std::string &id) const;
    // Gives the slots of the current build the places of the map's records again.
    void resync();
    // Forgets the texts held apart whose records no longer hold null in their places.
    void forgetReplacedTextsApart();

    QPointer<AppState> appState;
    bool inBuild = false;
    std::uint64_t buildNumber = 0;
    // The map while a build runs (a map stays where it is while plugin data grows around it).
    Json::object_t *buildMap = nullptr;
    // Its entries stay where they are while it grows; only slots of targets that the last build
    // did not register are ever removed (beginBuild), so the pointers below stay valid.
    std::unordered_map<std::string, Slot> slots;
    // The slot of each record in the map, in its order (null for records others put there);
    // during a build, those of the last build's records, and the place after the last one
    // found in them.
    std::vector<SlotEntry *> placedSlots;
    std::vector<SlotEntry *> lastSlots;
    std::size_t nextInOrder = 0;
    // The last build's records, while a build runs.
    Json previous;
    // The texts held apart, by target id and key.
    std::unordered_map<std::string, std::vector<std::pair<std::string, SharedText>>> textsApart;
};

} // namespace ostrevan

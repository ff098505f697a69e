#pragma once

#include "common/Json.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace ostrevan {

class AppState;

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
    // Makes room for `count` more records at once: growing the map copies every record in it
    // (its keys are const, so records cannot be moved), response bodies included.
    void reserveRoom(std::size_t count);
    // Removes every record whose id passes `test`.
    void eraseWhere(const std::function<bool(const std::string &)> &test);

    // During a build: when the last build made the record of `id` from inputs with the same
    // digest, takes that record over (with its measured rectangle) and gives true.
    bool reuse(const std::string &id, std::uint64_t inputs);
    // During a build: the digest of the inputs the record of `id` was made from.
    void rememberInputs(const std::string &id, std::uint64_t inputs);
    // During a build: takes the text under `key` out of the last build's record of `id` (empty
    // when there is none), for a new record to reuse its memory: writing a multi-megabyte text
    // into memory the process has not touched yet costs far more than copying it.
    std::string takeLastText(const std::string &id, const char *key);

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
    };

    Json *_storage() const;
    Json::object_t *_map() const;
    // The slot of `id` for the current build (made on first use in it).
    Slot &_slot(const std::string &id);
    // The place of `id` in the map, or -1.
    std::ptrdiff_t _place(const std::string &id) const;
    // Gives the slots of the current build the places of the map's records again.
    void _resync();

    QPointer<AppState> appState;
    bool inBuild = false;
    std::uint64_t buildNumber = 0;
    // The map while a build runs (a map stays where it is while plugin data grows around it).
    Json::object_t *buildMap = nullptr;
    std::unordered_map<std::string, Slot> slots;
    // The last build's records, while a build runs.
    Json previous;
};

} // namespace ostrevan

#pragma once

#include "common/Json.h"
#include "common/SharedText.h"
#include "plugins/PluginScriptInputs.h"
#include "workspace/ApiResponse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

class AppState;
class PluginBus;

// What every transform reads besides the definition: the plugin data as plugins see it (also
// the state's `pluginData`), the bus snapshot, and the workspace state with null in place of
// the saved requests, of its plugin data and of the response's body. The scripts read it
// by reference, and the texts of its members are written once for as long as they stay the same.
struct TransformContextValues
{
    Json pluginData = Json::object();
    Json pluginBus = Json::object();
    // The state's `response` holds null for its body, which the scripts read from `response`.
    Json state = Json::object();
    std::shared_ptr<MemberTextMemo> texts = std::make_shared<MemberTextMemo>();
    // The workspace's response, its body shared with it (the scripts get the body as a string,
    // from that very block).
    ApiResponse response;
    // The places of the plugin data that hold the workspace's response body (the send keeps it
    // there twice): `pluginData` holds null in them, and the scripts read `pluginDataBody` there.
    // A place is an entry's key, and the key of the entry's member that holds the body, if it
    // is a member.
    struct BodyPlace
    {
        std::string key;
        std::optional<std::string> member;
    };
    std::vector<BodyPlace> bodyPlaces;
    SharedText pluginDataBody;

    // A copy of the context member `key` ("pluginData", "appData", "appdata", "pluginBus",
    // "state") as a transform hands it back; null for any other key.
    Json copyOf(const std::string &key) const;
    // A copy of the member `key` of the state.
    Json copyOfStateMember(const std::string &key) const;
    // A copy of the plugin data as the scripts read it: the body in its places.
    Json pluginDataWithBody() const;
};

// The context of the transforms, kept up to date with the workspace in place: only what changed
// since the last transform is built again, so the transforms of a rebuild, and the rebuilds that
// follow, neither copy nor write an unchanged response body again. UI thread only.
class TransformContext
{
public:
    TransformContext(const AppState &appState, const PluginBus &bus)
        : appState(appState), bus(bus)
    {
    }

    // The context as the workspace is now. Valid until the next call.
    const TransformContextValues &current();
    // The context as the last call of current() or refresh() left it, not brought up to date.
    const TransformContextValues &kept() const { return values; }
    // Brings the context up to date; whether any of it was built again.
    bool refresh();
    // The same in steps, for callers that let the window have a turn between two: brings the
    // next part up to date, or writes the text of one changed member ahead of the scripts.
    // False once everything is up to date and written.
    bool refreshStep();

private:
    // Each brings its part up to date and says whether it changed.
    bool refreshPluginData();
    bool refreshPluginBus();
    bool refreshState();
    // Writes the text of the next member whose text is not kept yet; whether there was one.
    bool writeNextText();
    // Puts `value` in place of the member `key` of `object` (one of the values), when it
    // differs; whether it did.
    bool put(Json &object, const std::string &key, Json value);

    const AppState &appState;
    const PluginBus &bus;
    // Whether each part has been built once.
    bool dataBuilt = false;
    bool busBuilt = false;
    bool stateBuilt = false;
    TransformContextValues values;
    // An entry of the plugin data that the view holds, as it was when it was built; none where
    // the view holds the entry as it was (the usual case), so that a large entry is not kept
    // twice. Its version is new whenever the view's entry is built again.
    struct DataSource
    {
        std::string key;
        std::optional<Json> kept;
        std::uint64_t version = 0;
        // The entry holds the workspace's response body, whole (no member) or as the member
        // named here; the view holds null in its place, and no copy of it is kept.
        bool holdsBody = false;
        std::optional<std::string> bodyMember;
    };
    std::vector<DataSource> source;
    std::uint64_t lastVersion = 0;
    // An entry the bus snapshot comes from: as it was, or, for a large entry that the view of
    // the plugin data follows, that entry's version then.
    struct BusSource
    {
        std::string key;
        std::optional<Json> kept;
        std::uint64_t dataVersion = 0;
    };
    std::vector<BusSource> busSource;
    const DataSource *dataSourceOf(const std::string &key) const;
    // Builds the view's entry of `key` from `value` again, and what its source keeps.
    Json viewEntry(const std::string &key, const Json &value, DataSource &entry) const;
    // Whether the view's entry `shown`, built from a value that held the body, still stands for
    // `value` (the body unchanged since).
    bool holdsAsBefore(const DataSource &entry, const Json &shown, const Json &value) const;
};

} // namespace ostrevan

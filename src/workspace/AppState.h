#pragma once

#include "workspace/ApiCollection.h"
#include "workspace/ApiResponse.h"

#include <QObject>
#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrevan {

class PreferencesStore;

// How a run of save passes ended: the failure of its last pass, or null.
struct SaveOutcome
{
    std::exception_ptr failure;
};

// The change-notifying workspace model: the collections, the active collection and request,
// the last response, the loading flag and the plugin data map shared with every plugin. Created
// once at start-up; lives as long as the process.
//
// Listeners connect to `changed`; notification is synchronous (direct connections).
//
// Storage: the state file "app_state.json" in the support directory and two copies in the
// preferences store. An AppState built without a store is a throw-away workspace: it never reads
// or writes any file or preference.
class AppState : public QObject
{
    Q_OBJECT

public:
    // Without storage.
    explicit AppState(QObject *parent = nullptr);
    explicit AppState(std::shared_ptr<PreferencesStore> preferences, QObject *parent = nullptr);
    ~AppState() override;

    bool hasStorage() const { return prefs != nullptr; }

    // --- Plugin data --------------------------------------------------------------------------
    // The map shared by the system and all plugins (see pluginData views below).
    Json pluginData = Json::object();

    // The longest JSON text, in bytes, of one entry. Plugin code receives every entry for each
    // transform and hook: a larger one would exhaust the script engine's memory and stall the
    // window at every command, and being saved it would do so again at the next start.
    static constexpr std::size_t pluginDataValueLimit = std::size_t(8) * 1024 * 1024;

    // Writes `value` under `key`. When both the entry and `value` are maps, the members of
    // `value` are put over the entry's (one level deep); otherwise the entry becomes `value`.
    // Throws Failure and stores nothing when the entry would be longer than pluginDataValueLimit
    // as JSON text. Never saves: callers save or schedule a save when the change must reach
    // storage.
    void setPluginData(const std::string &key, Json value, bool notify = true);
    // Throws the Failure of setPluginData when `value` is too long to be the entry under `key`;
    // for writers that put whole entries into the map themselves.
    static void ensurePluginDataValueFits(const std::string &key, const Json &value);
    // Without the transient entries and without secrets: what is saved.
    Json pluginDataForPersistence() const;
    // Without the runtime-only entries and without secrets: what plugin code receives. An entry
    // longer than pluginDataValueLimit (kept from a workspace saved before the limit) is given as
    // the marker {"__truncated": true, "type", "bytes", "limitBytes"}.
    Json pluginDataForRuntime() const;
    // The entry of the runtime view for one entry of the map; nullopt when the view leaves it
    // out.
    static std::optional<Json> pluginDataEntryForRuntime(const std::string &key, const Json &value);

    // --- Workspace fields ---------------------------------------------------------------------
    std::vector<ApiCollectionPtr> collections;
    ApiCollectionPtr activeCollection;
    ApiRequestPtr activeRequest;
    ApiResponse response;
    bool loading = false;

    // Calls every listener at once.
    void notifyListeners();

    // --- Saving -------------------------------------------------------------------------------
    // Writes the state now, or joins the pass that is running; completes when the state has been
    // written and fails with the failure of the pass.
    virtual QCoro::Task<> save();
    // Asks for a save after `delay`; returns at once.
    virtual void scheduleSave(std::chrono::milliseconds delay = std::chrono::milliseconds(120));
    // Starts `save` without waiting for it; a failure is written to the debug log.
    void startSave();
    // A save is asked for and not yet written, or one is being written.
    bool hasUnsavedChanges() const { return saveDirty || saveInFlight; }

    // Fills the state from storage; run once, at start-up. Fails when neither the support nor
    // the documents directory can be used, when the preferences cannot be read where they are
    // needed, or when the stored active request cannot be read.
    QCoro::Task<> load();
    // A workspace snapshot {format, version, exportedAt, collections, activeCollectionId,
    // activeRequest, response, loading (always false), pluginData}. `pluginData` is the given
    // override, or the saved entries with the workspace tabs sanitised.
    Json exportSnapshot(std::optional<Json> pluginDataOverride = std::nullopt) const;
    // Replaces the whole state with a snapshot; entries of `preservedPluginData` are carried
    // over. Reads everything first: on a failure nothing has changed. Neither saves nor notifies.
    void applySnapshot(const Json &snapshot,
                       const std::optional<Json> &preservedPluginData = std::nullopt);
    // The state as plugin code receives it: the real loading flag and the runtime view.
    Json toRuntimeJson() const;

    // --- Active request and collections -------------------------------------------------------
    void setLoading(bool value);
    // The active request takes name, method, url, headers and body of `request` and keeps its id
    // and place. Without an active request nothing happens.
    void replaceActiveRequest(const ApiRequest &request);
    // "name", "method", "url" or "body"; any other field changes nothing but still saves and
    // notifies. Without an active request nothing happens.
    void updateActiveRequestField(const std::string &field, const std::string &value);
    // Throws JsonTypeError when the collection cannot be read; then nothing changes.
    void addCollectionFromJson(const Json &json);
    // The unfiltered form, secrets included: never log, export or hand it to plugins.
    Json toJson() const;
    // The saved requests as JSON, collection by collection.
    Json collectionsJson() const;

    // --- Tree operations ----------------------------------------------------------------------
    ApiCollectionPtr findCollectionById(const std::string &id) const;
    ApiFolderPtr findFolderById(const std::string &id) const;
    ApiRequestPtr findRequestById(const std::string &id) const;
    static ApiRequestPtr firstRequestInCollection(const ApiCollection &collection);
    // {collectionId, folderId (null for a top-level request)}, or null when no request has the id.
    Json findRequestLocation(const std::string &id) const;

    void createCollection();
    void createCollectionWithName(const std::string &name);
    void createRequest();
    void addFolder(const std::string &collectionId, const std::string &name,
                   const std::optional<std::string> &parentFolderId = std::nullopt);
    void selectRequest(const std::string &id);
    void removeFolder(const std::string &id);
    // Completes with whether a request was removed; fails with the failure of its save. The id
    // is taken by value: callers pass the request's own member, and the request may be freed
    // by its removal.
    QCoro::Task<bool> deleteRequest(std::string id);
    void moveRequestToTarget(const std::string &collectionId,
                             const std::optional<std::string> &folderId,
                             const std::string &requestId);
    void saveRequestToTarget(const std::string &collectionId,
                             const std::optional<std::string> &folderId, bool overwrite,
                             const ApiRequest &request);
    static ApiRequestPtr cloneRequest(const ApiRequest &request, const std::string &name);
    void addHeader(const std::string &name, const std::string &value);
    void removeHeader(const std::string &name);

Q_SIGNALS:
    void changed();
    // The end of a run of save passes, with its failure (null on success).
    void saveRunFinished(ostrevan::SaveOutcome outcome);

private:
    // The same, each saved entry's value made by `copyValue`.
    Json pluginDataForPersistence(const std::function<Json(const Json &)> &copyValue) const;
    Json pluginDataForSnapshot() const;
    static void removeSessionOnlyPluginDataFrom(Json &map);
    void removeSessionOnlyPluginData();
    static void removeRuntimeOnlyPluginDataFrom(Json &map);
    static void removeSecretPluginDataFrom(Json &map);

    // Workspace tabs stored in `map` are cleaned in place: non-map tabs dropped, names filled in,
    // nested tab state stripped from the tabs' snapshots.
    static void sanitizeRuntimeAppStateTabsFrom(Json &map);
    static Json sanitizeRuntimeAppStateTab(const Json &tab);

    QCoro::Task<> runCoalescedSave();
    QCoro::Task<Json> readPersistedState();
    void replaceStateFile(const QString &path, std::string_view content);
    QString stateFile() const;
    static QString appDataDirectory();
    bool repairDuplicateCollectionIds();
    Json snapshotWith(Json collectionsJson, Json snapshotPluginData) const;
    // Active collection from the id (the first collection without a match); active request:
    // the stored request's tree twin, or the stored request put on top of the active collection,
    // or the active collection's first request. Needs at least one collection.
    void restoreActiveSelection(const Json *activeCollectionId, ApiRequestPtr storedActive);

    // Shipped collections. Removes the collections with a retired shipped name; neither saves
    // nor notifies.
    bool removeRetiredBundledCollections();
    // Appends the shipped collections that no collection matches by id or name, and saves when
    // it appended any. Never fails: a source that cannot be read is logged and skipped.
    QCoro::Task<> installBundledCollections();
    // The texts of the shipped collection files (in the first "critical plugins" folder found
    // from the current directory), then of the packaged assets under "critical plugins/".
    static std::vector<std::string> criticalCollectionSources();
    static ApiCollectionPtr postmanCollectionFromJson(const Json &json);

    std::shared_ptr<PreferencesStore> prefs;
    bool saveInFlight = false;
    bool saveDirty = false;
    QTimer saveTimer;
    // The state file on disk could not be read, or its content could not be used: it is copied
    // aside before anything overwrites it.
    bool stateFileNeedsCopyAside = false;
};

} // namespace ostrevan

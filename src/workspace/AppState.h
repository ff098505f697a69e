#pragma once

#include "workspace/ApiCollection.h"
#include "workspace/ApiResponse.h"

#include <QObject>
#include <QCoroTask>

#include <chrono>
#include <optional>

namespace ostrevan {

// The change-notifying workspace model: the collections, the active collection and request,
// the last response, the loading flag and the plugin data map shared with every plugin. Created
// once at start-up; lives as long as the process.
//
// Listeners connect to `changed`; notification is synchronous (direct connections).
class AppState : public QObject
{
    Q_OBJECT

public:
    explicit AppState(QObject *parent = nullptr);
    ~AppState() override;

    // --- Plugin data --------------------------------------------------------------------------
    // The map shared by the system and all plugins (see pluginData views below).
    Json pluginData = Json::object();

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

    // --- Tree operations ----------------------------------------------------------------------
    ApiCollectionPtr findCollectionById(const std::string &id) const;
    ApiFolderPtr findFolderById(const std::string &id) const;
    ApiRequestPtr _findRequestById(const std::string &id) const;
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
    // Completes with whether a request was removed; fails with the failure of its save.
    QCoro::Task<bool> deleteRequest(const std::string &id);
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
};

} // namespace ostrevan

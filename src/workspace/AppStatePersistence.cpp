#include "workspace/AppState.h"
#include "workspace/LargeSnapshotTexts.h"
#include "workspace/WorkspaceJsonText.h"

#include "common/Background.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/Text.h"
#include "workspace/PreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>

#include <set>

// Saving and loading the workspace: the state file, its two copies in the preferences store,
// the coalesced writer and the snapshot format shared with workspace files and tabs.

namespace ostrevan {
namespace {

constexpr const char *collectionsPreference = "plugin_runtime_collections";
constexpr const char *pluginDataPreference = "plugin_runtime_plugin_data";

// Text of a stored id: texts as they are, other values as their JSON text; null means none.
std::optional<std::string> idText(const Json *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    return dumpJson(*value);
}

// The stored value when it is a text, else nullopt.
std::optional<std::string> textPreference(const std::optional<Json> &value)
{
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

// The collections as stored: a list, or the JSON text of one, decoded into `decoded`.
const Json &decodedList(const Json &value, Json &decoded)
{
    if (!value.is_string())
        return value;
    decoded = parseJson(value.get_ref<const std::string &>(), storedFileDepthLimit);
    if (!decoded.is_array())
        throw Failure("The stored collections are not a list");
    return decoded;
}

// The snapshot format around the given parts.
Json snapshotJson(const AppState &state, Json collectionsJson, Json responseJson,
                  Json snapshotPluginData)
{
    return Json{{"format", "ostrevan.appState"},
                {"version", 1},
                {"exportedAt", nowIsoUtc()},
                {"collections", std::move(collectionsJson)},
                {"activeCollectionId",
                 state.activeCollection ? Json(state.activeCollection->id) : Json()},
                {"activeRequest", state.activeRequest ? state.activeRequest->toJson() : Json()},
                {"response", std::move(responseJson)},
                {"loading", false},
                {"pluginData", std::move(snapshotPluginData)}};
}

} // namespace

AppState::AppState(QObject *parent) : AppState(nullptr, parent) {}

AppState::AppState(std::shared_ptr<PreferencesStore> preferences, QObject *parent)
    : QObject(parent), prefs(std::move(preferences))
{
    saveTimer.setSingleShot(true);
    saveTimer.setTimerType(Qt::PreciseTimer);
    connect(&saveTimer, &QTimer::timeout, this, [this] {
        [](QPointer<AppState> self) -> QCoro::Task<> {
            try {
                co_await self->save();
            } catch (const std::exception &error) {
                debugPrint("Scheduled app state save failed: " + failureText(error));
            }
        }(this);
    });
}

AppState::~AppState() = default;

// --- Saving -----------------------------------------------------------------------------------

QCoro::Task<> AppState::save()
{
    saveTimer.stop();
    if (!prefs)
        co_return;
    if (saveInFlight) {
        // Join the running run; it now owes one more pass, which this caller's changes are in.
        saveDirty = true;
        // Joined waiters resume from the event loop after the run ended.
        const SaveOutcome outcome = co_await qCoro(this, &AppState::saveRunFinished);
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        co_return;
    }
    saveInFlight = true;
    std::exception_ptr failure;
    QPointer<AppState> guard(this);
    try {
        co_await runCoalescedSave();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    saveInFlight = false;
    Q_EMIT saveRunFinished(SaveOutcome{failure});
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

ApiFolderPtr folderCopy(const ApiFolder &folder)
{
    auto copy = std::make_shared<ApiFolder>(folder.id, folder.name, std::vector<ApiFolderPtr>{},
                                            std::vector<ApiRequestPtr>{});
    copy->folders.reserve(folder.folders.size());
    for (const auto &child : folder.folders)
        copy->folders.push_back(folderCopy(*child));
    copy->requests.reserve(folder.requests.size());
    for (const auto &request : folder.requests)
        copy->requests.push_back(std::make_shared<ApiRequest>(*request));
    return copy;
}

// What one save pass writes, copied on the UI thread so that the encoding and the writing can
// run on another.
struct SavePassSnapshot
{
    std::vector<ApiCollectionPtr> collections;
    // The snapshot without its collections and its plugin data, and the plugin data; their
    // large texts are marks.
    Json snapshotHead;
    Json pluginData = Json::object();
    LargeSnapshotTexts largeTexts;
    QString stateFile;
    bool copyAside = false;
};

struct SavePassTexts
{
    std::string collectionsText;
    std::string dataText;
};

// Encodes the pass and replaces the state file; runs off the UI thread.
SavePassTexts writeSavePass(const SavePassSnapshot &pass)
{
    Json collectionsJson = Json::array();
    for (const auto &collection : pass.collections)
        collectionsJson.push_back(collection->toJson());
    SavePassTexts texts{dumpJson(collectionsJson), dumpJson(pass.pluginData)};
    collectionsJson = Json();
    std::string text = dumpJson(pass.snapshotHead);
    if (pass.largeTexts.fillIn(texts.dataText) + pass.largeTexts.fillIn(text) !=
        pass.largeTexts.marks())
        throw Failure("The workspace snapshot lost one of its large texts");
    // The collections were already turned into text for the preferences; that text is written
    // in place of the head's empty list rather than made a second time. The members before it
    // (format, version, exportedAt) never contain that pattern, so its first occurrence is the
    // collections member.
    constexpr std::string_view emptyList = R"(,"collections":[])";
    const std::string_view head = text;
    const auto at = head.find(emptyList);
    if (at == std::string_view::npos)
        throw Failure("The workspace snapshot has no list of collections");
    // So is the plugin data, the head's last member, which may hold megabytes of response.
    constexpr std::string_view emptyData = R"("pluginData":{}})";
    if (head.size() < emptyData.size() || head.substr(head.size() - emptyData.size()) != emptyData)
        throw Failure("The workspace snapshot does not end with its plugin data");
    // The file is written in its pieces: put together, it would be one more copy of every large
    // text it holds.
    const std::size_t listAt = at + emptyList.size() - 2;
    const std::size_t dataAt = head.size() - 3;
    if (pass.copyAside && QFile::exists(pass.stateFile))
        copyUnreadableFileAside(pass.stateFile);
    replaceFileContent(pass.stateFile, {head.substr(0, listAt), texts.collectionsText,
                                        head.substr(listAt + 2, dataAt - listAt - 2),
                                        texts.dataText, head.substr(dataAt + 2)});
    return texts;
}

} // namespace

QCoro::Task<> AppState::runCoalescedSave()
{
    QPointer<AppState> guard(this);
    do {
        saveDirty = false;
        // Copying the tree is cheap; encoding and writing a large workspace is not, so that runs
        // off the UI thread while the user goes on typing (their changes make one more pass).
        auto pass = std::make_shared<SavePassSnapshot>();
        pass->collections.reserve(collections.size());
        for (const auto &collection : collections) {
            auto copy = std::make_shared<ApiCollection>(collection->id, collection->name,
                                                        std::vector<ApiRequestPtr>{},
                                                        std::vector<ApiFolderPtr>{});
            for (const auto &folder : collection->folders)
                copy->folders.push_back(folderCopy(*folder));
            for (const auto &request : collection->requests)
                copy->requests.push_back(std::make_shared<ApiRequest>(*request));
            pass->collections.push_back(std::move(copy));
        }
        // The saved response and plugin data, with each large text held once: the response's
        // body shares its block, and the plugin data's copies of it are marks of that block.
        Json responseJson = ApiResponse(response.statusCode, response.headers, {}).toJson();
        responseJson["body"] = pass->largeTexts.copyText(response.body);
        pass->pluginData = pluginDataForPersistence(
            [&pass](const Json &value) { return pass->largeTexts.copy(value); });
        pass->snapshotHead =
            snapshotJson(*this, Json::array(), std::move(responseJson), Json::object());
        pass->stateFile = stateFile();
        if (!prefs)
            throw Failure("This workspace has no storage");
        pass->copyAside = std::exchange(stateFileNeedsCopyAside, false);
        // The texts come back shared: a future hands out a copy of its result, and these may
        // be megabytes, copied on the UI thread.
        std::shared_ptr<SavePassTexts> texts;
        const QFuture<std::shared_ptr<SavePassTexts>> written =
            runInBackground<std::shared_ptr<SavePassTexts>>(
                [pass] { return std::make_shared<SavePassTexts>(writeSavePass(*pass)); });
        try {
            texts = co_await written;
        } catch (...) {
            if (guard && pass->copyAside)
                stateFileNeedsCopyAside = true;
            throw;
        }
        if (!guard)
            co_return;
        std::string collectionsText = std::move(texts->collectionsText);
        std::string dataText = std::move(texts->dataText);
        // Both copies in one write: the store holds the whole workspace text, and rewriting it
        // once per entry would write it twice more.
        std::vector<std::pair<std::string, Json>> copies;
        copies.emplace_back(collectionsPreference, std::move(collectionsText));
        copies.emplace_back(pluginDataPreference, std::move(dataText));
        co_await prefs->writeAll(std::move(copies));
        if (!guard)
            co_return;
    } while (saveDirty);
}

void AppState::replaceStateFile(const QString &path, std::string_view content)
{
    if (!prefs)
        throw Failure("This workspace has no storage");
    if (stateFileNeedsCopyAside) {
        if (QFile::exists(path))
            copyUnreadableFileAside(path);
        stateFileNeedsCopyAside = false;
    }
    replaceFileContent(path, content);
}

void AppState::scheduleSave(std::chrono::milliseconds delay)
{
    if (!prefs)
        return;
    saveDirty = true;
    saveTimer.start(delay);
}

// --- Where the state lives --------------------------------------------------------------------

QString AppState::appDataDirectory()
{
    return ostrevan::appDataDirectory();
}

QString AppState::stateFile() const
{
    const QString directory = appDataDirectory();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    return directory + QStringLiteral("/app_state.json");
}

// --- Loading ----------------------------------------------------------------------------------

QCoro::Task<Json> AppState::readPersistedState()
{
    const QString path = stateFile();
    QFile file(path);
    if (file.exists()) {
        std::string problem;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            file.close();
            try {
                Json parsed = parseJson(std::string_view(bytes.constData(), size_t(bytes.size())),
                                        storedFileDepthLimit);
                if (parsed.is_object())
                    co_return std::move(parsed);
                problem = "not a map";
            } catch (const std::exception &error) {
                problem = error.what();
            }
        } else {
            problem = file.errorString().toStdString();
        }
        debugPrint("The state file " + path.toStdString() + " cannot be read: " + problem);
        stateFileNeedsCopyAside = true;
    }

    QPointer<AppState> guard(this);
    const auto collections = textPreference(co_await prefs->read(collectionsPreference));
    if (!guard)
        co_return Json::object();
    const auto data = textPreference(co_await prefs->read(pluginDataPreference));
    if (!guard)
        co_return Json::object();
    Json stored = {{"collections", collections ? Json(*collections) : Json()},
                   {"pluginData", data ? Json(*data) : Json()}};
    if (collections || data) {
        try {
            replaceStateFile(path, dumpJson(stored));
        } catch (const std::exception &error) {
            debugPrint("Migrating the stored workspace to the state file failed: " +
                       failureText(error));
        }
    }
    co_return stored;
}

QCoro::Task<> AppState::load()
{
    QPointer<AppState> guard(this);
    Json stored = Json::object();
    if (prefs) {
        stored = co_await readPersistedState();
        if (!guard)
            co_return;
    }

    // Read before anything changes, so that a failure leaves the state as it was and nothing
    // is written on its behalf.
    ApiRequestPtr storedActive;
    if (const Json *active = findMember(stored, "activeRequest"); active && active->is_object())
        storedActive = ApiRequest::fromJson(*active);

    if (auto data = stored.find("pluginData"); data != stored.end()) {
        if (data->is_object()) {
            pluginData = std::move(*data);
        } else if (data->is_string()) {
            auto decoded = tryParseJson(data->get_ref<const std::string &>(), storedFileDepthLimit);
            if (decoded && decoded->is_object()) {
                pluginData = std::move(*decoded);
            } else {
                pluginData = Json::object();
                stateFileNeedsCopyAside = true;
            }
        }
    }
    removeSecretPluginDataFrom(pluginData);
    removeSessionOnlyPluginData();
    sanitizeRuntimeAppStateTabsFrom(pluginData);

    const Json *list = findMember(stored, "collections");
    if (list && (list->is_array() || list->is_string())) {
        std::vector<ApiCollectionPtr> read;
        try {
            Json decoded;
            const Json &elements = decodedList(*list, decoded);
            for (const auto &element : elements)
                read.push_back(ApiCollection::fromJson(element));
        } catch (const std::exception &error) {
            debugPrint("The stored collections cannot be read: " + failureText(error));
            read.clear();
            stateFileNeedsCopyAside = true;
        }
        collections = std::move(read);
    }

    const bool repaired = repairDuplicateCollectionIds();
    const bool retired = removeRetiredBundledCollections();
    co_await installBundledCollections();
    if (!guard)
        co_return;
    if (collections.empty())
        collections.push_back(ApiCollection::empty());

    restoreActiveSelection(findMember(stored, "activeCollectionId"), std::move(storedActive));

    if (repaired || retired) {
        co_await save();
        if (!guard)
            co_return;
    }
    notifyListeners();
}

// Ids are compared trimmed, and the trimmed form is what is remembered: two collections with the
// same padded id, or one padded and one plain, would otherwise both keep their id.
bool AppState::repairDuplicateCollectionIds()
{
    std::set<std::string> seen;
    bool changed = false;
    for (const auto &collection : collections) {
        std::string id = trimmedText(collection->id);
        if (id.empty() || seen.contains(id)) {
            collection->id = newCollectionId();
            id = collection->id;
            changed = true;
        }
        seen.insert(std::move(id));
    }
    return changed;
}

void AppState::restoreActiveSelection(const Json *activeCollectionId, ApiRequestPtr storedActive)
{
    activeCollection = collections.front();
    if (const auto id = idText(activeCollectionId)) {
        if (auto match = findCollectionById(*id))
            activeCollection = match;
    }
    if (!storedActive) {
        activeRequest = firstRequestInCollection(*activeCollection);
        return;
    }
    if (auto twin = findRequestById(storedActive->id)) {
        twin->name = storedActive->name;
        twin->method = storedActive->method;
        twin->url = storedActive->url;
        twin->headers = storedActive->headers;
        twin->body = storedActive->body;
        activeRequest = twin;
        return;
    }
    activeCollection->requests.insert(activeCollection->requests.begin(), storedActive);
    activeRequest = std::move(storedActive);
}

// --- Snapshots --------------------------------------------------------------------------------

Json AppState::collectionsJson() const
{
    Json list = Json::array();
    for (const auto &collection : collections)
        list.push_back(collection->toJson());
    return list;
}

Json AppState::snapshotWith(Json collectionsJson, Json snapshotPluginData) const
{
    return snapshotJson(*this, std::move(collectionsJson), response.toJson(),
                        std::move(snapshotPluginData));
}

Json AppState::exportSnapshot(std::optional<Json> pluginDataOverride) const
{
    return snapshotWith(collectionsJson(), pluginDataOverride ? std::move(*pluginDataOverride)
                                                                : pluginDataForSnapshot());
}

void AppState::applySnapshot(const Json &snapshot, const std::optional<Json> &preservedPluginData)
{
    std::vector<ApiCollectionPtr> list;
    if (const Json *members = findMember(snapshot, "collections"); members && members->is_array()) {
        for (const auto &element : *members) {
            if (element.is_object())
                list.push_back(ApiCollection::fromJson(element));
        }
    }
    ApiRequestPtr storedActive;
    if (const Json *active = findMember(snapshot, "activeRequest"); active && active->is_object())
        storedActive = ApiRequest::fromJson(*active);
    ApiResponse nextResponse;
    if (const Json *stored = findMember(snapshot, "response"); stored && stored->is_object())
        nextResponse = ApiResponse::fromJson(*stored);

    Json nextData = Json::object();
    if (const Json *data = findMember(snapshot, "pluginData"); data && data->is_object())
        nextData = *data;
    removeSessionOnlyPluginDataFrom(nextData);
    if (preservedPluginData && preservedPluginData->is_object()) {
        for (const auto &[key, value] : preservedPluginData->items())
            nextData[key] = value;
    }
    removeSecretPluginDataFrom(nextData);
    sanitizeRuntimeAppStateTabsFrom(nextData);

    // Everything is read: from here on nothing can fail half-way.
    if (list.empty())
        list.push_back(ApiCollection::empty());
    collections = std::move(list);
    repairDuplicateCollectionIds();
    restoreActiveSelection(findMember(snapshot, "activeCollectionId"), std::move(storedActive));
    response = std::move(nextResponse);
    pluginData = std::move(nextData);
    loading = false;
}

Json AppState::toRuntimeJson() const
{
    Json state = runtimeJsonWithoutCollections(*this);
    state["collections"] = collectionsJson();
    return state;
}

Json runtimeJsonWithoutCollections(const AppState &appState)
{
    return Json{{"collections", nullptr},
                {"activeCollectionId",
                 appState.activeCollection ? Json(appState.activeCollection->id) : Json()},
                {"activeRequest", appState.activeRequest ? appState.activeRequest->toJson() : Json()},
                {"response", appState.response.toJson()},
                {"loading", appState.loading},
                {"pluginData", appState.pluginDataForRuntime()}};
}

} // namespace ostrevan

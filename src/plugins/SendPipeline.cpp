#include "plugins/SendPipeline.h"

#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginActivity.h"
#include "plugins/PluginStore.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FreedMemory.h"
#include "common/LogRedaction.h"
#include "common/Text.h"
#include "http/HttpLayer.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"
#include "workspace/WorkspaceTabRestore.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QPromise>

#include <algorithm>
#include <array>

namespace ostrevan {
namespace {

using namespace std::chrono_literals;

constexpr auto kSendStartDelay = 5ms;
// A pause between the send's steps that gives the window time to draw.
constexpr auto kSendPause = 16ms;
constexpr auto kSendRebuildDelay = 120ms;
constexpr auto kAppStateNotifyDelay = 220ms;
constexpr auto kAppStateNotifyDelayDuringUiRobot = 700ms;
// The response merge pauses after this many plugin data entries.
constexpr int kMergeSliceEntries = 40;
// The longest error text, in characters, before the truncation mark.
constexpr int kSendErrorTextLimit = 600;
// A body from this size on leaves enough freed memory behind to be worth giving back.
constexpr std::size_t kLargeBodyBytes = std::size_t(1) << 20;

constexpr std::array<std::string_view, 3> afterSendKeys = {"afterSendCommand", "postSendCommand",
                                                           "responseCommand"};

// Only the first of the keys that holds a value counts: an empty one hides the others.
std::optional<std::string> afterSendCommandIn(const Json &map)
{
    for (std::string_view key : afterSendKeys) {
        const Json *value = findMember(map, key);
        if (!value || value->is_null())
            continue;
        std::string command = trimmedText(lenientText(map, key));
        if (command.empty())
            return std::nullopt;
        return command;
    }
    return std::nullopt;
}

// The plugin data keys of the last response, given its body and its JSON form (already made:
// for a body of megabytes each copy is a long step); `error` is set for a failed send. Nothing
// is left half-written but by a failed allocation.
void setLastResponseKeys(Json &data, Json body, Json response,
                         const std::optional<std::string> &error)
{
    if (!data.is_object())
        data = Json::object();
    // Added keys would grow the map, copying the body just put in.
    reserveMembers(data.get_ref<Json::object_t &>(), 5);
    data[std::string(pluginDataKey::lastResponseBody)] = std::move(body);
    data[std::string(pluginDataKey::lastResponse)] = std::move(response);
    data[std::string(pluginDataKey::lastResponseOk)] = !error;
    if (error)
        data[std::string(pluginDataKey::lastResponseError)] = *error;
    else
        data.erase(std::string(pluginDataKey::lastResponseError));
    data[std::string(pluginDataKey::lastResponseAt)] = nowIsoUtc();
}

// Counts the requests it looks at in `checked`.
void findRequestsInFolder(const ApiFolder &folder, const std::string &id, ApiRequestPtr &match,
                          std::size_t &checked)
{
    checked += folder.requests.size();
    for (const ApiRequestPtr &request : folder.requests) {
        if (request->id == id)
            match = request;
    }
    for (const ApiFolderPtr &child : folder.folders)
        findRequestsInFolder(*child, id, match, checked);
}

} // namespace

SendPipeline::SendPipeline(PluginHostLife lifetime, PluginHostSeams &seams, AppState &appState,
                           const PluginStore &store, AppDefinitionBuilder &appDefinition,
                           const PluginActivity &activity)
    : lifetime(std::move(lifetime)),
      seams(seams),
      appState(appState),
      store(store),
      appDefinition(appDefinition),
      activity(activity)
{
    appStateNotifyTimer.setSingleShot(true);
}

void SendPipeline::dispose()
{
    appStateNotifyTimer.stop();
}

// --- Send of the active request ---------------------------------------------------------------

void SendPipeline::startActiveRequestSend()
{
    cancelPendingRuntimeAppStateTabRestore();
    if (lifetime->disposed() || activeSend || sendStartQueued)
        return;
    sendStartQueued = true;
    sendStartTimer.setSingleShot(true);
    sendStartTimer.disconnect();
    connect(&sendStartTimer, &QTimer::timeout, this, [this] {
        sendStartQueued = false;
        if (!lifetime->disposed() && !activeSend)
            sendFromStartTimer();
    });
    sendStartTimer.start(kSendStartDelay);
}

QCoro::Task<> SendPipeline::sendFromStartTimer()
{
    try {
        co_await sendActiveRequest();
    } catch (const std::exception &error) {
        safeDebugPrint("Sending the request failed: " + failureText(error));
    }
}

QCoro::Task<> SendPipeline::sendActiveRequest()
{
    const PluginHostLife life = lifetime;
    if (activeSend) {
        const std::shared_ptr<ActiveSend> running = activeSend;
        co_await running->finished;
        if (running->failure)
            std::rethrow_exception(running->failure);
        co_return;
    }

    const auto send = std::make_shared<ActiveSend>();
    QPromise<void> finished;
    finished.start();
    send->finished = finished.future();
    activeSend = send;
    try {
        co_await sendActiveRequestInternal();
    } catch (...) {
        send->failure = std::current_exception();
    }
    if (!life->destroyed() && activeSend == send)
        activeSend.reset();
    finished.finish();
    if (send->failure)
        std::rethrow_exception(send->failure);
}

QCoro::Task<> SendPipeline::sendActiveRequestInternal()
{
    const PluginHostLife life = lifetime;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto logPhase = [&stopwatch](std::string_view phase) {
        safeDebugPrint("SEND PHASE phase=" + std::string(phase) +
                       " elapsedMs=" + std::to_string(stopwatch.elapsed()));
    };

    if (!appState.activeRequest)
        co_return;
    // Read once: selecting another request during the send does not change what is sent.
    const ApiRequest original = *appState.activeRequest;
    safeDebugPrint("SEND ORIGINAL REQUEST url=\"" + redactUrlForLog(original.url) + "\"");
    logPhase("start");
    appState.loading = true;
    appState.response = ApiResponse::empty();
    notifyAppState(true);

    std::exception_ptr passedOn;
    try {
        try {
            co_await pauseForWindow(life);

            const ApiRequest toSend = co_await seams.runBeforeRequest(original);
            life->ensureLive();
            logPhase("beforeRequest.done");
            co_await pauseForWindow(life);

            ReceivedResponse received = co_await performHttpRequest(toSend);
            life->ensureLive();
            logPhase("http.done");
            co_await pauseForWindow(life);

            ApiResponse response = apiResponseForPlugins(received);
            // The received bytes are done with: their megabytes go back to the heap for the
            // copies below instead of waiting for the end of the send.
            received.bodyBytes = QByteArray();
            const PluginList installed = store.listPlugins();
            const auto skippedHooks =
                std::count_if(installed.begin(), installed.end(), [](const PluginPackagePtr &p) {
                    return p->enabled() && p->hasAfterResponseHook();
                });
            if (skippedHooks > 0)
                safeDebugPrint("AFTER-RESPONSE HOOKS skippedHotPath=" +
                               std::to_string(skippedHooks) + " reason=send_ui_responsiveness");
            logPhase("response.ready");
            co_await pauseForWindow(life);

            // A fresh copy of a body of megabytes costs the UI thread tens of milliseconds (the
            // memory's first touch): the two that plugin data keeps are made one per turn, and
            // the map takes them in place instead of being copied whole (with the previous
            // response's megabytes).
            Json storedBody = response.body;
            co_await yieldForWindow(life);
            Json storedResponse = response.toJson();
            co_await yieldForWindow(life);
            // A large body in or out leaves megabytes of freed copies behind once shown.
            if (std::max(response.body.size(), appState.response.body.size()) >= kLargeBodyBytes)
                returnFreedMemoryLater();
            appState.response = std::move(response);
            setLastResponseKeys(appState.pluginData, std::move(storedBody),
                                std::move(storedResponse), std::nullopt);
            co_await mergeResponseIntoPluginData(appState.response.body, life);
            logPhase("state.merged");
            // The save takes its copy of the response in this turn, the views show it in the
            // next: one turn with both would hold the window for as long as the two together.
            appState.startSave();
            co_await yieldForWindow(life);
            notifyAfterSendStateChange();
        } catch (...) {
            // A shut-down host is no failed exchange: nothing is written for it.
            if (!life->live())
                throw;
            logPhase("error");
            const std::string errorText =
                redactSecretsForLog(failureText(std::current_exception()), kSendErrorTextLimit);
            const ApiResponse failed(std::nullopt, {}, "Error: " + errorText);
            appState.response = failed;
            setLastResponseKeys(appState.pluginData, failed.body, failed.toJson(), errorText);
            finishSendStateChange();
        }
    } catch (...) {
        passedOn = std::current_exception();
    }

    // Whatever happened, the workspace is not left loading.
    if (!life->destroyed()) {
        appState.loading = false;
        notifyAppState();
        appDefinition.scheduleRebuildAppDefinition(kSendRebuildDelay);
        logPhase("finished");
    }
    if (passedOn)
        std::rethrow_exception(passedOn);
}

QCoro::Task<> SendPipeline::pauseForWindow(PluginHostLife life)
{
    co_await life->pause(kSendPause);
    life->ensureLive();
}

QCoro::Task<> SendPipeline::yieldForWindow(PluginHostLife life)
{
    co_await life->pause(1ms);
    life->ensureLive();
}

QCoro::Task<> SendPipeline::mergeResponseIntoPluginData(const std::string &body,
                                                         PluginHostLife life)
{
    // The merge pauses, and other code may write plugin data meanwhile: the keys are collected
    // as the map is now, and rewritten on the map that is current when the pauses end. Only the
    // names are kept, not a copy of the map (whose entries may hold megabytes).
    std::vector<std::string> keys;
    std::size_t entries = 0;
    if (appState.pluginData.is_object()) {
        entries = appState.pluginData.size();
        for (const auto &[key, value] : appState.pluginData.items()) {
            if (value.is_object() && value.contains("response"))
                keys.push_back(key);
        }
    }
    const std::string text = keys.empty() ? std::string() : body;
    // A pause after every 40th entry, as the walk over a large map had.
    for (std::size_t slice = 0; slice < entries / kMergeSliceEntries; ++slice)
        co_await pauseForWindow(life);

    Json &data = appState.pluginData;
    if (!data.is_object())
        co_return;
    for (const std::string &key : keys) {
        const auto entry = data.find(key);
        // An entry that lost its response member meanwhile was rewritten by its owner: it stays.
        if (entry != data.end() && entry->is_object() && entry->contains("response"))
            (*entry)["response"] = text;
    }
}

void SendPipeline::finishSendStateChange()
{
    appState.startSave();
    notifyAfterSendStateChange();
}

void SendPipeline::notifyAfterSendStateChange()
{
    notifyAppState();
    appDefinition.scheduleRebuildAppDefinition(kSendRebuildDelay);
}

// --- Send of a stored request -----------------------------------------------------------------

QCoro::Task<std::optional<ApiResponse>> SendPipeline::sendRequestById(std::string id)
{
    const PluginHostLife life = lifetime;
    safeDebugPrint("sendRequestById called with: " + id);
    // Every match replaces the previous one: the last in walk order wins.
    ApiRequestPtr match;
    // The walk logs one line for all it looked at: a line per stored request made a send by
    // id in a large workspace spend most of its time writing the log.
    std::size_t rootChecked = 0;
    std::size_t folderChecked = 0;
    for (const ApiCollectionPtr &collection : appState.collections) {
        rootChecked += collection->requests.size();
        for (const ApiRequestPtr &request : collection->requests) {
            if (request->id == id)
                match = request;
        }
        for (const ApiFolderPtr &folder : collection->folders)
            findRequestsInFolder(*folder, id, match, folderChecked);
    }
    safeDebugPrint("Checked " + std::to_string(rootChecked) + " root and " +
                   std::to_string(folderChecked) + " folder requests for id: " + id);
    if (!match) {
        safeDebugPrint("No request found for id: " + id);
        co_return std::nullopt;
    }
    safeDebugPrint("Found request: " + match->name + " " + match->method + " " +
                   redactUrlForLog(match->url));
    const ApiRequest sent = co_await seams.runBeforeRequest(*match);
    life->ensureLive();
    const ReceivedResponse received = co_await performHttpRequest(sent);
    life->ensureLive();
    ApiResponse response = co_await seams.runAfterResponse(sent, apiResponseForPlugins(received));
    life->ensureLive();
    co_return response;
}

// --- Follow-up commands -----------------------------------------------------------------------

std::optional<std::string> SendPipeline::afterSendCommandFromContext(const Json &context)
{
    if (std::optional<std::string> command = afterSendCommandIn(context))
        return command;
    if (const Json *payload = findMember(context, "payload"); payload && payload->is_object())
        return afterSendCommandIn(*payload);
    return std::nullopt;
}

Json SendPipeline::responseCommandContext(const Json &context) const
{
    ApiResponse response = appState.response;
    // No response yet in the workspace (a send is starting): the last stored one stands in.
    if (response.body.empty() && !response.statusCode) {
        const Json *last = findMember(appState.pluginData, pluginDataKey::lastResponse);
        if (last && last->is_object())
            response = ApiResponse::fromJson(*last);
        else
            response =
                ApiResponse(std::nullopt, {},
                            lenientText(appState.pluginData, pluginDataKey::lastResponseBody));
    }

    Json result = context.is_object() ? context : Json::object();
    Json payload = Json::object();
    if (const Json *given = findMember(context, "payload"); given && given->is_object())
        payload = *given;
    payload["response"] = response.body;
    payload["statusCode"] = response.statusCode ? Json(*response.statusCode) : Json(nullptr);
    payload["headers"] = headersToJson(response.headers);
    result["payload"] = std::move(payload);
    result["response"] = response.toJson();
    result["responseBody"] = response.body;
    return result;
}

// --- Change notification ----------------------------------------------------------------------

void SendPipeline::notifyAppState(bool deferDuringUiRobot)
{
    appStateNotifyTimer.stop();
    if (!deferDuringUiRobot) {
        appState.notifyListeners();
        return;
    }
    if (lifetime->disposed())
        return;
    appStateNotifyTimer.disconnect();
    connect(&appStateNotifyTimer, &QTimer::timeout, this, [this] {
        try {
            // Held back until the robot run has ended.
            if (activity.uiRobotRunActive())
                notifyAppState(true);
            else
                appState.notifyListeners();
        } catch (const std::exception &error) {
            safeDebugPrint("Notifying the workspace listeners failed: " + failureText(error));
        }
    });
    appStateNotifyTimer.start(activity.uiRobotRunActive() ? kAppStateNotifyDelayDuringUiRobot
                                                  : kAppStateNotifyDelay);
}

} // namespace ostrevan

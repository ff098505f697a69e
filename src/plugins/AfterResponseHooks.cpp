#include "plugins/AfterResponseHooks.h"

#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginStore.h"
#include "plugins/SendPipeline.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/LogRedaction.h"
#include "plugins/AfterResponseScript.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/RequestHookSupport.h"
#include "plugins/RequestVariables.h"
#include "http/HttpLayer.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QElapsedTimer>

#include <array>

namespace ostrevan {

struct AfterResponseHooks::AfterResponseRun
{
    // The same for every hook of the run.
    ApiRequest request;
    // Replaced by hook results and by the responses of chained requests.
    ApiResponse response;
    // The package whose hook is running.
    std::string packageId;
    // How deep the run's request is chained (0 for the caller's request).
    int depth = 0;
};

namespace {

constexpr std::string_view showResponsePopupKey = "showResponsePopup";

std::string afterResponseActionName(const Json &action)
{
    static const std::array<std::pair<std::string_view, std::string_view>, 13> aliases = {{
        {"action.multi", "multi"},
        {"request.send", "sendRequest"},
        {"sendRequest", "sendRequest"},
        {"storage.set", "setPluginDataAfterResponse"},
        {"storage.setPluginData", "setPluginDataAfterResponse"},
        {"setPluginData", "setPluginDataAfterResponse"},
        {"setFields", "setFieldsAfterResponse"},
        {"ui.showMessage", "showMessage"},
        {"showMessage", "showMessage"},
        {"bus.output", "pluginBus.output"},
        {"bus.publish", "pluginBus.publish"},
        {"bus.setVariable", "pluginBus.setVariable"},
        {"bus.clearTrace", "pluginBus.clearTrace"},
    }};
    std::string name = lenientText(action, "__action");
    for (const auto &[alias, target] : aliases) {
        if (name == alias)
            return std::string(target);
    }
    return name;
}

// The text of a field value; null gives `nullText`.
std::string fieldText(const Json &value, std::string_view nullText = {})
{
    return value.is_null() ? std::string(nullText) : RequestVariables::textOf(value);
}

Json messageNode(const std::string &title, const std::string &message)
{
    return Json{{"type", "panel"},
                {"id", "afterResponseMessagePopup"},
                {"children",
                 Json::array({Json{{"type", "text"}, {"value", title}},
                              Json{{"type", "textarea"},
                                   {"id", "afterResponseMessagePopupTextArea"},
                                   {"value", message},
                                   {"readonly", true}}})}};
}

} // namespace

AfterResponseHooks::AfterResponseHooks(PluginHostLife lifetime, PluginHostSeams &seams,
                                       AppState &appState, const PluginStore &store,
                                       PluginBus &bus, AppDefinitionBuilder &appDefinition,
                                       const SendPipeline &sendPipeline)
    : lifetime(std::move(lifetime)),
      seams(seams),
      appState(appState),
      store(store),
      bus(bus),
      appDefinition(appDefinition),
      sendPipeline(sendPipeline)
{
}

QCoro::Task<ApiResponse> AfterResponseHooks::runAfterResponse(ApiRequest request, ApiResponse response)
{
    co_return co_await runAfterResponseAtDepth(std::move(request), std::move(response), 0);
}

QCoro::Task<ApiResponse> AfterResponseHooks::runAfterResponseAtDepth(ApiRequest request,
                                                                 ApiResponse response, int depth)
{
    const PluginHostLife life = lifetime;
    {
        Json data = appState.pluginData.is_object() ? appState.pluginData : Json::object();
        data[std::string(pluginDataKey::lastResponseBody)] = response.body;
        data[std::string(pluginDataKey::lastResponse)] = response.toJson();
        appState.pluginData = std::move(data);
    }

    const PluginList hooks =
        enabledPluginsWithHook(store.listPlugins(), &PluginPackage::hasAfterResponseHook, "AFTER-RESPONSE");

    AfterResponseRun run{std::move(request), std::move(response), {}, depth};
    for (const PluginPackagePtr &plugin : hooks) {
        co_await yieldToUi(life);
        QElapsedTimer stopwatch;
        stopwatch.start();
        run.packageId = plugin->id();

        const std::string resultText = co_await evaluateWithPluginContextHelpers(
            life->scriptWorker(), pluginRealmOf(*plugin),
            [this, &plugin, &run, &life](PluginContextHelpers helpers, PluginScriptInputs &inputs) {
                life->ensureLive();
                return afterResponseScript(plugin->mainJs(), run.request.toJson(),
                                           run.response.toJson(), bus.runtimeStateForScript(inputs, "state"),
                                           plugin->id(), bus.pluginBusSnapshot(), helpers, inputs);
            });
        life->ensureLive();
        co_await yieldToUi(life);
        logSlowRequestHook("AFTER-RESPONSE", plugin->id(), stopwatch);

        co_await applyAfterResponseResult(parseJson(resultText), run, life);
    }
    co_return std::move(run.response);
}

QCoro::Task<> AfterResponseHooks::applyAfterResponseResult(Json result, AfterResponseRun &run,
                                                       PluginHostLife life)
{
    if (result.is_object() && result.contains("response")) {
        // An envelope: its own __action is not read.
        if (const Json *data = findMember(result, "pluginData"); data && data->is_object()) {
            for (const auto &[key, value] : data->items())
                AppState::ensurePluginDataValueFits(key, value);
            Json merged = appState.pluginData.is_object() ? appState.pluginData : Json::object();
            for (const auto &[key, value] : data->items())
                merged[key] = value;
            appState.pluginData = std::move(merged);
            appState.scheduleSave();
        }
        if (const Json *action = findMember(result, "action"); action && action->is_object())
            co_await applyAfterResponseAction(*action, run, life);
        appDefinition.scheduleRebuildAppDefinition();
        if (const Json *response = findMember(result, "response"); response && response->is_object())
            run.response = ApiResponse::fromJson(*response);
    } else if (result.is_array() || (result.is_object() && result.contains("__action"))) {
        if (result.is_array()) {
            for (Json &element : result) {
                if (element.is_object() || element.is_array())
                    co_await applyAfterResponseResultElement(std::move(element), run, life);
            }
        } else {
            co_await applyAfterResponseAction(std::move(result), run, life);
        }
        appDefinition.scheduleRebuildAppDefinition();
    } else if (result.is_object()) {
        run.response = ApiResponse::fromJson(result);
    }
}

QCoro::Task<> AfterResponseHooks::applyAfterResponseResultElement(Json element, AfterResponseRun &run,
                                                              PluginHostLife life)
{
    if (element.is_array()) {
        for (Json &inner : element) {
            if (inner.is_object() || inner.is_array())
                co_await applyAfterResponseResultElement(std::move(inner), run, life);
        }
    } else if (element.is_object()) {
        co_await applyAfterResponseAction(std::move(element), run, life);
    }
}

QCoro::Task<> AfterResponseHooks::applyAfterResponseAction(Json action, AfterResponseRun &run,
                                                       PluginHostLife life)
{
    const std::string name = afterResponseActionName(action);
    if (name == "setPluginDataAfterResponse") {
        if (const std::string key = lenientText(action, "key"); !key.empty()) {
            const Json *value = findMember(action, "value");
            appState.setPluginData(key, value ? *value : Json(nullptr), false);
            appState.scheduleSave();
            appDefinition.scheduleRebuildAppDefinition();
        }
        if (const Json *response = findMember(action, "response"); response && response->is_object())
            run.response = ApiResponse::fromJson(*response);
        if (const std::string message = lenientText(action, "message"); !message.empty())
            debugPrint("AFTER RESPONSE ACTION MESSAGE: " + message);
    } else if (name == "pluginBus.output" || name == "pluginBus.publish" ||
               name == "pluginBus.setVariable" || name == "pluginBus.clearTrace") {
        // Recorded under the plugin whose hook ran, whatever the map claims.
        co_await bus.handlePluginBusAction(std::move(action), run.packageId);
        life->ensureLive();
        appDefinition.scheduleRebuildAppDefinition();
    } else if (name == "multi") {
        if (const Json *actions = findMember(action, "actions"); actions && actions->is_array()) {
            for (const Json &element : *actions) {
                if (element.is_object())
                    co_await applyAfterResponseAction(element, run, life);
            }
        }
    } else if (name == "setFieldsAfterResponse") {
        const Json *fields = findMember(action, "fields");
        if (fields && fields->is_object() && appState.activeRequest) {
            applyFieldsToRequest(*appState.activeRequest, *fields);
            appState.scheduleSave();
            appDefinition.scheduleRebuildAppDefinition();
        }
    } else if (name == "sendRequest") {
        co_await executeHttpRequestFromAction(std::move(action), run, life);
    } else if (name == "showMessage") {
        std::string title = lenientText(action, "title");
        if (title.empty())
            title = "Message";
        const std::string message = lenientText(action, "message");
        debugPrint("AFTER RESPONSE MESSAGE: " + title + " - " + message);
        appState.setPluginData(std::string(showResponsePopupKey), messageNode(title, message),
                               false);
        appState.scheduleSave();
        appDefinition.scheduleRebuildAppDefinition();
    }
}

QCoro::Task<> AfterResponseHooks::executeHttpRequestFromAction(Json action, AfterResponseRun &run,
                                                          PluginHostLife life)
{
    // A chained send ends the loading state, unless the send of the active request still runs.
    const auto endLoading = [this, life] {
        if (!life->destroyed() && !sendPipeline.isSending())
            appState.setLoading(false);
    };
    try {
        std::optional<ApiRequest> chained;
        if (run.depth >= chainedRequestDepthLimit) {
            safeDebugPrint("AFTER-RESPONSE CHAIN STOPPED depth=" + std::to_string(run.depth));
        } else if (const Json *given = findMember(action, "request"); given && given->is_object()) {
            chained = requestFromActionMap(action, *given, "Plugin Chained Request");
        } else if (appState.activeRequest) {
            chained = *appState.activeRequest->copy();
        }
        if (chained) {
            const ApiRequest sent = co_await seams.runBeforeRequest(std::move(*chained));
            life->ensureLive();
            const ReceivedResponse received = co_await performHttpRequest(sent);
            life->ensureLive();
            const ApiResponse response = apiResponseForPlugins(received);
            if (const std::string resultKey = lenientText(action, "resultKey"); !resultKey.empty())
                appState.setPluginData(resultKey,
                                       Json{{"request", sent.toJson()},
                                            {"statusCode", received.statusCode},
                                            {"headers", headersToJson(response.headers)},
                                            {"body", response.body},
                                            {"lastRun", nowIsoLocal()}},
                                       false);
            run.response = co_await runAfterResponseAtDepth(sent, response, run.depth + 1);
            life->ensureLive();
        }
    } catch (...) {
        endLoading();
        throw;
    }
    endLoading();
}

void AfterResponseHooks::applyFieldsToRequest(ApiRequest &request, const Json &fields)
{
    if (!fields.is_object())
        return;
    for (const auto &[key, value] : fields.items()) {
        if (key == "activeRequest.name") {
            request.name = fieldText(value);
        } else if (key == "activeRequest.method") {
            request.method = fieldText(value, "GET");
        } else if (key == "activeRequest.url") {
            request.url = fieldText(value);
        } else if (key == "activeRequest.body") {
            request.body = fieldText(value);
        } else if (key == "activeRequest.headers" && value.is_object()) {
            HeaderMap headers;
            for (const auto &[header, headerValue] : value.items())
                headers.set(header, fieldText(headerValue));
            request.headers = std::move(headers);
        }
    }
}

} // namespace ostrevan

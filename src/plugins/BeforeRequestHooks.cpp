#include "plugins/BeforeRequestHooks.h"

#include "plugins/PluginBus.h"
#include "plugins/PluginStore.h"
#include "plugins/SendPipeline.h"

#include "common/Clock.h"
#include "common/LogRedaction.h"
#include "common/Text.h"
#include "plugins/BeforeRequestScript.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/RequestHookSupport.h"
#include "plugins/RequestVariables.h"
#include "http/HttpLayer.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <array>

namespace ostrevan {

struct BeforeRequestHooks::BeforeRequestRun
{
    ApiRequest request;
    RequestVariables variables;
    // The package whose hook is running.
    std::string packageId;
    // Calls of the periodic yield during the table build.
    int steps = 0;
};

namespace {

using namespace std::chrono_literals;

// Entries the system keeps for itself, the last response (its members would shadow every
// request's own names) and the secret: none of them gives a variable.
constexpr std::array<std::string_view, 12> excludedVariableEntries = {
    pluginDataKey::pluginBus,
    pluginDataKey::runtimeAppStateTabs,
    pluginDataKey::runtimeAppStateSharedData,
    pluginDataKey::appStateTabRuns,
    pluginDataKey::uiRobot,
    pluginDataKey::uiRobotLastRun,
    pluginDataKey::uiTargetRegistry,
    pluginDataKey::pendingUiRobotRun,
    pluginDataKey::runtimeInteractionRecorder,
    pluginDataKey::lastResponse,
    pluginDataKey::lastResponseBody,
    pluginDataKey::openAiApiKey,
};

// The table build gives the UI a turn on every this many steps.
constexpr int kVariableStepsPerYield = 40;
constexpr std::string_view pluginDataEnvelopeKey = "__pluginDataEnvelope";

std::string beforeRequestActionName(const Json &action)
{
    static const std::array<std::pair<std::string_view, std::string_view>, 9> aliases = {{
        {"action.multi", "multi"},
        {"request.send", "sendRequest"},
        {"request.set", "setRequest"},
        {"storage.set", "setPluginData"},
        {"storage.setPluginData", "setPluginData"},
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

bool isBlank(const std::string &text)
{
    return trimmedText(text).empty();
}

} // namespace

BeforeRequestHooks::BeforeRequestHooks(PluginHostLife lifetime, AppState &appState,
                                       const PluginStore &store, PluginBus &bus,
                                       SendPipeline &sendPipeline)
    : lifetime(std::move(lifetime)),
      appState(appState),
      store(store),
      bus(bus),
      sendPipeline(sendPipeline)
{
}

QCoro::Task<ApiRequest> BeforeRequestHooks::runBeforeRequest(ApiRequest request)
{
    const PluginHostLife life = lifetime;
    safeDebugPrint("PRE-REQUEST START url=\"" + redactUrlForLog(request.url) + "\"");
    // The caller's request stays as it is, placeholders included.
    const std::string callerUrl = request.url;
    BeforeRequestRun run{*request.copy(), {}, {}, 0};
    co_await yieldToUi(life);

    co_await buildRequestVariables(run, life);

    const PluginList hooks =
        enabledPluginsWithHook(store.listPlugins(), &PluginPackage::hasBeforeRequestHook, "PRE-REQUEST");

    for (const PluginPackagePtr &plugin : hooks) {
        co_await yieldToUi(life);
        QElapsedTimer stopwatch;
        stopwatch.start();
        const std::string urlBefore = run.request.url;
        run.packageId = plugin->id();

        const std::string resultText = co_await evaluateWithPluginContextHelpers(
            life->scriptWorker(), pluginRealmOf(*plugin),
            [this, &plugin, &run, &life](PluginContextHelpers helpers, PluginScriptInputs &inputs) {
                life->ensureLive();
                return beforeRequestScript(plugin->mainJs(), run.request.toJson(),
                                           bus.runtimeStateForScript(inputs, "state"), bus.pluginBusSnapshot(),
                                           helpers, inputs);
            });
        life->ensureLive();
        co_await yieldToUi(life);
        logSlowRequestHook("PRE-REQUEST", plugin->id(), stopwatch);

        const Json result = parseJson(resultText);
        if (result.is_object() && result.contains("__action"))
            co_await applyBeforeRequestAction(result, run, life);
        else
            run.request = *ApiRequest::fromJson(requireObject(result, "beforeRequest result"));

        if (run.request.url != urlBefore)
            safeDebugPrint("PRE-REQUEST URL CHANGED plugin=" + plugin->id() + " before=\"" +
                           redactUrlForLog(urlBefore) + "\" after=\"" +
                           redactUrlForLog(run.request.url) + "\"");
        if (!isBlank(urlBefore) && isBlank(run.request.url)) {
            safeDebugPrint("PRE-REQUEST URL RESTORED plugin=" + plugin->id() +
                           " attempted to clear a non-empty URL.");
            run.request.url = urlBefore;
        }
    }

    co_await yieldToUi(life);
    run.request.url = run.variables.resolve(run.request.url);
    if (!isBlank(callerUrl) && isBlank(run.request.url)) {
        safeDebugPrint("PRE-REQUEST URL RESTORED final resolver attempted to clear a non-empty URL.");
        run.request.url = callerUrl;
    }
    run.request.body = run.variables.resolve(run.request.body);
    co_await yieldToUi(life);
    HeaderMap resolvedHeaders;
    for (const auto &[name, value] : run.request.headers)
        resolvedHeaders.set(name, run.variables.resolve(value));
    run.request.headers = std::move(resolvedHeaders);

    safeDebugPrint("Resolved " + std::to_string(run.variables.size()) + " request variables.");
    if (run.request.url.find("{{") != std::string::npos)
        safeDebugPrint("Unresolved request variable detected.");
    safeDebugPrint("SEND ACTIVE REQUEST url=\"" + redactUrlForLog(run.request.url) + "\"");
    co_return std::move(run.request);
}

QCoro::Task<> BeforeRequestHooks::buildRequestVariables(BeforeRequestRun &run,
                                                    PluginHostLife life)
{
    const auto step = [&run]() { return ++run.steps % kVariableStepsPerYield == 0; };
    const auto put = [&run](const std::string &name, const Json &value) {
        if (!PluginBus::isPrivatePluginBusName(name))
            run.variables.set(name, value);
    };

    // A snapshot of the entries the table takes (other code may write plugin data while the
    // build yields): the others, among them response copies of megabytes, are not copied.
    Json data = Json::object();
    if (appState.pluginData.is_object()) {
        auto &entries = data.get_ref<Json::object_t &>();
        for (const auto &[key, value] : appState.pluginData.items()) {
            if (!trimmedText(key).empty() && !PluginBus::isPrivatePluginBusName(key) &&
                std::find(excludedVariableEntries.begin(), excludedVariableEntries.end(), key) ==
                    excludedVariableEntries.end())
                entries.emplace_back(key, value);
        }
    }
    for (const auto &[key, value] : data.items()) {
        if (value.is_object()) {
            for (const auto &[member, memberValue] : value.items()) {
                if (member != "variables") {
                    put(member, memberValue);
                    put(key + "." + member, memberValue);
                }
                if (step())
                    co_await yieldToUi(life);
            }
            if (const Json *variables = findMember(value, "variables");
                variables && variables->is_object()) {
                for (const auto &[name, variable] : variables->items()) {
                    put(name, variable);
                    put(key + "." + name, variable);
                    put(key + ".variables." + name, variable);
                    if (step())
                        co_await yieldToUi(life);
                }
            }
        } else {
            put(key, value);
        }
        if (step())
            co_await yieldToUi(life);
    }

    const Json snapshot = bus.pluginBusSnapshot();
    if (const Json *busVariables = findMember(snapshot, "variables");
        busVariables && busVariables->is_object()) {
        for (const auto &[name, value] : busVariables->items()) {
            put(name, value);
            if (step())
                co_await yieldToUi(life);
        }
    }
}

QCoro::Task<> BeforeRequestHooks::applyBeforeRequestAction(Json action, BeforeRequestRun &run,
                                                       PluginHostLife life)
{
    const std::string name = beforeRequestActionName(action);
    if (name == "multi") {
        if (const Json *actions = findMember(action, "actions"); actions && actions->is_array()) {
            for (const Json &element : *actions) {
                if (element.is_object())
                    co_await applyBeforeRequestAction(element, run, life);
            }
        }
        if (const Json *after = findMember(action, "requestAfter"); after && after->is_object())
            run.request = *ApiRequest::fromJson(*after);
    } else if (name == "setPluginData") {
        const std::string key = lenientText(action, "key");
        if (key.empty())
            co_return;
        const Json *member = findMember(action, "value");
        Json value = member ? *member : Json(nullptr);
        if (key == pluginDataEnvelopeKey && value.is_object()) {
            // Entry by entry: entries the hook did not change keep what others wrote meanwhile.
            for (const auto &[entryKey, entryValue] : value.items())
                AppState::ensurePluginDataValueFits(entryKey, entryValue);
            Json data = appState.pluginData.is_object() ? appState.pluginData : Json::object();
            for (auto &[entryKey, entryValue] : value.items())
                data[entryKey] = std::move(entryValue);
            appState.pluginData = std::move(data);
        } else {
            appState.setPluginData(key, std::move(value), false);
        }
        appState.scheduleSave();
        sendPipeline.notifyAppState(true);
    } else if (name == "pluginBus.output" || name == "pluginBus.publish" ||
               name == "pluginBus.setVariable" || name == "pluginBus.clearTrace") {
        co_await bus.handlePluginBusAction(action, run.packageId);
        life->ensureLive();
    } else if (name == "setRequest") {
        if (const Json *given = findMember(action, "request"); given && given->is_object())
            run.request = *ApiRequest::fromJson(*given);
    } else if (name == "sendRequest") {
        co_await runPreRequestHandshake(std::move(action), run, life);
    }
}

QCoro::Task<> BeforeRequestHooks::runPreRequestHandshake(Json action, BeforeRequestRun &run,
                                                     PluginHostLife life)
{
    const Json *given = findMember(action, "request");
    if (!given || !given->is_object())
        co_return;
    ApiRequest handshake = requestFromActionMap(action, *given, "Pre-request Handshake");
    handshake.url = run.variables.resolve(handshake.url);
    handshake.body = run.variables.resolve(handshake.body);
    HeaderMap headers;
    for (const auto &[header, value] : handshake.headers)
        headers.set(header, run.variables.resolve(value));
    handshake.headers = std::move(headers);

    const ReceivedResponse received = co_await performHttpRequest(handshake);
    life->ensureLive();
    const std::string body = received.bodyText();
    const std::optional<Json> bodyJson = tryParseJson(body);
    const Json record{{"request", handshake.toJson()},
                      {"statusCode", received.statusCode},
                      {"headers", headersToJson(received.headers)},
                      {"body", body},
                      {"bodyJson", bodyJson ? *bodyJson : Json(nullptr)},
                      {"lastRun", nowIsoLocal()}};

    const Json *setVariables = findMember(action, "setVariables");
    const std::string resultKey = lenientText(action, "resultKey");
    if (!resultKey.empty()) {
        const Json *stored = findMember(appState.pluginData, resultKey);
        Json entry = stored && stored->is_object() ? *stored : Json::object();
        entry["lastHandshake"] = record;
        entry["lastPmSendRequest"] = record;
        if (setVariables && setVariables->is_object()) {
            const Json *current = findMember(entry, "variables");
            Json variables = current && current->is_object() ? *current : Json::object();
            for (const auto &[variable, path] : setVariables->items()) {
                const Json value = readRecordPath(record, RequestVariables::textOf(path));
                if (!value.is_null())
                    variables[variable] = RequestVariables::textOf(value);
            }
            entry["variables"] = std::move(variables);
        }
        appState.setPluginData(resultKey, std::move(entry), false);
        appState.scheduleSave();
        sendPipeline.notifyAppState(true);
    }

    if (const Json *applyHeaders = findMember(action, "applyHeaders");
        applyHeaders && applyHeaders->is_object()) {
        for (const auto &[header, path] : applyHeaders->items()) {
            const Json value = readRecordPath(record, RequestVariables::textOf(path));
            if (!value.is_null())
                run.request.headers.set(header, RequestVariables::textOf(value));
        }
    }
    if (const std::string path = lenientText(action, "applyBody"); !path.empty()) {
        const Json value = readRecordPath(record, path);
        if (!value.is_null())
            run.request.body = RequestVariables::textOf(value);
    }
    if (const std::string path = lenientText(action, "applyUrl"); !path.empty()) {
        const Json value = readRecordPath(record, path);
        if (!value.is_null())
            run.request.url = RequestVariables::textOf(value);
    }
    safeDebugPrint("PRE-REQUEST APPLY HEADERS: " + dumpJson(headersForLog(run.request.headers)));
    if (const Json *after = findMember(action, "requestAfter"); after && after->is_object())
        run.request = *ApiRequest::fromJson(*after);
}

} // namespace ostrevan

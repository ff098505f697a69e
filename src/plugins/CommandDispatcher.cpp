#include "plugins/CommandDispatcher.h"

#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginActivity.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginCommandRegistry.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginStore.h"
#include "plugins/SendPipeline.h"
#include "plugins/UiTargetTrigger.h"

#include "common/Clock.h"
#include "common/Failure.h"
#include "common/LogRedaction.h"
#include "common/Text.h"
#include "plugins/CommandExtraContext.h"
#include "plugins/PluginCommandScript.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptEvaluation.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"
#include "workspace/WorkspaceJsonText.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <functional>

namespace ostrevan {
namespace {

constexpr std::array<std::string_view, 17> uiPassThroughIds = {
    "ui.remove",          "ui.hide",          "ui.show",
    "ui.settext",         "ui.setvalue",      "ui.setprops",
    "ui.addclass",        "ui.removeclass",   "ui.append",
    "ui.prepend",         "ui.replacewith",   "ui.empty",
    "ui.resetruntimeui",  "ui.resetruntimemutations", "ui.clearruntimeui",
    "ui.showall",         "ui.resethidden",
};

constexpr std::array<std::string_view, 8> saveToCollectionIds = {
    "core.request.savetocollection",
    "core.request.savetocollectionbutton",
    "request.savetocollection",
    "requests.savetocollection",
    "saverequesttocollection",
    "saverequesttocollectionbutton",
    "save request to collection",
    "save to collection",
};

constexpr std::array<std::string_view, 5> sendIds = {
    "core.request.send", "core.request.sendbutton", "request.send", "requests.send", "sendrequest",
};

template<std::size_t N>
bool isOneOf(const std::array<std::string_view, N> &ids, const std::string &id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// ASCII lower case, as command ids are compared.
std::string lowerText(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

const Json *pendingKeyValueEntry(const Json &pluginData, std::string_view key)
{
    const Json *entry = findMember(pluginData, key);
    return entry && !entry->is_null() ? entry : nullptr;
}

// The key and value a key/value button adds: the payload's key (and value) when it names a key,
// else the pending record's.
std::pair<std::string, std::string> chosenKeyValue(const Json &payload, const Json *pendingEntry)
{
    const Json pending = pendingEntry && pendingEntry->is_object() ? *pendingEntry : Json::object();
    std::string key = trimmedText(lenientText(payload, "key"));
    if (!key.empty())
        return {std::move(key), lenientText(payload, "value")};
    return {trimmedText(lenientText(pending, "key")), lenientText(pending, "value")};
}

// "field", else "field2", "field3", ... whichever `taken` does not hold yet.
std::string freeName(const std::string &base, const std::function<bool(const std::string &)> &taken)
{
    if (!taken(base))
        return base;
    for (int suffix = 2;; ++suffix) {
        std::string name = base + std::to_string(suffix);
        if (!taken(name))
            return name;
    }
}

Json messageAction(std::string title, std::string message)
{
    return Json{{"__action", "showMessage"}, {"title", std::move(title)}, {"message", std::move(message)}};
}

// The query of a target-trigger id, taken as passed (not trimmed, case-sensitive).
std::optional<std::string> triggerQuery(const std::string &id)
{
    for (std::string_view prefix : {"core.ui.triggerTarget:", "ui.triggerTarget:"}) {
        if (id.starts_with(prefix))
            return id.substr(prefix.size());
    }
    return std::nullopt;
}

// The module key of a plugin's source: its id and a hash of the text, so a changed source is
// evaluated again.
std::string moduleKeyOf(const PluginPackage &plugin)
{
    const std::size_t hash = std::hash<std::string>{}(plugin.mainJs());
    return plugin.id() + ":" + QString::number(qulonglong(hash), 16).toStdString();
}

} // namespace

CommandDispatcher::CommandDispatcher(PluginHostLife lifetime, PluginHostSeams &seams, Parts parts)
    : lifetime(std::move(lifetime)),
      seams(seams),
      appState(parts.appState),
      store(parts.store),
      registry(parts.registry),
      bus(parts.bus),
      appDefinition(parts.appDefinition),
      activity(parts.activity),
      sendPipeline(parts.sendPipeline),
      uiTargetTrigger(parts.uiTargetTrigger),
      installer(parts.installer)
{
}

QCoro::Task<Json> CommandDispatcher::runCommand(std::string id, Json extraContext)
{
    // A run that a target trigger starts for a nested command continues that chain's depth.
    return runCommandAtDepth(std::move(id), std::move(extraContext),
                              std::exchange(ambientCommandDepth, 0));
}

QCoro::Task<Json> CommandDispatcher::runCommandAtDepth(std::string id, Json extraContext, int depth)
{
    const std::string trimmed = trimmedText(id);
    const std::string lower = lowerText(trimmed);
    safeDebugPrint("PLUGIN RUN COMMAND: " + trimmed);

    // A result that leads back to its own command would otherwise never end.
    if (depth >= commandNestingLimit)
        throw Failure("Command nesting is deeper than " + std::to_string(commandNestingLimit) +
                      " levels: " + trimmed);
    if (!extraContext.is_object())
        extraContext = Json::object();

    if (isOneOf(uiPassThroughIds, lower)) {
        Json action{{"__action", trimmed}};
        if (const Json *payload = findMember(extraContext, commandContextKey::payload);
            payload && payload->is_object()) {
            for (const auto &[key, value] : payload->items())
                action[key] = value;
        }
        co_return action;
    }
    if (trimmed == "triggerTarget" || trimmed == "ui.triggerTarget") {
        safeDebugPrint("IGNORING BARE TRIGGER TARGET COMMAND");
        co_return Json();
    }
    if (trimmed == "core.body.addButton" || trimmed == "core.button.click-add-body" ||
        trimmed == "click-add-body" || lower == "add body")
        co_return addBodyField(extraContext);
    if (trimmed == "core.headers.addButton" || trimmed == "core.button.click-add-header" ||
        trimmed == "click-add-header" || lower == "add header")
        co_return addHeaderField(extraContext);
    if (std::optional<std::string> query = triggerQuery(id)) {
        // The trigger runs its command through runCommand; the chain keeps its depth.
        ambientCommandDepth = depth + 1;
        QCoro::Task<Json> trigger = uiTargetTrigger.triggerUiTarget(std::move(*query));
        ambientCommandDepth = 0;
        co_return co_await std::move(trigger);
    }
    if (isOneOf(saveToCollectionIds, lower))
        co_return Json{{"__action", "saveActiveRequestToCollection"}};
    if (isOneOf(sendIds, lower)) {
        const PluginHostLife life = lifetime;
        const std::optional<std::string> afterSend =
            SendPipeline::afterSendCommandFromContext(extraContext);
        if (!afterSend) {
            sendPipeline.startActiveRequestSend();
            co_return Json();
        }
        co_await sendPipeline.sendActiveRequest();
        life->ensureLive();
        co_return co_await runCommandAtDepth(*afterSend,
                                              sendPipeline.responseCommandContext(extraContext),
                                              depth + 1);
    }

    if (std::optional<Json> answered = co_await runCoreCommand(trimmed, extraContext))
        co_return std::move(*answered);
    co_return co_await runPluginCommand(std::move(id), std::move(extraContext), depth);
}

// --- Add body and add header ------------------------------------------------------------------

Json CommandDispatcher::addBodyField(const Json &extraContext)
{
    const ApiRequestPtr request = appState.activeRequest;
    if (!request)
        return messageAction("Add Body", "Create or select a request first.");
    const auto [key, value] = chosenKeyValue(
        commandPayload(extraContext),
        pendingKeyValueEntry(appState.pluginData, "pendingKeyValue"));

    Json body = Json::object();
    if (!trimmedText(request->body).empty()) {
        std::optional<Json> parsed = tryParseJson(request->body);
        // A body that is no JSON object (a list, form text, a half-typed object) is the user's
        // text: a field cannot be added to it, and replacing it by an object would lose it.
        // The pending record stays for a later try.
        if (!parsed || !parsed->is_object())
            return messageAction("Add Body", "The body is not a JSON object, so no field was added.");
        body = std::move(*parsed);
    }
    if (!key.empty()) {
        body[key] = value;
        appState.setPluginData("pendingKeyValue", nullptr);
    } else {
        body[freeName("field", [&](const std::string &name) { return body.contains(name); })] = "";
    }
    request->body = dumpJson(body, 2);
    appState.scheduleSave();
    appDefinition.scheduleRebuildAppDefinition();
    return Json();
}

Json CommandDispatcher::addHeaderField(const Json &extraContext)
{
    const ApiRequestPtr request = appState.activeRequest;
    if (!request)
        return messageAction("Add Header", "Create or select a request first.");
    const Json *pending = pendingKeyValueEntry(appState.pluginData, "pendingHeaderKeyValue");
    if (!pending)
        pending = pendingKeyValueEntry(appState.pluginData, "pendingKeyValue");
    const auto [key, value] = chosenKeyValue(commandPayload(extraContext), pending);
    safeDebugPrint("CORE HEADER ADD key=" + key +
                   " value=" + (isSecretLookingName(key) ? "[REDACTED]" : value));

    if (!key.empty()) {
        request->headers.set(key, value);
        appState.setPluginData("pendingHeaderKeyValue", nullptr);
        appState.setPluginData("pendingKeyValue", nullptr);
    } else {
        request->headers.set(
            freeName("Header", [&](const std::string &name) { return request->headers.contains(name); }),
            "");
    }
    appState.scheduleSave();
    appDefinition.scheduleRebuildAppDefinition();
    return Json();
}

// --- Core commands ----------------------------------------------------------------------------

Json CommandDispatcher::pluginBusInspectorAction() const
{
    Json snapshot = bus.pluginBusSnapshot();
    snapshot["updatedAt"] = nowIsoLocal();
    return Json{{"__action", "setPluginData"},
                {"key", "pluginBusInspector"},
                {"value", std::move(snapshot)}};
}

QCoro::Task<std::optional<Json>> CommandDispatcher::runCoreCommand(std::string trimmedId,
                                                                Json extraContext)
{
    const PluginHostLife life = lifetime;
    if (trimmedId == "core.plugin.scanDirectory")
        co_return std::optional<Json>(co_await installer.scanPluginDirectoryAction(
            commandContextText(extraContext, commandContextKey::directoryPath)));
    if (trimmedId == "core.plugin.installFromPath")
        co_return std::optional<Json>(co_await installer.installPluginFromPathAction(
            commandContextText(extraContext, commandContextKey::mainJs),
            commandContextText(extraContext, commandContextKey::path)));
    if (trimmedId == "core.pluginBus.inspect")
        co_return std::optional<Json>(pluginBusInspectorAction());
    if (trimmedId == "core.pluginBus.clearTrace") {
        Json clearTrace{{"__action", "pluginBus.clearTrace"}};
        co_await bus.handlePluginBusAction(std::move(clearTrace));
        life->ensureLive();
        co_return std::optional<Json>(pluginBusInspectorAction());
    }
    if (trimmedId == "core.request.new") {
        appState.createRequest();
        co_return std::optional<Json>(Json());
    }
    if (trimmedId == "core.plugin.upload") {
        co_await installer.installPluginFromFilePicker();
        co_return std::optional<Json>(Json());
    }
    if (trimmedId == "core.plugin.scanDirectoryPicker")
        co_return std::optional<Json>(Json{{"__action", "scanDirectoryPicker"}});
    if (trimmedId == "core.collection.new") {
        appState.createCollection();
        co_return std::optional<Json>(Json());
    }
    if (trimmedId == "core.save") {
        co_await appState.save();
        co_return std::optional<Json>(Json());
    }
    if (trimmedId == "core.plugin.installSample") {
        co_await installer.installCriticalPlugins();
        life->ensureLive();
        co_return std::optional<Json>(
            messageAction("Install Sample Plugins",
                          "Sample plugins were installed. Existing choices were preserved."));
    }
    co_return std::optional<Json>();
}

// --- Plugin commands --------------------------------------------------------------------------

std::string CommandDispatcher::boundedPluginCommandDataValue(const Json &value)
{
    // dumpJson replaces invalid UTF-8, so every value has a JSON text; lengths are counted as
    // the script sees them.
    std::string text = dumpJson(value);
    const std::size_t length = utf16Length(text);
    if (length <= std::size_t(pluginCommandDataValueLimit))
        return text;
    return dumpJson(Json{{"__truncated", true},
                         {"type", jsonTypeName(value)},
                         {"bytes", length},
                         {"limitBytes", pluginCommandDataValueLimit}});
}

std::string CommandDispatcher::pluginCommandRuntimePluginData(const Json &pluginData)
{
    // The runtime view, read in place: the map can be large and is not copied.
    std::string text = "{";
    if (pluginData.is_object()) {
        for (const auto &[key, value] : pluginData.items()) {
            if (isRuntimeOnlyPluginDataKey(key) || isSecretPluginDataKey(key) ||
                key == pluginDataKey::uiTargetRegistry || key == pluginDataKey::uiRobotLastRun)
                continue;
            if (text.size() > 1)
                text += ',';
            text += dumpJson(Json(key));
            text += ':';
            text += key == pluginDataKey::pluginBus
                        ? boundedPluginCommandDataValue(PluginBus::publicPluginBusEntry(value))
                        : boundedPluginCommandDataValue(value);
        }
    }
    text += '}';
    return text;
}

std::string CommandDispatcher::pluginCommandState(const Json &extraContext) const
{
    // The collections go first and the plugin data last, as in the full state. The
    // collections are written straight from the model: they are the bulk of a large workspace.
    const Json state{{"activeCollectionId",
                      appState.activeCollection ? Json(appState.activeCollection->id) : Json()},
                     {"activeRequest",
                      appState.activeRequest ? appState.activeRequest->toJson() : Json()},
                     {"response", appState.response.toJson()},
                     {"loading", appState.loading}};
    std::string text = "{\"collections\":";
    text += wantsFullCommandState(extraContext) ? collectionsJsonText(appState.collections) : "[]";
    text += ',';
    text += std::string_view(dumpJson(state)).substr(1);
    text.pop_back();
    text += ",\"pluginData\":";
    text += pluginCommandRuntimePluginData(appState.pluginData);
    text += '}';
    return text;
}

QCoro::Task<Json> CommandDispatcher::runPluginCommand(std::string id, Json extraContext, int depth)
{
    const PluginHostLife life = lifetime;
    const PluginCommandTable &published = registry.commands();
    const auto registered = published.find(id);
    if (registered == published.end())
        throw Failure("Command not found: " + id);
    const PluginCommand command = registered->second;
    if (!QString::fromStdString(command.id).contains(PluginCommandRegistry::safeCommandIdPattern()))
        throw Failure("Unsafe command id rejected.");

    // The enabled flag is not consulted: a disabled plugin's commands still run.
    PluginPackagePtr plugin;
    for (const PluginPackagePtr &candidate : store.listPlugins()) {
        if (candidate->id() == command.pluginId) {
            plugin = candidate;
            break;
        }
    }
    if (!plugin)
        throw Failure("Plugin not found: " + command.pluginId);

    const std::string moduleKey = moduleKeyOf(*plugin);
    // The plugin's realm holds the shared context helpers from its start, and its module once
    // loaded.
    const PluginRealm realm = pluginRealmOf(*plugin);
    PluginCommandWorker *const worker = life->scriptWorker();
    co_await ensurePluginCommandModuleOffUi(worker, realm, moduleKey, plugin->mainJs());
    life->ensureLive();

    Json busSnapshot = bus.pluginBusSnapshot();
    if (!wantsPluginBusTrace(extraContext))
        busSnapshot.erase("trace");
    PluginCommandScriptInput input{
        moduleKey,
        pluginScriptMode() == PluginScriptMode::Synchronous ? std::optional(plugin->mainJs())
                                                             : std::nullopt,
        pluginCommandState(extraContext),
        appState.activeRequest ? appState.activeRequest->toJson() : Json(),
        std::move(busSnapshot),
        std::move(extraContext),
        command.id,
    };
    PluginScriptInputs inputs = pluginScriptInputs();
    std::string script = pluginCommandScript(input, inputs);

    const std::string trimmed = trimmedText(id);
    activity.pluginCommandStarted();
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::string resultText;
    try {
        // The command was handed to a new worker, which has not loaded the module (the old one
        // ended after the load, before it began the command): loaded there, it runs once more.
        bool missed = false;
        try {
            resultText = co_await evaluatePluginCommandCodeOffUi(worker, realm, script, inputs);
        } catch (const Failure &failure) {
            missed = pluginScriptMode() == PluginScriptMode::Worker &&
                     failure.message().find("Plugin module cache miss: ") != std::string::npos;
            if (!missed)
                throw;
        }
        if (missed) {
            life->ensureLive();
            pluginCommandWorker(worker).forgetModule(moduleKey, realm);
            co_await ensurePluginCommandModuleOffUi(worker, realm, moduleKey, plugin->mainJs());
            life->ensureLive();
            resultText = co_await evaluatePluginCommandCodeOffUi(worker, realm, std::move(script),
                                                                 std::move(inputs));
        }
    } catch (...) {
        if (!life->destroyed())
            activity.pluginCommandEnded();
        throw;
    }
    if (!life->destroyed())
        activity.pluginCommandEnded();
    life->ensureLive();
    if (const qint64 elapsed = stopwatch.elapsed(); elapsed > 5)
        safeDebugPrint("PLUGIN COMMAND WORKER DONE command=" + trimmed +
                       " elapsedMs=" + std::to_string(elapsed));

    co_return co_await applyPluginCommandResult(parseJson(resultText), plugin, depth);
}

} // namespace ostrevan

#include "plugins/CommandDispatcher.h"

#include "common/JsonRead.h"
#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginBus.h"
#include "plugins/SendPipeline.h"

#include "common/Clock.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "platform/FilePicker.h"
#include "workspace/AppState.h"

#include <QFile>
#include <QFileInfo>

#include <array>

// The result application of command dispatch.

namespace ostrevan {
namespace {

constexpr qint64 kPickedTextFileLimit = qint64(8) * 1024 * 1024;

struct Alias
{
    std::string_view from;
    std::string_view to;
};

constexpr std::array<Alias, 22> resultAliases = {{
    {"ui.showMessage", "showMessage"},
    {"ui.showModal", "showModal"},
    {"ui.showForm", "showForm"},
    {"storage.set", "setPluginData"},
    {"storage.setPluginData", "setPluginData"},
    {"storage.edit", "editPluginData"},
    {"storage.editPluginData", "editPluginData"},
    {"system.pickFile", "pickTextFile"},
    {"system.pickTextFile", "pickTextFile"},
    {"system.saveFile", "saveTextFile"},
    {"system.saveTextFile", "saveTextFile"},
    {"request.sendById", "sendRequestById"},
    {"collection.add", "addCollection"},
    {"bus.output", "pluginBus.output"},
    {"bus.publish", "pluginBus.publish"},
    {"bus.setVariable", "pluginBus.setVariable"},
    {"bus.clearTrace", "pluginBus.clearTrace"},
    {"bluetooth.request", "bluetooth.run"},
    {"bluetooth.runAction", "bluetooth.run"},
    {"ble.request", "bluetooth.run"},
    {"ble.run", "bluetooth.run"},
    // Not an alias of the table's: no name above becomes it, so one pass serves.
    {"action.multi", "multi"},
}};

// Step names that make a multi go to the caller whole.
constexpr std::array<std::string_view, 22> uiStepNames = {
    "ui.remove",      "ui.hide",         "ui.show",          "ui.setText",
    "ui.setValue",    "ui.setProps",     "ui.addClass",      "ui.removeClass",
    "ui.append",      "ui.prepend",      "ui.replaceWith",   "ui.empty",
    "ui.disable",     "ui.enable",       "ui.showAll",       "ui.resetHidden",
    "ui.resetRuntimeUi", "ui.resetRuntimeMutations", "ui.clearRuntimeUi",
    "showModal",      "showForm",        "showMessage",
};

// Steps that the device services run; they end an in-process multi run.
constexpr std::array<std::string_view, 12> deviceStepNames = {
    "media.requestMicrophone",   "microphone.request",       "media.requestCamera",
    "camera.request",            "media.startAudioRecording", "microphone.startRecording",
    "media.stopAudioRecording",  "microphone.stopRecording", "bluetooth.run",
    "bluetooth",                 "ble.run",                  "ble",
};

constexpr std::array<std::string_view, 4> busActionNames = {
    "pluginBus.output", "pluginBus.publish", "pluginBus.setVariable", "pluginBus.clearTrace"};

// Shown or saved by the caller.
constexpr std::array<std::string_view, 7> callerDialogNames = {
    "editPluginData", "showForm",         "showModal",  "saveTextFile",
    "exportTextFile", "downloadTextFile", "showMessage"};

template<std::size_t N>
bool isOneOf(const std::array<std::string_view, N> &names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The `__action` of a map as text; empty when it has none.
std::string actionOf(const Json &map)
{
    const Json *name = findMember(map, "__action");
    if (!name || name->is_null())
        return {};
    return name->is_string() ? name->get<std::string>() : dumpJson(*name);
}

// Renames `__action` in place by the alias table.
void renameAction(Json &map)
{
    const std::string name = actionOf(map);
    for (const Alias &alias : resultAliases) {
        if (name == alias.from) {
            map["__action"] = std::string(alias.to);
            return;
        }
    }
}

// A step as the in-process run reads it: the message, storage and bus spellings renamed.
Json normalizedStep(Json step)
{
    static constexpr std::array<Alias, 7> stepAliases = {{
        {"ui.showMessage", "showMessage"},
        {"storage.set", "setPluginData"},
        {"storage.setPluginData", "setPluginData"},
        {"bus.output", "pluginBus.output"},
        {"bus.publish", "pluginBus.publish"},
        {"bus.setVariable", "pluginBus.setVariable"},
        {"bus.clearTrace", "pluginBus.clearTrace"},
    }};
    const std::string name = actionOf(step);
    for (const Alias &alias : stepAliases) {
        if (name == alias.from) {
            step["__action"] = std::string(alias.to);
            break;
        }
    }
    return step;
}

// The context of a nested run started by a step: the step's payload, when it has one.
Json nestedContextOf(const Json &step)
{
    Json context = Json::object();
    if (const Json *payload = findMember(step, "payload"))
        context["payload"] = *payload;
    return context;
}

// A map counts as a request only when it carries a request member: {ok: true} does not reset
// the user's request.
bool looksLikeRequest(const Json &map)
{
    for (std::string_view key : {"name", "method", "url", "headers", "body"}) {
        if (map.contains(key))
            return true;
    }
    return false;
}

std::string updateText(const Json &value)
{
    if (value.is_null())
        return {};
    return value.is_string() ? value.get<std::string>() : dumpJson(value);
}

} // namespace

void CommandDispatcher::refreshPluginAfterCommand(const PluginPackagePtr &plugin)
{
    appDefinition.schedulePluginAppDefinitionRefresh(plugin);
}

void CommandDispatcher::applySetPluginDataStep(const Json &step, const PluginPackagePtr &plugin)
{
    const Json *key = findMember(step, "key");
    if (!key || !key->is_string())
        throw Failure("setPluginData requires a text key");
    const Json *value = findMember(step, "value");
    appState.setPluginData(key->get<std::string>(), value ? *value : Json(), false);
    appState.scheduleSave();
    refreshPluginAfterCommand(plugin);
}

QCoro::Task<Json> CommandDispatcher::applyPluginCommandResult(Json value, PluginPackagePtr plugin,
                                                           int depth)
{
    const PluginHostLife life = lifetime;
    bool changed = false;
    Json result = std::move(value);
    if (result.is_object() && result.contains("request")) {
        if (const Json *updates = findMember(result, "pluginDataUpdates");
            updates && updates->is_object() && !updates->empty()) {
            if (!appState.pluginData.is_object())
                appState.pluginData = Json::object();
            // Whole entries are replaced, not merged; all of them or none.
            for (const auto &[key, update] : updates->items())
                AppState::ensurePluginDataValueFits(key, update);
            for (const auto &[key, update] : updates->items())
                appState.pluginData[key] = update;
            // Written without notification; the save keeps a timer's writes across an exit.
            appState.scheduleSave();
            changed = true;
        }
        if (const Json *uiUpdates = findMember(result, "uiUpdates");
            uiUpdates && uiUpdates->is_array() && !uiUpdates->empty()) {
            for (const Json &update : *uiUpdates) {
                if (!update.is_object() || lenientText(update, "type") != "setText")
                    continue;
                const Json *id = findMember(update, "id");
                if (!id || id->is_null())
                    continue;
                const Json *text = findMember(update, "value");
                appState.pluginData["uiText." + lenientText(update, "id")] =
                    updateText(text ? *text : Json());
                changed = true;
            }
            appState.scheduleSave();
        }
        if (const Json *refresh = findMember(result, "needsRefresh"); refresh && *refresh == true)
            changed = true;
        Json request = std::move(result["request"]);
        result = std::move(request);
    }

    if (!result.is_object()) {
        if (changed)
            refreshPluginAfterCommand(plugin);
        co_return result;
    }

    renameAction(result);
    const std::string action = actionOf(result);
    if (action == "multi")
        co_return co_await applyMultiResult(std::move(result), plugin, depth);
    if (action == "refresh" || action == "ui.refresh") {
        appDefinition.scheduleRebuildAppDefinition();
        co_return result;
    }
    if (action == "pickTextFile")
        co_return co_await pickTextFileAndRun(result, depth);
    if (action == "sendRequestById")
        co_return co_await storeRequestByIdResult(std::move(result), plugin);
    if (action == "setPluginData") {
        applySetPluginDataStep(result, plugin);
        co_return result;
    }
    if (isOneOf(busActionNames, action)) {
        co_await bus.handlePluginBusAction(result, plugin->id());
        life->ensureLive();
        appDefinition.scheduleRebuildAppDefinition();
        co_return result;
    }
    if (action == "addCollection") {
        const Json *collection = findMember(result, "collection");
        if (!collection || !collection->is_object())
            throw Failure("addCollection requires a collection map");
        appState.addCollectionFromJson(Json(*collection));
        co_return result;
    }
    if (action.empty()) {
        if (appState.activeRequest && looksLikeRequest(result))
            appState.replaceActiveRequest(*ApiRequest::fromJson(result));
        if (changed)
            refreshPluginAfterCommand(plugin);
        co_return result;
    }
    // Dialogs, file saves, chained commands, target triggers, robot runs, device steps and
    // workflow recording are the caller's; any other name changes nothing here.
    if (changed)
        refreshPluginAfterCommand(plugin);
    co_return result;
}

QCoro::Task<Json> CommandDispatcher::applyMultiResult(Json result, PluginPackagePtr plugin, int depth)
{
    const PluginHostLife life = lifetime;
    const std::string listKey = result.contains("actions") ? "actions" : "steps";
    const Json *listed = findMember(result, listKey);
    if (!listed || !listed->is_array()) {
        appDefinition.scheduleRebuildAppDefinition();
        co_return result;
    }
    const Json steps = *listed;

    const bool handOver = std::any_of(steps.begin(), steps.end(), [](const Json &step) {
        return step.is_object() && isOneOf(uiStepNames, actionOf(step));
    });
    if (handOver) {
        // Messages first, then the rest in order. Plugin data steps are applied here and left
        // out, so the caller does not write them a second time.
        Json messages = Json::array();
        Json rest = Json::array();
        for (const Json &step : steps) {
            const std::string name = step.is_object() ? actionOf(step) : std::string();
            if (name == "showMessage") {
                messages.push_back(step);
            } else if (name == "ui.showMessage") {
                Json message = step;
                message["__action"] = "showMessage";
                messages.push_back(std::move(message));
            } else if (name == "setPluginData" || name == "storage.set" ||
                       name == "storage.setPluginData") {
                applySetPluginDataStep(step, plugin);
            } else {
                rest.push_back(step);
            }
        }
        for (Json &step : rest)
            messages.push_back(std::move(step));
        result["actions"] = std::move(messages);
        co_return result;
    }

    // In-process run. Steps applied here are left out of what the caller gets.
    bool applied = false;
    Json remaining = Json::array();
    for (const Json &original : steps) {
        if (!original.is_object()) {
            remaining.push_back(original);
            continue;
        }
        const Json step = normalizedStep(original);
        const std::string name = actionOf(step);
        if (isOneOf(busActionNames, name)) {
            co_await bus.handlePluginBusAction(step, plugin->id());
            life->ensureLive();
            appDefinition.scheduleRebuildAppDefinition();
            applied = true;
        } else if (isOneOf(deviceStepNames, name) || name == "showMessage") {
            co_return step;
        } else if (name == "setPluginData") {
            applySetPluginDataStep(step, plugin);
            applied = true;
        } else if (name == "triggerTarget" || name == "ui.triggerTarget" ||
                   name == "runCommand" || name == "command") {
            const bool trigger = name == "triggerTarget" || name == "ui.triggerTarget";
            const std::string target =
                trigger
                    ? trimmedText(
                          firstPresentLenientText(step, {"targetId", "query", "description"}))
                    : trimmedText(firstPresentLenientText(step, {"command", "commandId", "id"}));
            if (target.empty()) {
                remaining.push_back(original);
                continue;
            }
            co_await runCommandAtDepth(target, nestedContextOf(step), depth + 1);
            life->ensureLive();
            appDefinition.scheduleRebuildAppDefinition();
            applied = true;
        } else if (name == "request.set" || name == "setRequest") {
            const Json *request = findMember(step, "request");
            if (!request || !request->is_object() || !appState.activeRequest) {
                remaining.push_back(original);
                continue;
            }
            appState.replaceActiveRequest(*ApiRequest::fromJson(*request));
            appDefinition.scheduleRebuildAppDefinition();
            applied = true;
        } else {
            remaining.push_back(original);
        }
    }
    if (!applied)
        appDefinition.scheduleRebuildAppDefinition();
    result[listKey] = std::move(remaining);
    co_return result;
}

QCoro::Task<Json> CommandDispatcher::pickTextFileAndRun(Json result, int depth)
{
    const PluginHostLife life = lifetime;
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No file picker is available");
    const std::optional<std::string> path = co_await picker->pickFile("Open Text File", {});
    life->ensureLive();
    if (!path)
        co_return Json();
    const QString filePath = QString::fromStdString(*path);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure("Cannot read " + *path + ": " + file.errorString().toStdString());
    // The text goes to the plugin whole: a file too large for a plugin's data is refused before
    // it is read into memory (a size the file system does not know is caught by the read).
    const QByteArray content = file.read(kPickedTextFileLimit + 1);
    if (content.size() > kPickedTextFileLimit)
        throw Failure("Cannot read " + *path + ": the file is larger than 8 MB");
    const Json *next = findMember(result, "nextCommand");
    if (!next || !next->is_string())
        throw Failure("pickTextFile requires a text nextCommand");
    Json context{{"file",
                  Json{{"name", QFileInfo(filePath).fileName().toStdString()},
                       {"text", QString::fromUtf8(content).toStdString()}}}};
    co_return co_await runCommandAtDepth(next->get<std::string>(), std::move(context), depth + 1);
}

QCoro::Task<Json> CommandDispatcher::storeRequestByIdResult(Json result, PluginPackagePtr plugin)
{
    const PluginHostLife life = lifetime;
    const Json *requestId = findMember(result, "requestId");
    if (!requestId || !requestId->is_string())
        throw Failure("sendRequestById requires a text requestId");
    const std::optional<ApiResponse> response =
        co_await sendPipeline.sendRequestById(requestId->get<std::string>());
    life->ensureLive();
    const Json *resultKey = findMember(result, "resultKey");
    const std::string key = resultKey && !resultKey->is_null() ? lenientText(result, "resultKey")
                                                               : "timerRequestResult";
    Json stored{
        {"requestId", *requestId},
        {"statusCode", response && response->statusCode ? Json(*response->statusCode) : Json()},
        {"body", response ? response->body.str() : std::string()},
        {"headers", response ? headersToJson(response->headers) : Json::object()},
        {"lastRun", nowIsoLocal()}};
    appState.setPluginData(key, std::move(stored), false);
    appState.scheduleSave();
    refreshPluginAfterCommand(plugin);
    co_return result;
}

} // namespace ostrevan

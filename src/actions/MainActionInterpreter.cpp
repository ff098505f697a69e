#include "actions/MainActionInterpreter.h"

#include "actions/ActionRuntimePorts.h"
#include "actions/ActionTable.h"
#include "actions/DeviceActionBridge.h"
#include "actions/DeviceServices.h"
#include "actions/LatestResponseDisplay.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginDeviceServices.h"
#include "actions/UiOwnership.h"
#include "ai/OpenAiAudioTranscription.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/QueueTimers.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "workspace/AppState.h"
#include "workspace/HeaderMap.h"

#include <QPointer>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace ostrevan {
namespace {

constexpr const char *kAfterSendKeys[] = {"afterSendCommand", "postSendCommand", "responseCommand"};
constexpr std::string_view kDraftBindPrefix = "pluginData.variableImporter.draft.";

// An operation this build does not offer; its text is the message itself.
class UnsupportedOperation : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

bool isOneOf(const std::string &name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool startsWith(const std::string &text, std::string_view prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The trimmed text of a field, empty when it is blank.
std::string givenId(const Json &action, std::string_view key)
{
    return trimmedText(textOr(action, key, {}));
}

bool isDraftBind(const std::string &path)
{
    return startsWith(path, kDraftBindPrefix);
}

} // namespace

MainActionInterpreter::MainActionInterpreter(RuntimeRendererState &state, ActionRuntimePorts &ports,
                                             PluginCommandContext &context)
    : state(state), ports(ports), context(context),
      transcription(std::make_unique<OpenAiAudioTranscription>(
          state.appState, [this] { this->state.rebuildRuntimeUi(); }))
{
    DeviceActionBridge::Renderer renderer{
        state.appState,
        [this] { this->state.rebuildRuntimeUi(); },
        [this] { return this->state.isDisposed(); },
        [this](std::string text, std::chrono::milliseconds duration) {
            if (this->ports.showTransientMessage)
                this->ports.showTransientMessage(std::move(text), duration);
        },
        [this](Json action) {
            return transcription->transcribePluginAudioAction(std::move(action));
        }};
    devices = std::make_unique<DeviceActionBridge>(std::move(renderer), processDeviceServices(),
                                                   QtQueueTimers::shared());
}

MainActionInterpreter::~MainActionInterpreter() = default;

void MainActionInterpreter::setDeviceServices(std::unique_ptr<PluginDeviceServices> services)
{
    devices = std::move(services);
}

QCoro::Task<> MainActionInterpreter::handlePluginActionResultAny(Json result, int depth)
{
    if (result.is_array()) {
        QPointer<MainActionInterpreter> guard(this);
        for (Json &element : result) {
            co_await handlePluginActionResultAny(std::move(element), depth);
            if (!guard)
                co_return;
        }
        co_return;
    }
    if (!result.is_object())
        co_return;
    co_await applyActionMap(std::move(result), depth);
}

QCoro::Task<> MainActionInterpreter::applyActionMap(Json action, int depth)
{
    action = coerceLatestResponseDisplayAction(action, state.appState.pluginData);
    if (ports.normalizePluginModalAction)
        action = ports.normalizePluginModalAction(std::move(action));
    if (!action.is_object())
        co_return;
    const std::string name = actionNameFor(ActionReader::Main, action).value_or(std::string());

    if (startsWith(name, "uiRobot.") || startsWith(name, "robot.") || name == "test.runUiRobot") {
        if (!ports.runUiRobotAction)
            throw UnsupportedOperation("UI robot driver is disabled in release builds.");
        if (isOneOf(name, {"uiRobot.run", "robot.run", "test.runUiRobot", "uiRobot.move",
                           "robot.move", "uiRobot.click", "robot.click", "uiRobot.type",
                           "robot.type", "uiRobot.setValue"})) {
            co_await ports.runUiRobotAction(std::move(action));
            co_return;
        }
    }
    if (startsWith(name, "ui."))
        debugPrint("RUNTIME ACTION IN type=" + name + " target=" + textOr(action, "targetId", {}));

    const ActionRow *row = findAction(ActionReader::Main, name);
    if (!row) {
        co_await ports.handleOtherAction(std::move(action));
        co_return;
    }
    QPointer<MainActionInterpreter> guard(this);
    const std::string targetId = givenId(action, "targetId");
    const ActionEffect effect = row->effect;
    if (isDeviceEffect(effect) || effect == ActionEffect::SaveTextFile) {
        co_await runDeviceAction(effect, std::move(action));
        co_return;
    }

    switch (effect) {
    case ActionEffect::Multi: {
        const Json *steps = findMember(action, "actions");
        if (!steps || steps->is_null())
            steps = findMember(action, "steps");
        if (!steps || !steps->is_array())
            co_return;
        Json copy = *steps;
        for (Json &step : copy) {
            co_await handlePluginActionResultAny(std::move(step), depth);
            if (!guard)
                co_return;
        }
        break;
    }
    case ActionEffect::ShowMessage:
        logUnwaited(ports.showMessage(std::move(action)), "showMessage action");
        break;
    case ActionEffect::ShowModal:
        logUnwaited(ports.showPluginModal(std::move(action)), "showModal action");
        break;
    case ActionEffect::SetPluginData:
        co_await setPluginDataAction(action);
        break;
    case ActionEffect::SetFields:
        co_await setFieldsAction(action);
        break;
    case ActionEffect::PluginBus: {
        PluginManager &pluginManager = state.pluginManager;
        co_await pluginManager.handlePluginBusAction(action);
        if (!guard)
            co_return;
        state.appState.notifyListeners();
        state.rebuildRuntimeUi();
        break;
    }
    case ActionEffect::UiHide:
        if (targetId.empty())
            co_return;
        setRuntimeTargetHidden(targetId, true);
        recordStep(name == "ui.remove" ? "remove" : "hide", Json{{"targetId", targetId}});
        break;
    case ActionEffect::UiShow:
        if (targetId.empty())
            co_return;
        setRuntimeTargetHidden(targetId, false);
        recordStep("show", Json{{"targetId", targetId}});
        break;
    case ActionEffect::UiResetRuntimeUi:
        clearRuntimeInputControllers(isDraftBind);
        state.runtimeUi().resetAll();
        break;
    case ActionEffect::UiShowAll:
        showAllRuntimeHiddenTargets();
        break;
    case ActionEffect::UiFocus: {
        std::string id = targetId.empty() ? givenId(action, "id") : targetId;
        if (id.empty()) {
            std::string selector = textOr(action, "selector", {});
            if (const auto hash = selector.find('#'); hash != std::string::npos)
                selector.erase(hash, 1);
            id = trimmedText(selector);
        }
        if (!id.empty() && ports.focusTargetAfterFrame)
            ports.focusTargetAfterFrame(id);
        break;
    }
    case ActionEffect::UiSetTextOrValue:
        if (!targetId.empty())
            setTextOrValueAction(action, targetId, name == "ui.setValue");
        break;
    case ActionEffect::UiSetProps: {
        const Json *props = findMember(action, "props");
        if (targetId.empty() || !props || !props->is_object())
            co_return;
        nodeChangingPreamble(targetId);
        state.setRuntimeNodeOverrides(targetId, *props);
        recordStep("setProps", Json{{"targetId", targetId}, {"props", *props}});
        break;
    }
    case ActionEffect::UiEnableOrDisable:
        if (targetId.empty())
            co_return;
        nodeChangingPreamble(targetId);
        state.setRuntimeNodeOverrides(targetId, Json{{"disabled", name == "ui.disable"}});
        break;
    case ActionEffect::UiAppendOrPrepend: {
        const Json *node = findMember(action, "node");
        if (targetId.empty() || !node || !node->is_object())
            co_return;
        nodeChangingPreamble(targetId);
        if (name == "ui.append")
            state.runtimeUi().appendNode(targetId, *node);
        else
            state.runtimeUi().prependNode(targetId, *node);
        recordStep(name == "ui.append" ? "append" : "prepend",
                Json{{"targetId", targetId}, {"childNode", *node}});
        break;
    }
    case ActionEffect::UiReplaceWith: {
        const Json *node = findMember(action, "node");
        if (targetId.empty() || !node || !node->is_object())
            co_return;
        structuralPreamble(targetId);
        state.runtimeUi().replaceWith(targetId, *node);
        recordStep("replaceWith", Json{{"targetId", targetId}, {"childNode", *node}});
        break;
    }
    case ActionEffect::UiEmpty:
        if (targetId.empty())
            co_return;
        structuralPreamble(targetId);
        state.runtimeUi().empty(targetId);
        recordStep("empty", Json{{"targetId", targetId}});
        break;
    case ActionEffect::UiClass:
        if (!targetId.empty())
            changeClassAction(action, targetId, name == "ui.addClass");
        break;
    case ActionEffect::SaveActiveRequestToCollection:
        co_await ports.saveActiveRequestToCollection();
        break;
    case ActionEffect::TriggerTarget:
        co_await triggerTargetAction(action, depth);
        break;
    case ActionEffect::RunCommand:
        co_await runCommandAction(action, depth);
        break;
    default:
        co_await ports.handleOtherAction(std::move(action));
        break;
    }
}

QCoro::Task<> MainActionInterpreter::runDeviceAction(ActionEffect effect, Json action)
{
    PluginDeviceServices &services = *devices;
    switch (effect) {
    case ActionEffect::SaveTextFile:
        co_await services.saveTextFileFromPluginAction(std::move(action));
        break;
    case ActionEffect::StartNativeVoice:
        co_await services.startNativeVoiceRecordingAction(std::move(action));
        break;
    case ActionEffect::StopNativeVoice:
        co_await services.stopNativeVoiceRecordingAction(std::move(action));
        break;
    case ActionEffect::RequestMicrophone:
        co_await services.requestMicrophonePermissionAction(std::move(action));
        break;
    case ActionEffect::RequestCamera:
        co_await services.requestCameraPermissionAction(std::move(action));
        break;
    case ActionEffect::StartAudioRecording:
        co_await services.startAudioRecordingAction(std::move(action));
        break;
    case ActionEffect::StopAudioRecording:
        co_await services.stopAudioRecordingAction(std::move(action));
        break;
    case ActionEffect::Bluetooth:
        co_await services.runBluetoothAction(std::move(action));
        break;
    case ActionEffect::Platform:
        co_await services.runPlatformAction(std::move(action));
        break;
    case ActionEffect::TranscribeAudio:
        co_await services.transcribePluginAudioAction(std::move(action));
        break;
    default:
        throw Failure("Not a device action");
    }
}

QCoro::Task<> MainActionInterpreter::inspectOwnership(const Json &action)
{
    const std::string key = textOr(action, "resultKey", "uiOwnershipRegistry");
    const Json layout = ports.rendererLayout ? ports.rendererLayout() : Json::object();
    AppState &appState = state.appState;
    storeUiOwnershipReport(appState, layout, key);
    QPointer<MainActionInterpreter> guard(this);
    co_await appState.save();
    if (!guard)
        co_return;
    appState.notifyListeners();
    state.rebuildRuntimeUi();
}

QCoro::Task<> MainActionInterpreter::setPluginDataAction(const Json &action)
{
    const std::string key = trimmedText(textOr(action, "key", {}));
    if (key.empty())
        co_return;
    const Json *valueMember = findMember(action, "value");
    Json value = valueMember ? *valueMember : Json();
    const bool hardClear =
        (key == "runtimeUiMutationTestResults" || key == "pluginApiManualTestResults") &&
        value.is_object() && value.empty();
    if (!hardClear) {
        co_await commitRuntimePluginData(key, std::move(value));
        co_return;
    }

    debugPrint("RUNTIME TEST RESET HARD CLEAR");
    AppState &appState = state.appState;
    const std::pair<const char *, Json> cleared[] = {{"runtimeHiddenTargets", Json::array()},
                                                     {"runtimeNodeOverrides", Json::object()},
                                                     {"runtimeNodeMutations", Json::object()},
                                                     {key.c_str(), Json::object()}};
    if (!appState.pluginData.is_object())
        appState.pluginData = Json::object();
    // Assigned first, so that the merging writes below leave empty maps rather than merged ones.
    for (const auto &[name, empty] : cleared)
        appState.pluginData[name] = empty;
    for (const auto &[name, empty] : cleared)
        appState.setPluginData(name, empty);
    QPointer<MainActionInterpreter> guard(this);
    co_await appState.save();
    if (!guard)
        co_return;
    state.appState.notifyListeners();
    state.rebuildRuntimeUi();
}

QCoro::Task<> MainActionInterpreter::setFieldsAction(const Json &action)
{
    const Json *fields = findMember(action, "fields");
    if (!fields || !fields->is_object())
        co_return;
    AppState &appState = state.appState;
    writeFields(state, *fields);
    ports.syncActiveRequestIntoFastTab();
    appState.notifyListeners();
    state.rebuildRuntimeUi();
}

void MainActionInterpreter::writeFields(RuntimeRendererState &state, const Json &fields)
{
    // Taken once: a bind write may change which request is active.
    const ApiRequestPtr request = state.appState.activeRequest;
    for (const auto &[path, value] : fields.items()) {
        if (path == "activeRequest.headers" && request) {
            if (!value.is_object())
                continue;
            HeaderMap headers;
            for (const auto &[name, headerValue] : value.items())
                headers.set(name, headerValue.is_null() ? std::string() : valueText(headerValue));
            request->headers = std::move(headers);
            continue;
        }
        state.writeBind(path, value.is_null() ? std::string() : valueText(value));
    }
}

void MainActionInterpreter::setTextOrValueAction(const Json &action, const std::string &targetId,
                                                  bool writeBind)
{
    const std::string value = textOr(action, "value", {});
    if (TextModel *model = state.textModels().find(targetId)) {
        const QString text = QString::fromStdString(value);
        if (model->text() != text)
            model->setText(text);
    }
    // A copy: a bind write may move plugin data, where the registry's records live.
    const UiTargetRegistry &registry = RuntimeRendererState::uiTargetRegistry();
    const Json *found = registry.find(targetId);
    const Json record = found && found->is_object() ? registry.whole(*found) : Json::object();
    const std::string bind = trimmedText(lenientText(record, "bind"));
    if (writeBind) {
        if (!bind.empty()) {
            state.writeBind(bind, value);
        } else {
            for (const auto &[id, path] : {std::pair{"bodyEditor", "activeRequest.body"},
                                           std::pair{"urlInput", "activeRequest.url"},
                                           std::pair{"requestNameInput", "activeRequest.name"},
                                           std::pair{"methodDropdown", "activeRequest.method"}}) {
                if (targetId == id)
                    state.writeBind(path, value);
            }
        }
    }
    nodeChangingPreamble(targetId);
    state.setRuntimeNodeOverrides(targetId, Json{{"value", value}, {"text", value}});
    recordStep(writeBind ? "setValue" : "setText",
            Json{{"targetId", targetId}, {"node", record}, {"bind", bind}, {"value", value}});
}

void MainActionInterpreter::changeClassAction(const Json &action, const std::string &targetId,
                                               bool add)
{
    const std::string className = trimmedText(textOr(action, "className", {}));
    if (className.empty())
        return;
    const Json overrides = state.runtimeNodeOverridesFor(targetId);
    std::vector<std::string> tokens;
    if (const Json *current = findMember(overrides, "className"); current && !current->is_null()) {
        for (std::string &token : whitespaceTokens(valueText(*current))) {
            if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                tokens.push_back(std::move(token));
        }
    }
    nodeChangingPreamble(targetId);
    const auto found = std::find(tokens.begin(), tokens.end(), className);
    if (add && found == tokens.end())
        tokens.push_back(className);
    if (!add && found != tokens.end())
        tokens.erase(found);
    std::string joined;
    for (const std::string &token : tokens)
        joined += (joined.empty() ? "" : " ") + token;
    state.setRuntimeNodeOverrides(targetId, Json{{"className", joined}});
}

QCoro::Task<> MainActionInterpreter::triggerTargetAction(const Json &action, int depth)
{
    // A present but blank targetId is not replaced by the query.
    std::string text;
    for (const char *key : {"targetId", "query", "description"}) {
        const Json *member = findMember(action, key);
        if (member && !member->is_null()) {
            text = valueText(*member);
            break;
        }
    }
    const std::string id = trimmedText(text);
    if (id.empty())
        co_return;
    const std::optional<std::string> afterSend = actionPayloadAfterSendCommand(action);
    QPointer<MainActionInterpreter> guard(this);
    if (afterSend && isOneOf(id, {"core.request.sendButton", "sendButton", "#sendButton",
                                  "#core.request.sendButton"})) {
        checkNesting(depth, "core.request.send");
        context.syncPluginManagerStateFromRenderer();
        PluginManager &pluginManager = state.pluginManager;
        Json result =
            co_await pluginManager.runCommand("core.request.send", actionCommandContext(action));
        if (!guard)
            co_return;
        co_await handlePluginActionResultAny(std::move(result), depth + 1);
    } else {
        co_await ports.triggerUiTargetById(id);
    }
    if (!guard)
        co_return;
    recordStep("click", Json{{"targetId", id}});
}

QCoro::Task<> MainActionInterpreter::runCommandAction(const Json &action, int depth)
{
    const std::string command = trimmedText(textOr(action, "command", {}));
    if (command.empty())
        co_return;
    const Json *payload = findMember(action, "payload");
    recordStep("command", Json{{"command", command}, {"payload", payload ? *payload : Json()}});
    QPointer<MainActionInterpreter> guard(this);
    if (command == "requestTabsFixed.newTab") {
        const bool opened = co_await ports.triggerCoreUiTarget("requestTabsFixed.newTab");
        if (guard && opened)
            state.rebuildRuntimeUi();
        co_return;
    }
    checkNesting(depth, command);
    context.syncPluginManagerStateFromRenderer();
    PluginManager &pluginManager = state.pluginManager;
    Json result = co_await pluginManager.runCommand(command, actionCommandContext(action));
    if (!guard)
        co_return;
    co_await handlePluginActionResultAny(std::move(result), depth + 1);
}

Json MainActionInterpreter::actionCommandContext(const Json &action)
{
    Json context = Json::object();
    if (const Json *payload = findMember(action, "payload"); payload && payload->is_object())
        context["payload"] = *payload;
    for (const char *key : kAfterSendKeys) {
        if (const Json *value = findMember(action, key))
            context[key] = *value;
    }
    return context;
}

void MainActionInterpreter::checkNesting(int depth, const std::string &commandId)
{
    if (depth + 1 >= PluginManager::commandNestingLimit)
        throw Failure("Command nesting is deeper than " +
                      std::to_string(PluginManager::commandNestingLimit) + " levels: " + commandId);
}

QCoro::Task<> MainActionInterpreter::commitRuntimePluginData(std::string key, Json value)
{
    setRuntimePluginData(key, std::move(value));
    state.appState.notifyListeners();
    state.appState.startSave();
    state.rebuildRuntimeUi();
    co_return;
}

void MainActionInterpreter::setRuntimePluginData(const std::string &key, Json value)
{
    const std::string trimmed = trimmedText(key);
    AppState &appState = state.appState;
    if (trimmed == "variableImporter" && value.is_object()) {
        if (!appState.pluginData.is_object())
            appState.pluginData = Json::object();
        appState.pluginData[trimmed] = std::move(value);
        clearRuntimeInputControllers(isDraftBind);
        return;
    }
    appState.setPluginData(trimmed, std::move(value), false);
}

void MainActionInterpreter::clearRuntimeInputControllers(
    const std::function<bool(const std::string &)> &test)
{
    auto &binds = sharedControllerBinds();
    std::vector<std::string> ids;
    for (const auto &[inputId, path] : binds) {
        if (test(path))
            ids.push_back(inputId);
    }
    for (const std::string &inputId : ids) {
        state.textModels().remove(inputId);
        binds.erase(inputId);
    }
}

std::optional<std::string> MainActionInterpreter::actionPayloadAfterSendCommand(const Json &action)
{
    const auto from = [](const Json &map) -> std::optional<std::optional<std::string>> {
        for (const char *key : kAfterSendKeys) {
            const Json *value = findMember(map, key);
            if (!value || value->is_null())
                continue;
            const std::string text = trimmedText(valueText(*value));
            if (text.empty())
                return std::optional<std::string>();
            return std::optional<std::string>(text);
        }
        return std::nullopt;
    };
    if (auto found = from(action); found && *found)
        return *found;
    if (const Json *payload = findMember(action, "payload"); payload && payload->is_object()) {
        if (auto found = from(*payload); found && *found)
            return *found;
    }
    return std::nullopt;
}

void MainActionInterpreter::clearRuntimeMutations(const std::string &targetId)
{
    state.runtimeUi().clearMutations(targetId);
}

void MainActionInterpreter::clearBlockingRuntimeMutations(const std::string &targetId)
{
    state.runtimeUi().clearBlockingMutations(targetId);
}

void MainActionInterpreter::clearRuntimeNodeOverrides(const std::string &targetId)
{
    state.runtimeUi().clearNodeOverrides(targetId);
}

void MainActionInterpreter::showAllRuntimeHiddenTargets()
{
    state.runtimeUi().showAll();
}

void MainActionInterpreter::setRuntimeTargetHidden(const std::string &targetId, bool hidden)
{
    state.runtimeUi().setHidden(targetId, Json(hidden));
}

void MainActionInterpreter::nodeChangingPreamble(const std::string &targetId)
{
    clearRuntimeNodeOverrides(targetId);
    clearBlockingRuntimeMutations(targetId);
}

void MainActionInterpreter::structuralPreamble(const std::string &targetId)
{
    clearRuntimeNodeOverrides(targetId);
    clearRuntimeMutations(targetId);
}

void MainActionInterpreter::recordStep(const std::string &kind, Json fields)
{
    // Every step an action records tells the workspace listeners.
    fields["notify"] = true;
    state.recordWorkflowStep(kind, std::move(fields));
}

} // namespace ostrevan

#include "actions/NodeActionRunner.h"

#include "actions/ActionRuntimePorts.h"
#include "actions/ActionValidation.h"
#include "actions/MainActionInterpreter.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginDebugLog.h"
#include "actions/PluginDeviceServices.h"
#include "actions/UiOwnership.h"
#include "common/Clock.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "platform/FilePicker.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetRegistry.h"
#include "workspace/AppState.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrevan {
namespace {

constexpr std::string_view kDirectoryPickerTitle = "Select plugins directory";

} // namespace

// What runs before validation, by the name or the command.
enum class NodeActionRunner::BeforeValidation : int
{
    TranscribeAudio,
    StartNativeVoice,
    StopNativeVoice,
    RequestMicrophone,
    RequestCamera,
    StartAudioRecording,
    StopAudioRecording,
    Bluetooth,
    Platform,
    ScanDirectory,
};

namespace {

using DeviceOperation = NodeActionRunner::BeforeValidation;

struct DeviceGroup
{
    std::vector<std::string_view> names;
    DeviceOperation operation;
};

// In the order the groups are tested.
const std::array<DeviceGroup, 10> &deviceGroups()
{
    static const std::array<DeviceGroup, 10> groups{{
        {{"openai.transcribeAudio"}, DeviceOperation::TranscribeAudio},
        {{"nativeVoice.startRecording"}, DeviceOperation::StartNativeVoice},
        {{"nativeVoice.stopAndTranscribe"}, DeviceOperation::StopNativeVoice},
        {{"media.requestMicrophone", "microphone.request"}, DeviceOperation::RequestMicrophone},
        {{"media.requestCamera", "camera.request"}, DeviceOperation::RequestCamera},
        {{"media.startAudioRecording", "microphone.startRecording"},
         DeviceOperation::StartAudioRecording},
        {{"media.stopAudioRecording", "microphone.stopRecording"},
         DeviceOperation::StopAudioRecording},
        {{"bluetooth", "bluetooth.run", "ble", "ble.run"}, DeviceOperation::Bluetooth},
        {{"platform", "platform.run", "system", "system.run", "device.run", "network.run",
          "clipboard.run", "secureStorage.run"},
         DeviceOperation::Platform},
        {{"core.plugin.scanDirectoryPicker"}, DeviceOperation::ScanDirectory},
    }};
    return groups;
}

bool inGroup(const DeviceGroup &group, const std::optional<std::string> &text)
{
    return text && std::find(group.names.begin(), group.names.end(), *text) != group.names.end();
}

bool isOneOf(const std::string &name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A field's printed form; none when it is absent or null.
std::optional<std::string> optionalText(const Json &action, std::string_view key)
{
    const Json *value = findMember(action, key);
    if (!value || value->is_null())
        return std::nullopt;
    return valueText(*value);
}

// Counts a run for as long as it is in progress, even when the runner is gone by its end.
class RunCount
{
public:
    explicit RunCount(std::shared_ptr<int> running) : running(std::move(running)) { ++*this->running; }
    ~RunCount() { --*running; }
    RunCount(const RunCount &) = delete;
    RunCount &operator=(const RunCount &) = delete;

private:
    std::shared_ptr<int> running;
};

} // namespace

NodeActionRunner::NodeActionRunner(RuntimeRendererState &state, ActionRuntimePorts &ports,
                                   PluginCommandContext &context,
                                   MainActionInterpreter &interpreter)
    : state(state), ports(ports), context(context), interpreter(interpreter)
{}

NodeActionRunner::~NodeActionRunner() = default;

QCoro::Task<> NodeActionRunner::_runAction(Json action, NodeActionRun options)
{
    if (*running >= nestingLimit)
        throw Failure("Node actions are nested deeper than " + std::to_string(nestingLimit) +
                      " levels");
    RunCount count(running);
    auto run = _runActionNow(std::move(action), std::move(options));
    co_await run;
}

QCoro::Task<> NodeActionRunner::_runActionNow(Json action, NodeActionRun options)
{
    const ActionNavigatorPtr navigator =
        options.actionNavigator ? options.actionNavigator
                                : (ports.nearestNavigator ? ports.nearestNavigator() : nullptr);
    if (!action.is_object())
        co_return;
    QPointer<NodeActionRunner> guard(this);

    const Json *rawName = findMember(action, "action");
    if (!rawName || rawName->is_null())
        rawName = findMember(action, "__action");
    std::optional<std::string> name;
    if (rawName && !rawName->is_null() && !rawName->is_object())
        name = valueText(*rawName);
    const std::optional<std::string> command = optionalText(action, "command");
    const Json *closeValue = findMember(action, "close");
    const bool closeFlag = !(closeValue && closeValue->is_boolean() && !closeValue->get<bool>());
    const bool closeCurrentModal = options.closeCurrentModal;
    auto closing = [&] {
        if (closeCurrentModal && closeFlag && !state.isDisposed())
            _popNavigatorIfMounted(navigator);
    };

    Json native;
    if (optionalText(action, "type") == "native")
        native = action;
    else if (rawName && rawName->is_object())
        native = *rawName;
    if (native.is_object() && optionalText(native, "name") == "scanPluginDirectory") {
        auto scan = _scanPluginDirectoryWithPicker();
        co_await scan;
        co_return;
    }

    for (const DeviceGroup &group : deviceGroups()) {
        if (!inGroup(group, name) && !inGroup(group, command))
            continue;
        auto operation = _runBeforeValidation(group.operation, std::move(action));
        co_await operation;
        co_return;
    }

    if (const Json *steps = findMember(action, "actions"); steps && steps->is_array()) {
        Json chain = *steps;
        auto validation = _validateAction(action);
        const bool valid = co_await validation;
        if (!guard || !valid)
            co_return;
        auto run = _runActionChain(std::move(chain), navigator, closeCurrentModal);
        co_await run;
        co_return;
    }

    auto validation = _validateAction(action);
    const bool valid = co_await validation;
    if (!guard || !valid)
        co_return;

    const std::string named = name.value_or(std::string());
    if (named == "close") {
        _popNavigatorIfMounted(navigator);
    } else if (named == "setFields") {
        auto write = _setFields(action);
        co_await write;
        if (guard)
            closing();
    } else if (named == "sendRequest") {
        auto send = _sendRequest(action);
        co_await send;
        if (guard)
            closing();
    } else if (named.starts_with("collection.")) {
        auto collection = ports.runCollectionAction(action);
        co_await collection;
        if (guard)
            state._scheduleLocalRefresh();
    } else if (named == "debug.log") {
        auto log = _appendDebugLog(action);
        co_await log;
    } else if (named == "ui.ownership.inspect") {
        auto inspect = _inspectOwnership(action);
        co_await inspect;
    } else if (named == "showMessage") {
        auto dialog = ports.showMessage(action);
        co_await dialog;
        if (guard)
            closing();
    } else if (named == "setPluginData") {
        auto write = _setPluginData(action);
        co_await write;
        if (guard)
            closing();
    } else if (named == "editPluginData") {
        auto editor = ports.editPluginDataDialog(action);
        co_await editor;
        if (!guard)
            co_return;
        state._rebuildRuntimeUi();
        closing();
    } else if (isOneOf(named, {"pluginBus.output", "pluginBus.publish", "pluginBus.setVariable",
                               "pluginBus.clearTrace", "bus.output", "bus.publish",
                               "bus.setVariable", "bus.clearTrace"})) {
        auto bus = state.pluginManager.handlePluginBusAction(action);
        co_await bus;
        if (!guard)
            co_return;
        state.appState.notifyListeners();
        state._rebuildRuntimeUi();
        closing();
    } else if (named == "ui.setValue" || named == "ui.setText") {
        auto set = _setTargetValue(action, named == "ui.setValue");
        co_await set;
    } else if (named == "triggerCoreTarget") {
        auto trigger = _triggerCoreTarget(action);
        co_await trigger;
        if (guard)
            closing();
    } else {
        // The command, else the name: an empty command runs nothing, whatever the name says.
        const std::string id = command ? *command : named;
        if (id.empty())
            co_return;
        auto run = _runCommand(action, id);
        co_await run;
        if (guard)
            closing();
    }
}

QCoro::Task<> NodeActionRunner::_runActionChain(Json steps, ActionNavigatorPtr navigator,
                                                bool closeCurrentModal)
{
    if (!steps.is_array())
        co_return;
    QPointer<NodeActionRunner> guard(this);
    const std::size_t count = steps.size();
    for (std::size_t index = 0; index < count; ++index) {
        if (!steps[index].is_object())
            continue;
        NodeActionRun options{navigator, closeCurrentModal && index + 1 == count};
        auto run = _runAction(steps[index], std::move(options));
        co_await run;
        if (!guard)
            co_return;
    }
}

QCoro::Task<bool> NodeActionRunner::_validateAction(Json action)
{
    const std::vector<std::string> messages = _actionValidationMessages(
        action, [this](const std::string &path) { return state._readBind(path); });
    if (messages.empty())
        co_return true;
    std::string text;
    for (const std::string &message : messages)
        text += (text.empty() ? "" : "\n") + message;
    auto dialog = ports.showMessage(Json{{"title", "Validation failed"}, {"message", text}});
    co_await dialog;
    co_return false;
}

void NodeActionRunner::_popNavigatorIfMounted(const ActionNavigatorPtr &navigator)
{
    if (navigator && navigator->mounted() && navigator->canPop())
        navigator->pop();
}

QCoro::Task<> NodeActionRunner::_runBeforeValidation(BeforeValidation operation, Json action)
{
    PluginDeviceServices &devices = interpreter.deviceServices();
    switch (operation) {
    case DeviceOperation::TranscribeAudio:
        co_await devices._transcribePluginAudioAction(std::move(action));
        break;
    case DeviceOperation::StartNativeVoice:
        co_await devices._startNativeVoiceRecordingAction(std::move(action));
        break;
    case DeviceOperation::StopNativeVoice:
        co_await devices._stopNativeVoiceRecordingAction(std::move(action));
        break;
    case DeviceOperation::RequestMicrophone:
        co_await devices._requestMicrophonePermissionAction(std::move(action));
        break;
    case DeviceOperation::RequestCamera:
        co_await devices._requestCameraPermissionAction(std::move(action));
        break;
    case DeviceOperation::StartAudioRecording:
        co_await devices._startAudioRecordingAction(std::move(action));
        break;
    case DeviceOperation::StopAudioRecording:
        co_await devices._stopAudioRecordingAction(std::move(action));
        break;
    case DeviceOperation::Bluetooth:
        co_await devices._runBluetoothAction(std::move(action));
        break;
    case DeviceOperation::Platform:
        co_await devices._runPlatformAction(std::move(action));
        break;
    case DeviceOperation::ScanDirectory: {
        auto scan = _scanDirectoryFromPicker();
        co_await scan;
        break;
    }
    }
}

QCoro::Task<> NodeActionRunner::_scanPluginDirectoryWithPicker()
{
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No directory picker is available");
    std::string title(kDirectoryPickerTitle);
    auto pick = picker->pickDirectory(std::move(title));
    const std::optional<std::string> path = co_await pick;
    QPointer<NodeActionRunner> guard(this);
    if (!guard || !path || trimmedText(*path).empty())
        co_return;
    const std::string directory = trimmedText(*path);
    state.appState.setPluginData("pluginDirectoryScan",
                                 Json{{"directory", directory},
                                      {"files", Json::array()},
                                      {"plugins", Json::array()},
                                      {"scannedPlugins", Json::array()},
                                      {"items", Json::array()},
                                      {"autoScannedAt", nullptr},
                                      {"clearedAt", nowIsoLocal()}});
    auto scan = state.pluginManager.runCommand("core.plugin.scanDirectory",
                                               Json{{"directoryPath", directory}});
    Json result = co_await scan;
    if (!guard)
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
    if (guard)
        state._scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::_scanDirectoryFromPicker()
{
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No directory picker is available");
    QPointer<NodeActionRunner> guard(this);
    std::string title(kDirectoryPickerTitle);
    auto pick = picker->pickDirectory(std::move(title));
    const std::optional<std::string> path = co_await pick;
    if (!guard || !path || trimmedText(*path).empty())
        co_return;
    auto scan = state.pluginManager.runCommand("core.plugin.scanDirectory",
                                               Json{{"directoryPath", trimmedText(*path)}});
    Json result = co_await scan;
    if (!guard)
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
    if (guard)
        state._scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::_setFields(const Json &action)
{
    if (const Json *fields = findMember(action, "fields"); fields && fields->is_object()) {
        MainActionInterpreter::_writeFields(state, *fields);
        state.appState.startSave();
        state.appState.notifyListeners();
    }
    state._scheduleLocalRefresh();
    co_return;
}

QCoro::Task<> NodeActionRunner::_sendRequest(const Json &action)
{
    const std::optional<std::string> afterSend =
        MainActionInterpreter::_actionPayloadAfterSendCommand(action);
    if (!afterSend) {
        context._syncPluginManagerStateFromRenderer();
        state.pluginManager.startActiveRequestSend();
        state._scheduleLocalRefresh();
        co_return;
    }
    QPointer<NodeActionRunner> guard(this);
    auto send = state.pluginManager.runCommand("core.request.send",
                                               MainActionInterpreter::_actionCommandContext(action));
    Json result = co_await send;
    if (!guard)
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
    if (guard)
        state._scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::_appendDebugLog(const Json &action)
{
    _appendPluginDebugLog(state, _pluginDebugLogLine(action));
    state._scheduleLocalRefresh();
    co_return;
}

QCoro::Task<> NodeActionRunner::_inspectOwnership(const Json &action)
{
    const std::string key = textOr(action, "resultKey", "uiOwnershipRegistry");
    const Json layout = ports.rendererLayout ? ports.rendererLayout() : Json::object();
    AppState &appState = state.appState;
    _storeUiOwnershipReport(appState, layout, key);
    QPointer<NodeActionRunner> guard(this);
    auto save = appState.save();
    co_await save;
    if (!guard)
        co_return;
    appState.notifyListeners();
    state._rebuildRuntimeUi();
}

QCoro::Task<> NodeActionRunner::_setPluginData(const Json &action)
{
    const std::string key = optionalText(action, "key").value_or(std::string());
    if (key.empty())
        throw Failure("setPluginData requires a key");
    const Json *value = findMember(action, "value");
    if (!value)
        value = findMember(action, "data");
    AppState &appState = state.appState;
    appState.setPluginData(key, value ? *value : Json());
    QPointer<NodeActionRunner> guard(this);
    auto save = appState.save();
    co_await save;
    if (!guard)
        co_return;
    appState.notifyListeners();
    state._rebuildRuntimeUi();
}

QCoro::Task<> NodeActionRunner::_setTargetValue(const Json &action, bool writeBind)
{
    const std::string targetId = trimmedText(optionalText(action, "targetId").value_or(""));
    if (targetId.empty())
        co_return;
    const std::string value = optionalText(action, "value").value_or(std::string());
    if (TextModel *model = state.textModels().find(targetId)) {
        const QString text = QString::fromStdString(value);
        if (model->text() != text)
            model->setText(text);
    }
    // A copy: a bind write may move plugin data, where the registry's records live.
    const Json *found = RuntimeRendererState::_uiTargetRegistry().find(targetId);
    const Json record = found && found->is_object() ? *found : Json();
    std::string bind;
    if (const Json *recordBind = findMember(record, "bind"); recordBind && !recordBind->is_null()) {
        bind = trimmedText(valueText(*recordBind));
    } else {
        const auto &binds = _sharedControllerBinds();
        if (const auto entry = binds.find(targetId); entry != binds.end())
            bind = entry->second;
    }
    if (writeBind) {
        if (!bind.empty()) {
            state._writeBind(bind, value);
        } else {
            for (const auto &[id, path] : {std::pair{"bodyEditor", "activeRequest.body"},
                                           std::pair{"urlInput", "activeRequest.url"},
                                           std::pair{"requestNameInput", "activeRequest.name"},
                                           std::pair{"methodDropdown", "activeRequest.method"}}) {
                if (targetId == id)
                    state._writeBind(path, value);
            }
        }
    }
    interpreter._clearRuntimeNodeOverrides(targetId);
    interpreter._clearBlockingRuntimeMutations(targetId);
    state._setRuntimeNodeOverrides(targetId, Json{{"value", value}, {"text", value}});
    state._recordWorkflowStep(writeBind ? "setValue" : "setText", Json{{"targetId", targetId},
                                                                         {"node", record},
                                                                         {"bind", bind},
                                                                         {"value", value},
                                                                         {"notify", true}});
    QPointer<NodeActionRunner> guard(this);
    auto save = state.appState.save();
    co_await save;
    if (!guard)
        co_return;
    state.appState.notifyListeners();
    state._scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::_triggerCoreTarget(const Json &action)
{
    const std::string targetId = trimmedText(optionalText(action, "targetId").value_or(""));
    if (targetId.empty())
        throw Failure("triggerCoreTarget action requires a targetId");
    auto trigger = ports.triggerCoreUiTarget(targetId);
    const bool handled = co_await trigger;
    if (!handled)
        throw Failure("Core target could not be triggered: " + targetId);
}

QCoro::Task<> NodeActionRunner::_runCommand(const Json &action, const std::string &id)
{
    Json extra = Json::object();
    if (const Json *payload = findMember(action, "payload"))
        extra["payload"] = *payload;
    extra["action"] = action;
    extra["uiState"] = context._uiStateFromControllers();
    QPointer<NodeActionRunner> guard(this);
    auto run = state.pluginManager.runCommand(id, std::move(extra));
    Json result = co_await run;
    // A renderer disposed meanwhile (a plugin modal that closed) applies nothing more.
    if (!guard || state.isDisposed())
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
    if (guard)
        state._scheduleLocalRefresh();
}

} // namespace ostrevan

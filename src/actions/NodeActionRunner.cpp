#include "actions/NodeActionRunner.h"

#include "actions/ActionRuntimePorts.h"
#include "actions/ActionTable.h"
#include "actions/ActionValidation.h"
#include "actions/MainActionInterpreter.h"
#include "actions/PluginCommandContext.h"
#include "actions/PluginDebugLog.h"
#include "common/Clock.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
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
#include <functional>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrevan {
namespace {

constexpr std::string_view kDirectoryPickerTitle = "Select plugins directory";

} // namespace

namespace {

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

QCoro::Task<> NodeActionRunner::runAction(Json action, NodeActionRun options)
{
    if (*running >= nestingLimit)
        throw Failure("Node actions are nested deeper than " + std::to_string(nestingLimit) +
                      " levels");
    RunCount count(running);
    auto run = runActionNow(std::move(action), std::move(options));
    co_await run;
}

QCoro::Task<> NodeActionRunner::runActionNow(Json action, NodeActionRun options)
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
    const std::optional<std::string> name = actionNameFor(ActionReader::NodeRunner, action);
    const std::optional<std::string> command = presentText(action, "command");
    const Json *closeValue = findMember(action, "close");
    const bool closeFlag = !(closeValue && closeValue->is_boolean() && !closeValue->get<bool>());
    const bool closeCurrentModal = options.closeCurrentModal;
    auto closing = [&] {
        if (closeCurrentModal && closeFlag && !state.isDisposed())
            popNavigatorIfMounted(navigator);
    };

    Json native;
    if (presentText(action, "type") == "native")
        native = action;
    else if (rawName && rawName->is_object())
        native = *rawName;
    if (native.is_object() && presentText(native, "name") == "scanPluginDirectory") {
        auto scan = scanPluginDirectoryWithPicker();
        co_await scan;
        co_return;
    }

    // Device operations and the directory picker run before validation, found by the name or
    // the command; when both name one, the row earlier in the table wins.
    const auto beforeValidation = [](const std::optional<std::string> &text) -> const ActionRow * {
        const ActionRow *row = text ? findAction(ActionReader::NodeRunner, *text) : nullptr;
        return row && (isDeviceEffect(row->effect) ||
                       row->effect == ActionEffect::ScanDirectoryPicker)
                   ? row
                   : nullptr;
    };
    const ActionRow *byName = beforeValidation(name);
    const ActionRow *byCommand = beforeValidation(command);
    if (const ActionRow *early = !byName      ? byCommand
                                 : !byCommand ? byName
                                              : std::min(byName, byCommand, std::less<>())) {
        if (early->effect == ActionEffect::ScanDirectoryPicker) {
            auto scan = scanDirectoryFromPicker();
            co_await scan;
        } else {
            auto operation = interpreter.runDeviceAction(early->effect, std::move(action));
            co_await operation;
        }
        co_return;
    }

    if (const Json *steps = findMember(action, "actions"); steps && steps->is_array()) {
        Json chain = *steps;
        auto validation = validateAction(action);
        const bool valid = co_await validation;
        if (!guard || !valid)
            co_return;
        auto run = runActionChain(std::move(chain), navigator, closeCurrentModal);
        co_await run;
        co_return;
    }

    auto validation = validateAction(action);
    const bool valid = co_await validation;
    if (!guard || !valid)
        co_return;

    const std::string named = name.value_or(std::string());
    const ActionRow *row = findAction(ActionReader::NodeRunner, named);
    switch (row ? row->effect : ActionEffect::RunCommand) {
    case ActionEffect::Close:
        popNavigatorIfMounted(navigator);
        break;
    case ActionEffect::SetFields: {
        auto write = setFields(action);
        co_await write;
        if (guard)
            closing();
        break;
    }
    case ActionEffect::SendRequest: {
        auto send = sendRequest(action);
        co_await send;
        if (guard)
            closing();
        break;
    }
    case ActionEffect::Collection: {
        auto collection = ports.runCollectionAction(action);
        co_await collection;
        if (guard)
            state.scheduleLocalRefresh();
        break;
    }
    case ActionEffect::DebugLog: {
        auto log = appendDebugLog(action);
        co_await log;
        break;
    }
    case ActionEffect::OwnershipInspect: {
        auto inspect = interpreter.inspectOwnership(action);
        co_await inspect;
        break;
    }
    case ActionEffect::ShowMessage: {
        auto dialog = ports.showMessage(action);
        co_await dialog;
        if (guard)
            closing();
        break;
    }
    case ActionEffect::SetPluginData: {
        auto write = setPluginData(action);
        co_await write;
        if (guard)
            closing();
        break;
    }
    case ActionEffect::EditPluginData: {
        auto editor = ports.editPluginDataDialog(action);
        co_await editor;
        if (!guard)
            co_return;
        state.rebuildRuntimeUi();
        closing();
        break;
    }
    case ActionEffect::PluginBus: {
        auto bus = state.pluginManager.handlePluginBusAction(action);
        co_await bus;
        if (!guard)
            co_return;
        state.appState.notifyListeners();
        state.rebuildRuntimeUi();
        closing();
        break;
    }
    case ActionEffect::UiSetTextOrValue: {
        auto set = setTargetValue(action, named == "ui.setValue");
        co_await set;
        break;
    }
    case ActionEffect::TriggerCoreTarget: {
        auto trigger = triggerCoreTarget(action);
        co_await trigger;
        if (guard)
            closing();
        break;
    }
    default: {
        // The command, else the name: an empty command runs nothing, whatever the name says.
        const std::string id = command ? *command : named;
        if (id.empty())
            co_return;
        auto run = runCommand(action, id);
        co_await run;
        if (guard)
            closing();
        break;
    }
    }
}

QCoro::Task<> NodeActionRunner::runActionChain(Json steps, ActionNavigatorPtr navigator,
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
        auto run = runAction(steps[index], std::move(options));
        co_await run;
        if (!guard)
            co_return;
    }
}

QCoro::Task<bool> NodeActionRunner::validateAction(Json action)
{
    const std::vector<std::string> messages = actionValidationMessages(
        action, [this](const std::string &path) { return state.readBind(path); });
    if (messages.empty())
        co_return true;
    std::string text;
    for (const std::string &message : messages)
        text += (text.empty() ? "" : "\n") + message;
    auto dialog = ports.showMessage(Json{{"title", "Validation failed"}, {"message", text}});
    co_await dialog;
    co_return false;
}

void NodeActionRunner::popNavigatorIfMounted(const ActionNavigatorPtr &navigator)
{
    if (navigator && navigator->mounted() && navigator->canPop())
        navigator->pop();
}

QCoro::Task<> NodeActionRunner::scanPluginDirectoryWithPicker()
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
        state.scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::scanDirectoryFromPicker()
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
        state.scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::setFields(const Json &action)
{
    if (const Json *fields = findMember(action, "fields"); fields && fields->is_object()) {
        MainActionInterpreter::writeFields(state, *fields);
        state.appState.startSave();
        state.appState.notifyListeners();
    }
    state.scheduleLocalRefresh();
    co_return;
}

QCoro::Task<> NodeActionRunner::sendRequest(const Json &action)
{
    const std::optional<std::string> afterSend =
        MainActionInterpreter::actionPayloadAfterSendCommand(action);
    if (!afterSend) {
        context.syncPluginManagerStateFromRenderer();
        state.pluginManager.startActiveRequestSend();
        state.scheduleLocalRefresh();
        co_return;
    }
    QPointer<NodeActionRunner> guard(this);
    auto send = state.pluginManager.runCommand("core.request.send",
                                               MainActionInterpreter::actionCommandContext(action));
    Json result = co_await send;
    if (!guard)
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
    if (guard)
        state.scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::appendDebugLog(const Json &action)
{
    appendPluginDebugLog(state, pluginDebugLogLine(action));
    state.scheduleLocalRefresh();
    co_return;
}

QCoro::Task<> NodeActionRunner::setPluginData(const Json &action)
{
    const std::string key = presentText(action, "key").value_or(std::string());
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
    state.rebuildRuntimeUi();
}

QCoro::Task<> NodeActionRunner::setTargetValue(const Json &action, bool writeBind)
{
    const std::string targetId = trimmedText(presentText(action, "targetId").value_or(""));
    if (targetId.empty())
        co_return;
    const std::string value = presentText(action, "value").value_or(std::string());
    if (TextModel *model = state.textModels().find(targetId)) {
        const QString text = QString::fromStdString(value);
        if (model->text() != text)
            model->setText(text);
    }
    // A copy: a bind write may move plugin data, where the registry's records live.
    const UiTargetRegistry &registry = RuntimeRendererState::uiTargetRegistry();
    const Json *found = registry.find(targetId);
    const Json record = found && found->is_object() ? registry.whole(*found) : Json();
    std::string bind;
    if (const Json *recordBind = findMember(record, "bind"); recordBind && !recordBind->is_null()) {
        bind = trimmedText(valueText(*recordBind));
    } else {
        const auto &binds = sharedControllerBinds();
        if (const auto entry = binds.find(targetId); entry != binds.end())
            bind = entry->second;
    }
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
    interpreter.clearRuntimeNodeOverrides(targetId);
    interpreter.clearBlockingRuntimeMutations(targetId);
    state.setRuntimeNodeOverrides(targetId, Json{{"value", value}, {"text", value}});
    state.recordWorkflowStep(writeBind ? "setValue" : "setText", Json{{"targetId", targetId},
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
    state.scheduleLocalRefresh();
}

QCoro::Task<> NodeActionRunner::triggerCoreTarget(const Json &action)
{
    const std::string targetId = trimmedText(presentText(action, "targetId").value_or(""));
    if (targetId.empty())
        throw Failure("triggerCoreTarget action requires a targetId");
    auto trigger = ports.triggerCoreUiTarget(targetId);
    const bool handled = co_await trigger;
    if (!handled)
        throw Failure("Core target could not be triggered: " + targetId);
}

QCoro::Task<> NodeActionRunner::runCommand(const Json &action, const std::string &id)
{
    Json extra = Json::object();
    if (const Json *payload = findMember(action, "payload"))
        extra["payload"] = *payload;
    extra["action"] = action;
    extra["uiState"] = context.uiStateFromControllers();
    QPointer<NodeActionRunner> guard(this);
    auto run = state.pluginManager.runCommand(id, std::move(extra));
    Json result = co_await run;
    // A renderer disposed meanwhile (a plugin modal that closed) applies nothing more.
    if (!guard || state.isDisposed())
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
    if (guard)
        state.scheduleLocalRefresh();
}

} // namespace ostrevan

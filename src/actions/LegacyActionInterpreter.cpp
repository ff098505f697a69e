#include "actions/LegacyActionInterpreter.h"

#include "actions/ActionRuntimePorts.h"
#include "actions/ActionTable.h"
#include "actions/MainActionInterpreter.h"
#include "actions/NodeActionRunner.h"
#include "actions/PluginDebugLog.h"
#include "actions/PluginForms.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "workspace/AppState.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

namespace ostrevan {
namespace {

// The interface changes that the command layer answers with an action of the same name, which
// the main interpreter applies, and the two the node action runner applies itself.
const std::vector<std::string_view> &mainInterfaceActions()
{
    static const std::vector<std::string_view> names = actionNamesOf(
        ActionReader::Main,
        {ActionEffect::UiHide, ActionEffect::UiShow, ActionEffect::UiSetProps,
         ActionEffect::UiClass, ActionEffect::UiAppendOrPrepend, ActionEffect::UiReplaceWith,
         ActionEffect::UiEmpty, ActionEffect::UiResetRuntimeUi, ActionEffect::UiShowAll});
    return names;
}

const std::vector<std::string_view> &runnerInterfaceActions()
{
    static const std::vector<std::string_view> names =
        actionNamesOf(ActionReader::NodeRunner, {ActionEffect::UiSetTextOrValue});
    return names;
}

// The fields the interface changes read from an action's top level.
constexpr std::array<const char *, 4> kInterfaceActionFields = {"targetId", "node", "props",
                                                                "className"};

std::optional<std::string> spelledAs(const std::vector<std::string_view> &names,
                                     const std::string &name)
{
    for (std::string_view listed : names) {
        if (equalsIgnoringAsciiCase(listed, name))
            return std::string(listed);
    }
    return std::nullopt;
}

} // namespace

LegacyActionInterpreter::LegacyActionInterpreter(RuntimeRendererState &state,
                                                 ActionRuntimePorts &ports,
                                                 MainActionInterpreter &interpreter,
                                                 NodeActionRunner &runner, PluginForms &forms)
    : state(state), ports(ports), interpreter(interpreter), runner(runner), forms(forms)
{}

LegacyActionInterpreter::~LegacyActionInterpreter() = default;

std::optional<std::string> LegacyActionInterpreter::mainInterfaceActionName(const std::string &name)
{
    return spelledAs(mainInterfaceActions(), name);
}

QCoro::Task<> LegacyActionInterpreter::handlePluginActionResult(Json result)
{
    if (state.isDisposed() || !result.is_object())
        co_return;
    Json action = ports.normalizePluginModalAction
                      ? ports.normalizePluginModalAction(std::move(result))
                      : std::move(result);
    if (!action.is_object())
        co_return;
    const std::string name = actionNameFor(ActionReader::Legacy, action).value_or(std::string());
    const ActionRow *row = findAction(ActionReader::Legacy, name);
    if (!row)
        co_return;
    QPointer<LegacyActionInterpreter> guard(this);

    switch (row->effect) {
    case ActionEffect::Multi: {
        auto multi = runMulti(action);
        co_await multi;
        break;
    }
    case ActionEffect::Collection: {
        auto collection = ports.runCollectionAction(std::move(action));
        co_await collection;
        break;
    }
    case ActionEffect::DebugLog:
        appendPluginDebugLog(state, pluginDebugLogLine(action));
        break;
    case ActionEffect::OwnershipInspect: {
        auto inspect = interpreter.inspectOwnership(action);
        co_await inspect;
        break;
    }
    case ActionEffect::ShowMessage: {
        auto dialog = ports.showMessage(std::move(action));
        co_await dialog;
        break;
    }
    case ActionEffect::SaveTextFile:
    case ActionEffect::Platform: {
        auto device = interpreter.runDeviceAction(row->effect, std::move(action));
        co_await device;
        break;
    }
    case ActionEffect::ShowModal: {
        auto modal = ports.showPluginModal(std::move(action));
        co_await modal;
        break;
    }
    case ActionEffect::ShowForm: {
        auto form = forms.showPluginForm(std::move(action));
        co_await form;
        break;
    }
    case ActionEffect::EditPluginData: {
        auto editor = ports.editPluginDataDialog(std::move(action));
        co_await editor;
        break;
    }
    case ActionEffect::ScanDirectoryPicker: {
        auto scan = runner.scanPluginDirectoryWithPicker();
        co_await scan;
        break;
    }
    case ActionEffect::SetPluginData: {
        auto write = setPluginData(action);
        co_await write;
        break;
    }
    case ActionEffect::StartWorkflowRecording:
        ports.startWorkflowRecording();
        state.scheduleLocalRefresh();
        break;
    case ActionEffect::StopWorkflowRecording: {
        auto stop = ports.stopWorkflowRecordingAndShowPrompt();
        co_await stop;
        if (guard)
            state.scheduleLocalRefresh();
        break;
    }
    case ActionEffect::PluginBus: {
        auto bus = busAction(action);
        co_await bus;
        break;
    }
    case ActionEffect::UiOther: {
        auto change = uiAction(std::move(action), name);
        co_await change;
        break;
    }
    case ActionEffect::SetFields: {
        auto write = setFields(action);
        co_await write;
        break;
    }
    default:
        break;
    }
}

QCoro::Task<> LegacyActionInterpreter::runMulti(const Json &action)
{
    const Json *steps = findMember(action, "actions");
    if (!steps || steps->is_null())
        steps = findMember(action, "steps");
    if (!steps || !steps->is_array())
        co_return;
    const Json list = *steps;
    QPointer<LegacyActionInterpreter> guard(this);
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        Json step = element;
        if (const Json *named = findMember(step, "__action"); named && !findMember(step, "action"))
            step["action"] = *named;
        auto run = runMultiStep(std::move(step));
        co_await run;
        if (!guard)
            co_return;
    }
}

QCoro::Task<> LegacyActionInterpreter::runMultiStep(Json step)
{
    // The name as the node action runner reads it.
    const Json *named = findMember(step, "action");
    if (!named || named->is_null())
        named = findMember(step, "__action");
    const std::optional<std::string> interfaceAction =
        named && named->is_string() ? mainInterfaceActionName(named->get<std::string>())
                                    : std::nullopt;
    const bool ownFields =
        std::any_of(kInterfaceActionFields.begin(), kInterfaceActionFields.end(),
                    [&step](const char *key) {
                        const Json *value = findMember(step, key);
                        return value && !value->is_null();
                    });
    if (!interfaceAction || !ownFields) {
        auto run = runner.runAction(std::move(step));
        co_await run;
        co_return;
    }
    // Run as a command, such a step would come back with the fields of its payload only (the
    // steps a recorded workflow replays carry theirs at the top level) and change nothing.
    QPointer<LegacyActionInterpreter> guard(this);
    auto validation = runner.validateAction(step);
    const bool valid = co_await validation;
    if (!guard || !valid)
        co_return;
    Json applied = step;
    if (const Json *payload = findMember(step, "payload"); payload && payload->is_object()) {
        for (const auto &[key, value] : payload->items()) {
            if (!findMember(applied, key))
                applied[key] = value;
        }
    }
    applied.erase("action");
    applied["__action"] = *interfaceAction;
    auto apply = interpreter.handlePluginActionResultAny(std::move(applied));
    co_await apply;
}

QCoro::Task<> LegacyActionInterpreter::uiAction(Json action, const std::string &name)
{
    if (const std::optional<std::string> listed = mainInterfaceActionName(name)) {
        // Spelled as listed, so a name in other letter case is applied once and never handed back
        // to the command layer, which would answer it with itself again.
        action["__action"] = *listed;
        auto apply = interpreter.handlePluginActionResultAny(std::move(action));
        co_await apply;
        co_return;
    }
    if (const std::optional<std::string> own = spelledAs(runnerInterfaceActions(), name)) {
        action["action"] = *own;
        action["__action"] = *own;
    }
    auto run = runner.runAction(std::move(action));
    co_await run;
}

QCoro::Task<> LegacyActionInterpreter::setPluginData(const Json &action)
{
    const std::string key = presentText(action, "key").value_or(std::string());
    if (trimmedText(key).empty())
        co_return;
    const Json *value = findMember(action, "value");
    auto commit = interpreter.commitRuntimePluginData(key, value ? *value : Json());
    co_await commit;
}

QCoro::Task<> LegacyActionInterpreter::setFields(const Json &action)
{
    const Json *fields = findMember(action, "fields");
    Json write{{"action", "setFields"}, {"fields", fields ? *fields : Json()}};
    QPointer<LegacyActionInterpreter> guard(this);
    auto run = runner.runAction(std::move(write));
    co_await run;
    // Only the booleans: a text "true" does not send.
    if (!guard || !(isTrueMember(action, "send") || isTrueMember(action, "sendAfterSetFields")))
        co_return;
    auto send = state.pluginManager.runCommand("core.request.send");
    Json result = co_await send;
    if (!guard)
        co_return;
    auto apply = handlePluginActionResult(std::move(result));
    co_await apply;
}

QCoro::Task<> LegacyActionInterpreter::busAction(const Json &action)
{
    QPointer<LegacyActionInterpreter> guard(this);
    auto bus = state.pluginManager.handlePluginBusAction(action);
    co_await bus;
    if (!guard)
        co_return;
    state.appState.notifyListeners();
    state.rebuildRuntimeUi();
}

} // namespace ostrevan

#include "actions/LegacyActionInterpreter.h"

#include "actions/ActionRuntimePorts.h"
#include "actions/MainActionInterpreter.h"
#include "actions/NodeActionRunner.h"
#include "actions/PluginDebugLog.h"
#include "actions/PluginDeviceServices.h"
#include "actions/PluginForms.h"
#include "actions/UiOwnership.h"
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
// the main interpreter applies.
constexpr std::array<std::string_view, 15> kMainInterfaceActions = {
    "ui.remove",         "ui.hide",
    "ui.show",           "ui.setProps",
    "ui.addClass",       "ui.removeClass",
    "ui.append",         "ui.prepend",
    "ui.replaceWith",    "ui.empty",
    "ui.resetRuntimeUi", "ui.resetRuntimeMutations",
    "ui.clearRuntimeUi", "ui.showAll",
    "ui.resetHidden",
};

// The two the node action runner applies itself.
constexpr std::array<std::string_view, 2> kRunnerInterfaceActions = {"ui.setText", "ui.setValue"};

// The fields the interface changes read from an action's top level.
constexpr std::array<const char *, 4> kInterfaceActionFields = {"targetId", "node", "props",
                                                                "className"};

bool isOneOf(const std::string &name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A member's text; none when it is absent or null.
std::optional<std::string> presentText(const Json &action, std::string_view key)
{
    const Json *value = findMember(action, key);
    if (!value || value->is_null())
        return std::nullopt;
    return valueText(*value);
}

bool isTrue(const Json &action, std::string_view key)
{
    const Json *value = findMember(action, key);
    return value && value->is_boolean() && value->get<bool>();
}

template<std::size_t N>
std::optional<std::string> spelledAs(const std::array<std::string_view, N> &names,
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

std::optional<std::string> LegacyActionInterpreter::_mainInterfaceActionName(const std::string &name)
{
    return spelledAs(kMainInterfaceActions, name);
}

QCoro::Task<> LegacyActionInterpreter::_handlePluginActionResult(Json result)
{
    if (state.isDisposed() || !result.is_object())
        co_return;
    Json action = ports.normalizePluginModalAction
                      ? ports.normalizePluginModalAction(std::move(result))
                      : std::move(result);
    if (!action.is_object())
        co_return;
    std::optional<std::string> found = presentText(action, "__action");
    if (!found)
        found = presentText(action, "action");
    const std::string name = found.value_or(std::string());
    QPointer<LegacyActionInterpreter> guard(this);

    if (isOneOf(name, {"action.multi", "multi"})) {
        auto multi = _runMulti(action);
        co_await multi;
    } else if (name.starts_with("collection.")) {
        auto collection = ports.runCollectionAction(std::move(action));
        co_await collection;
    } else if (name == "debug.log") {
        _appendPluginDebugLog(state, _pluginDebugLogLine(action));
    } else if (name == "ui.ownership.inspect") {
        auto inspect = _inspectOwnership(action);
        co_await inspect;
    } else if (name == "showMessage") {
        auto dialog = ports.showMessage(std::move(action));
        co_await dialog;
    } else if (isOneOf(name, {"saveTextFile", "exportTextFile", "downloadTextFile"})) {
        auto save = interpreter.deviceServices()._saveTextFileFromPluginAction(std::move(action));
        co_await save;
    } else if (name == "showModal") {
        auto modal = ports.showPluginModal(std::move(action));
        co_await modal;
    } else if (name == "showForm") {
        auto form = forms._showPluginForm(std::move(action));
        co_await form;
    } else if (name == "editPluginData") {
        auto editor = ports.editPluginDataDialog(std::move(action));
        co_await editor;
    } else if (name == "scanDirectoryPicker") {
        auto scan = runner._scanPluginDirectoryWithPicker();
        co_await scan;
    } else if (name == "setPluginData") {
        auto write = _setPluginData(action);
        co_await write;
    } else if (isOneOf(name, {"workflow.startRecording", "workflow.createRecording"})) {
        ports.startWorkflowRecording();
        state._scheduleLocalRefresh();
    } else if (name == "workflow.stopRecording") {
        auto stop = ports.stopWorkflowRecordingAndShowPrompt();
        co_await stop;
        if (guard)
            state._scheduleLocalRefresh();
    } else if (isOneOf(name, {"pluginBus.output", "pluginBus.publish", "pluginBus.setVariable",
                              "pluginBus.clearTrace", "bus.output", "bus.publish",
                              "bus.setVariable", "bus.clearTrace"})) {
        auto bus = _busAction(action);
        co_await bus;
    } else if (isOneOf(name, {"platform", "platform.run", "system", "system.run", "device.run",
                              "network.run", "clipboard.run", "secureStorage.run"})) {
        auto platform = interpreter.deviceServices()._runPlatformAction(std::move(action));
        co_await platform;
    } else if (name.starts_with("ui.")) {
        auto change = _uiAction(std::move(action), name);
        co_await change;
    } else if (name == "setFields") {
        auto write = _setFields(action);
        co_await write;
    }
}

QCoro::Task<> LegacyActionInterpreter::_runMulti(const Json &action)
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
        auto run = _runMultiStep(std::move(step));
        co_await run;
        if (!guard)
            co_return;
    }
}

QCoro::Task<> LegacyActionInterpreter::_runMultiStep(Json step)
{
    // The name as the node action runner reads it.
    const Json *named = findMember(step, "action");
    if (!named || named->is_null())
        named = findMember(step, "__action");
    const std::optional<std::string> interfaceAction =
        named && named->is_string() ? _mainInterfaceActionName(named->get<std::string>())
                                    : std::nullopt;
    const bool ownFields =
        std::any_of(kInterfaceActionFields.begin(), kInterfaceActionFields.end(),
                    [&step](const char *key) {
                        const Json *value = findMember(step, key);
                        return value && !value->is_null();
                    });
    if (!interfaceAction || !ownFields) {
        auto run = runner._runAction(std::move(step));
        co_await run;
        co_return;
    }
    // Run as a command, such a step would come back with the fields of its payload only (the
    // steps a recorded workflow replays carry theirs at the top level) and change nothing.
    QPointer<LegacyActionInterpreter> guard(this);
    auto validation = runner._validateAction(step);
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
    auto apply = interpreter._handlePluginActionResultAny(std::move(applied));
    co_await apply;
}

QCoro::Task<> LegacyActionInterpreter::_uiAction(Json action, const std::string &name)
{
    if (const std::optional<std::string> listed = _mainInterfaceActionName(name)) {
        // Spelled as listed, so a name in other letter case is applied once and never handed back
        // to the command layer, which would answer it with itself again.
        action["__action"] = *listed;
        auto apply = interpreter._handlePluginActionResultAny(std::move(action));
        co_await apply;
        co_return;
    }
    if (const std::optional<std::string> own = spelledAs(kRunnerInterfaceActions, name)) {
        action["action"] = *own;
        action["__action"] = *own;
    }
    auto run = runner._runAction(std::move(action));
    co_await run;
}

QCoro::Task<> LegacyActionInterpreter::_setPluginData(const Json &action)
{
    const std::string key = presentText(action, "key").value_or(std::string());
    if (trimmedText(key).empty())
        co_return;
    const Json *value = findMember(action, "value");
    auto commit = interpreter._commitRuntimePluginData(key, value ? *value : Json());
    co_await commit;
}

QCoro::Task<> LegacyActionInterpreter::_setFields(const Json &action)
{
    const Json *fields = findMember(action, "fields");
    Json write{{"action", "setFields"}, {"fields", fields ? *fields : Json()}};
    QPointer<LegacyActionInterpreter> guard(this);
    auto run = runner._runAction(std::move(write));
    co_await run;
    // Only the booleans: a text "true" does not send.
    if (!guard || !(isTrue(action, "send") || isTrue(action, "sendAfterSetFields")))
        co_return;
    auto send = state.pluginManager.runCommand("core.request.send");
    Json result = co_await send;
    if (!guard)
        co_return;
    auto apply = _handlePluginActionResult(std::move(result));
    co_await apply;
}

QCoro::Task<> LegacyActionInterpreter::_inspectOwnership(const Json &action)
{
    const std::string key = presentText(action, "resultKey").value_or("uiOwnershipRegistry");
    const Json layout = ports.rendererLayout ? ports.rendererLayout() : Json::object();
    AppState &appState = state.appState;
    _storeUiOwnershipReport(appState, layout, key);
    QPointer<LegacyActionInterpreter> guard(this);
    auto save = appState.save();
    co_await save;
    if (!guard)
        co_return;
    appState.notifyListeners();
    state._rebuildRuntimeUi();
}

QCoro::Task<> LegacyActionInterpreter::_busAction(const Json &action)
{
    QPointer<LegacyActionInterpreter> guard(this);
    auto bus = state.pluginManager.handlePluginBusAction(action);
    co_await bus;
    if (!guard)
        co_return;
    state.appState.notifyListeners();
    state._rebuildRuntimeUi();
}

} // namespace ostrevan

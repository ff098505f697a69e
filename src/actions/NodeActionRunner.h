#pragma once

#include "common/Json.h"
#include "runtime/RendererActions.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <string>

namespace ostrevan {

class MainActionInterpreter;
class PluginCommandContext;
class RuntimeRendererState;
struct ActionRuntimePorts;

// Carries out the `action` maps that nodes declare: button presses, dropdown choices, web-view
// page messages, triggered targets, JSON modal buttons and request tab buttons. The name comes
// from `action`, else `__action`; the device names are matched against the name or the
// `command` and run before any validation; everything else checks the action's `validate`
// rules first ("Validation failed" lists what did not pass, and the action does nothing), then
// runs an `actions` chain or the named effect, and names it does not know run as plugin
// commands at once, outside the command queue.
//
// Nothing is caught here: a failure ends the run, keeps what was done before it, and reaches
// the caller. Runs nest (a command's result can run further node actions); a run that would be
// nested deeper than the limit fails instead, so a result that leads back to its own action
// cannot go on for ever.
class NodeActionRunner : public QObject
{
public:
    NodeActionRunner(RuntimeRendererState &state, ActionRuntimePorts &ports,
                     PluginCommandContext &context, MainActionInterpreter &interpreter);
    ~NodeActionRunner() override;

    static constexpr int nestingLimit = 32;

    QCoro::Task<> runAction(Json action, NodeActionRun options = {});
    // Each map step in order (other entries skipped), each awaited; only the last index closes
    // the dialog, and only when the chain may close it.
    QCoro::Task<> runActionChain(Json steps, ActionNavigatorPtr navigator,
                                  bool closeCurrentModal);
    // True when the action may run; false once the user has seen and closed the list of rules
    // that did not pass.
    QCoro::Task<bool> validateAction(Json action);
    // Pops the navigator's top route when it is still shown and has one to pop.
    static void popNavigatorIfMounted(const ActionNavigatorPtr &navigator);

    // The plugin directory scan through the directory picker: the scan entry reset, the scan
    // command run and its result applied. A cancelled picker does nothing.
    QCoro::Task<> scanPluginDirectoryWithPicker();

    // Runs in progress on this runner, nested ones included.
    int runsInProgress() const { return *running; }

private:
    QCoro::Task<> runActionNow(Json action, NodeActionRun options);
    QCoro::Task<> scanDirectoryFromPicker();

    QCoro::Task<> setFields(const Json &action);
    QCoro::Task<> sendRequest(const Json &action);
    QCoro::Task<> appendDebugLog(const Json &action);
    QCoro::Task<> setPluginData(const Json &action);
    QCoro::Task<> setTargetValue(const Json &action, bool writeBind);
    QCoro::Task<> triggerCoreTarget(const Json &action);
    QCoro::Task<> runCommand(const Json &action, const std::string &id);

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    PluginCommandContext &context;
    MainActionInterpreter &interpreter;
    // Shared with the runs, which may outlive the runner when the renderer goes mid-run.
    std::shared_ptr<int> running = std::make_shared<int>(0);
};

} // namespace ostrevan

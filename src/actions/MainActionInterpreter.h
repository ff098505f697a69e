#pragma once

#include "actions/ActionTable.h"
#include "common/Json.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class OpenAiAudioTranscription;
class PluginCommandContext;
class PluginDeviceServices;
class RuntimeRendererState;
struct ActionRuntimePorts;

// Applies the action maps that plugin commands return, in one renderer: plugin data, runtime
// changes of the drawn interface, binds, dialogs, device operations, target presses and further
// commands. The name is read from `__action` only; a name this interpreter does not list goes
// to the older interpreter (a port). Failures are not caught: they end the interpretation and
// reach the caller, and what was applied before them stays applied.
//
// Commands that an action runs (runCommand, the send-button press with an after-send command)
// count towards the same nesting limit as the commands of the plugin host, so a result that
// leads back to its own command ends with an error instead of running forever.
class MainActionInterpreter : public QObject
{
public:
    MainActionInterpreter(RuntimeRendererState &state, ActionRuntimePorts &ports,
                          PluginCommandContext &context);
    ~MainActionInterpreter() override;

    // The device services the device rows reach: the device action bridge on the process's
    // services unless others are installed.
    PluginDeviceServices &deviceServices() { return *devices; }
    void setDeviceServices(std::unique_ptr<PluginDeviceServices> services);

    // A list element by element (each awaited), a map as one action, anything else nothing.
    // `depth` is the command-run depth of the result (0 for a caller's own command).
    QCoro::Task<> handlePluginActionResultAny(Json result, int depth = 0);

    // Plugin data: set (merged one level into a map already there), then the workspace is
    // notified, and a save and an interface rebuild are started.
    QCoro::Task<> commitRuntimePluginData(std::string key, Json value);
    // The same without notification, save or rebuild. A `variableImporter` map replaces the
    // entry whole, and the inputs bound under its draft are dropped so they are made again
    // from the new data.
    void setRuntimePluginData(const std::string &key, Json value);
    // Drops the text model and the bind of every input whose bind path passes `test`.
    void clearRuntimeInputControllers(const std::function<bool(const std::string &)> &test);
    // The first of afterSendCommand, postSendCommand, responseCommand that the action (else its
    // map payload) holds non-null, trimmed; none when that one is blank or there is none.
    static std::optional<std::string> actionPayloadAfterSendCommand(const Json &action);
    // The context of a command that an action runs: a copy of a map payload and the after-send
    // keys the action holds.
    static Json actionCommandContext(const Json &action);
    // Writes `fields` (bind path -> value) in order: "activeRequest.headers" with a map replaces
    // the active request's headers (keys and values as text, null as ""; any other value is
    // ignored), every other path is a bind write of the value's text (null as "").
    static void writeFields(RuntimeRendererState &state, const Json &fields);

    // A device operation of the plugin device services (the device rows and the text-file save),
    // awaited; every reader runs them this way.
    QCoro::Task<> runDeviceAction(ActionEffect effect, Json action);
    // The UI ownership report of the renderer's layout under `resultKey` (default
    // "uiOwnershipRegistry"), saved; then the workspace notifies and the interface is rebuilt.
    QCoro::Task<> inspectOwnership(const Json &action);

    void clearRuntimeMutations(const std::string &targetId);
    void clearBlockingRuntimeMutations(const std::string &targetId);
    void clearRuntimeNodeOverrides(const std::string &targetId);
    void showAllRuntimeHiddenTargets();
    void setRuntimeTargetHidden(const std::string &targetId, bool hidden);

private:
    QCoro::Task<> applyActionMap(Json action, int depth);
    QCoro::Task<> setPluginDataAction(const Json &action);
    QCoro::Task<> setFieldsAction(const Json &action);
    void setTextOrValueAction(const Json &action, const std::string &targetId, bool writeBind);
    void changeClassAction(const Json &action, const std::string &targetId, bool add);
    QCoro::Task<> triggerTargetAction(const Json &action, int depth);
    QCoro::Task<> runCommandAction(const Json &action, int depth);
    // Fails when a command run by a result at `depth` would nest too deeply.
    static void checkNesting(int depth, const std::string &commandId);
    void recordStep(const std::string &kind, Json fields);
    void nodeChangingPreamble(const std::string &targetId);
    void structuralPreamble(const std::string &targetId);

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    PluginCommandContext &context;
    std::unique_ptr<OpenAiAudioTranscription> transcription;
    std::unique_ptr<PluginDeviceServices> devices;
};

} // namespace ostrevan

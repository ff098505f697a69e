#pragma once

#include "common/Json.h"

#include <QCoroTask>
#include <QObject>

#include <optional>
#include <string>

namespace ostrevan {

class MainActionInterpreter;
class NodeActionRunner;
class PluginForms;
class RuntimeRendererState;
struct ActionRuntimePorts;

// The older interpreter of action maps, in one renderer. It applies the results of the commands
// that node actions, forms and directory scans run, and every name the main interpreter does
// not list. The name comes from `__action`, else `action`; only a map is applied, names it does
// not know do nothing, and every dialog it opens is waited for. `multi` steps run as node
// actions; the interface changes that the command layer hands back as results (ui.hide,
// ui.setProps, ...) go to the main interpreter, other ui.* names to the node action runner.
//
// Nothing is caught here: a failure ends the interpretation (and the rest of a multi) and
// reaches the caller. A renderer that is gone applies nothing.
class LegacyActionInterpreter : public QObject
{
public:
    LegacyActionInterpreter(RuntimeRendererState &state, ActionRuntimePorts &ports,
                            MainActionInterpreter &interpreter, NodeActionRunner &runner,
                            PluginForms &forms);
    ~LegacyActionInterpreter() override;

    QCoro::Task<> handlePluginActionResult(Json result);

    // The interface change that the main interpreter applies for a ui.* name, as that
    // interpreter spells it; names that differ from one only in letter case count as that one.
    // None for any other name.
    static std::optional<std::string> mainInterfaceActionName(const std::string &name);

private:
    QCoro::Task<> runMulti(const Json &action);
    QCoro::Task<> runMultiStep(Json step);
    QCoro::Task<> uiAction(Json action, const std::string &name);
    QCoro::Task<> setPluginData(const Json &action);
    QCoro::Task<> setFields(const Json &action);
    QCoro::Task<> busAction(const Json &action);

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    MainActionInterpreter &interpreter;
    NodeActionRunner &runner;
    PluginForms &forms;
};

} // namespace ostrevan

#pragma once

#include "common/Json.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>

namespace ostrevan {

class QueueTimers;
class RuntimeRendererState;
struct ActionRuntimePorts;

// The showForm action of one renderer: the form's dialog over its working state (a PluginForm),
// then, after Save, a short wait, the submit command with the values and the application of
// its result by the older interpreter. The form writes nothing itself; what the values change
// is up to the submit command.
class PluginForms : public QObject
{
public:
    // The wait between the closing of the dialog and the submit command, so that the dialog is
    // gone from the window before the command's result changes it.
    static constexpr std::chrono::milliseconds submitDelay{150};

    PluginForms(RuntimeRendererState &state, ActionRuntimePorts &ports);
    ~PluginForms() override;

    // Where the wait comes from (real timers unless a test installs its own).
    void setTimers(QueueTimers &replacement) { timers = &replacement; }

    // Completes once the form has ended: at once when `fields` is not a list, after Cancel or a
    // dismissal, or after Save once the submit command has run and its result has been applied.
    // Failures of the command and of its result reach the caller; a renderer that goes during
    // the wait or the command applies nothing.
    QCoro::Task<> showPluginForm(Json action);

private:
    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    QueueTimers *timers;
};

} // namespace ostrevan

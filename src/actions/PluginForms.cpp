#include "actions/PluginForms.h"

#include "actions/ActionRuntimePorts.h"
#include "common/QueueTimers.h"
#include "actions/PluginForm.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"

#include <QPointer>

namespace ostrevan {

PluginForms::PluginForms(RuntimeRendererState &state, ActionRuntimePorts &ports)
    : state(state), ports(ports), timers(&QtQueueTimers::shared())
{}

PluginForms::~PluginForms() = default;

QCoro::Task<> PluginForms::showPluginForm(Json action)
{
    std::optional<PluginForm> read = PluginForm::fromAction(action);
    if (!read)
        co_return;
    // Shared with the dialog, which may outlive this frame by a moment when the window goes.
    auto form = std::make_shared<PluginForm>(std::move(*read));
    QPointer<PluginForms> guard(this);
    auto dialog = ports.showPluginForm(form);
    const bool saved = co_await dialog;
    if (!guard || !saved || !form->submitCommand())
        co_return;
    const Json values = form->values();
    const std::string command = *form->submitCommand();
    QueueTimers &delays = *timers;
    auto wait = queueDelay(delays, std::chrono::duration_cast<std::chrono::microseconds>(submitDelay));
    co_await wait;
    if (!guard || state.isDisposed())
        co_return;
    auto run = state.pluginManager.runCommand(command, Json{{"values", values}});
    Json result = co_await run;
    if (!guard || state.isDisposed())
        co_return;
    auto apply = ports.handlePluginActionResult(std::move(result));
    co_await apply;
}

} // namespace ostrevan

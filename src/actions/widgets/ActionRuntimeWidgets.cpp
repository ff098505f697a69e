#include "actions/widgets/ActionRuntimeWidgets.h"

#include "actions/ActionRuntime.h"
#include "actions/widgets/PluginDataEditorDialog.h"
#include "actions/widgets/PluginFormDialog.h"
#include "actions/widgets/PluginModalDialogs.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/ActionDialogs.h"
#include "uikit/widgets/Snackbar.h"

#include <QPointer>

#include <chrono>

namespace ostrevan {

void attachActionRuntimeWidgets(RuntimeRenderer &renderer, ActionRuntime &actions)
{
    QPointer<RuntimeRenderer> guard(&renderer);
    ActionRuntimePorts &ports = actions.ports;
    ports.showTransientMessage = [guard](std::string text, std::chrono::milliseconds duration) {
        if (guard)
            Snackbar::show(guard, QString::fromStdString(text), duration);
    };
    ports.showMessage = [guard](Json action) {
        const auto text = [&action](const char *key, std::string fallback) {
            const Json *value = findMember(action, key);
            return value && !value->is_null() ? valueText(*value) : fallback;
        };
        return showMessageDialog(QPointer<QWidget>(guard.data()), text("title", "Message"),
                                 text("message", ""));
    };
    ports.nearestNavigator = [guard] {
        return guard ? actionNavigatorFor(guard) : ActionNavigatorPtr();
    };
    ports.rendererLayout = [guard] { return guard ? guard->layoutNode() : Json::object(); };
    ports.showPluginModal = [guard](Json action) {
        return showPluginModal(guard, std::move(action));
    };
    ports.showJsonModal = [guard](Json modal) { return showJsonModal(guard, std::move(modal)); };
    ports.showPluginForm = [guard](std::shared_ptr<PluginForm> form) {
        return showPluginFormDialog(QPointer<QWidget>(guard.data()), std::move(form));
    };
    ports.editPluginDataDialog = [guard, &actions, &appState = renderer.appState](Json action) {
        return editPluginDataDialog(guard.data(), appState, std::move(action),
                                     [guard, &actions](std::string text) {
                                         if (guard && !guard->state().isDisposed())
                                             actions.ports.showTransientMessage(
                                                 std::move(text), std::chrono::milliseconds(4000));
                                     });
    };
}

} // namespace ostrevan

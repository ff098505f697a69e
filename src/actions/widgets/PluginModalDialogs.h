#pragma once

#include "uikit/widgets/DialogFrame.h"
#include "common/Json.h"
#include "runtime/widgets/RendererComposer.h"

#include <QCoroTask>
#include <QPointer>

namespace ostrevan {

class AppState;
class PluginManager;
class RuntimeRenderer;
struct JsonModalSpec;
struct PluginModalSpec;

// A plugin's modal: a renderer of its own, nested in a vertically scrolling area, draws a copy of
// the modal's content with the workspace and plugin host of the renderer that opened it; its one
// button "Close" pops the route. The nested renderer is disposed when the route ends, so nothing
// it started applies afterwards.
class PluginModalDialog : public DialogFrame
{
    Q_OBJECT

public:
    // `composer` makes the nested renderer as the opener's was made.
    PluginModalDialog(const PluginModalSpec &spec, AppState &appState,
                      PluginManager &pluginManager, const RendererComposer &composer,
                      QWidget *parent = nullptr);

    RuntimeRenderer *renderer() const { return nested; }

private:
    RuntimeRenderer *nested;
};

// A modal described by a button's action map: its children are drawn once, when the dialog is
// made, by the renderer that opened it (their binds, targets and actions are that renderer's),
// and each map of its actions is a button that runs it as a node action which closes the dialog
// afterwards.
class JsonModalDialog : public DialogFrame
{
    Q_OBJECT

public:
    JsonModalDialog(const JsonModalSpec &spec, RuntimeRenderer &opener, QWidget *parent = nullptr);

private:
    QPointer<RuntimeRenderer> opener;
};

// Shows the plugin modal of a showModal action over the window around `opener` and completes
// once it is gone; completes at once when the action's `content` is not a map. Fails when the
// opener is in no window with a route stack.
QCoro::Task<> showPluginModal(QPointer<RuntimeRenderer> opener, Json action);

// Shows the JSON modal of a button's action map and completes once it is gone. Fails before any
// dialog is shown when its width or height is not a number, or when the opener is in no window
// with a route stack.
QCoro::Task<> showJsonModal(QPointer<RuntimeRenderer> opener, Json modal);

} // namespace ostrevan

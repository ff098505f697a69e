#pragma once

#include "theme/ThemeScope.h"
#include "common/Json.h"

#include <QWidget>

namespace ostrevan {

class AppState;
class InAppRobotOverlay;
class InputDiagnosticsScope;
class Navigator;
class PluginManager;
class RuntimeShell;

// The root application: takes title and theme from every published app definition and shows
// the window shell as its one screen. Layers from outside in: the input diagnostics, the
// capture boundary (what on-screen positions are measured against), and a stack of the
// navigator (the shell and every dialog route) under the UI robot's overlay.
//
// Everything below it is made once and updated in place, so the shell, the renderer and the
// capture boundary stay the same objects for the life of the window.
class PluginDrivenApp : public QWidget
{
    Q_OBJECT

public:
    PluginDrivenApp(AppState &appState, PluginManager &pluginManager, QWidget *parent = nullptr);
    // Disposes the plugin host.
    ~PluginDrivenApp() override;

    AppState &appState;
    PluginManager &pluginManager;

    // Shuts the plugin host down (its timers, streams and published values). Nothing saves
    // here: the workspace is saved as it changes.
    void dispose();

    QString title() const { return title_; }
    ThemeScope &themeScope() { return scope; }
    QWidget *captureBoundary() const { return boundary; }
    Navigator *navigator() const { return navigator_; }
    RuntimeShell *shell() const { return shell_; }
    InAppRobotOverlay *robotOverlay() const { return robotOverlay_; }

private:
    void build(const Json &definition);

    ThemeScope scope;
    QString title_;
    InputDiagnosticsScope *diagnostics;
    QWidget *boundary;
    Navigator *navigator_;
    RuntimeShell *shell_;
    InAppRobotOverlay *robotOverlay_;
};

} // namespace ostrevan

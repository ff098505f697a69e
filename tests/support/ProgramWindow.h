#pragma once

// The program's own window started as the program starts it (AppBootstrap: the workspace from
// the support directory, the plugin host with the shipped plugins, the plugin worker), with what
// a test or a benchmark needs to use it as a person would: its controls found by UI target id,
// clicks through the window and typing. Header-only: only the widget tests and benchmarks that
// include it link the UI library.

#include "app/widgets/AppBootstrap.h"
#include "app/widgets/PluginDrivenApp.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "shell/widgets/RuntimeShell.h"
#include "workspace/AppState.h"

#include <QLineEdit>
#include <QTest>
#include <QWindow>

namespace ostrevan::testing {

class ProgramWindow
{
public:
    ProgramWindow()
    {
        bootstrap.resize(1400, 900);
        bootstrap.show();
    }

    AppBootstrap bootstrap;

    bool running() const { return bootstrap.stage() == AppBootstrap::Stage::Running; }
    PluginManager &manager() const { return bootstrap.app()->pluginManager; }
    AppState &appState() const { return bootstrap.app()->appState; }
    RuntimeRenderer *renderer() const
    {
        return running() ? bootstrap.app()->shell()->renderer() : nullptr;
    }

    // The control drawn for a UI target, when it is on screen.
    QWidget *target(const char *id) const
    {
        RuntimeRenderer *shown = renderer();
        if (!shown)
            return nullptr;
        QWidget *widget = shown->host().widgetForTarget(id);
        return widget && widget->isVisible() ? widget : nullptr;
    }

    // The target's control of type T: the target's own widget or its first visible child of T.
    template<typename T>
    T *control(const char *id) const
    {
        QWidget *widget = target(id);
        if (!widget)
            return nullptr;
        if (auto *self = qobject_cast<T *>(widget))
            return self;
        for (T *candidate : widget->findChildren<T *>()) {
            if (candidate->isVisible())
                return candidate;
        }
        return nullptr;
    }

    // A click where the user would click: through the window, at the control's centre.
    static void click(QWidget *control)
    {
        QWidget *top = control->window();
        const QPoint at = control->mapTo(top, control->rect().center());
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
    }

    // Replaces the field's text as a user would: a click, select all, the keys.
    static void typeInto(QLineEdit *field, const QString &text)
    {
        click(field);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }
};

} // namespace ostrevan::testing

#pragma once

#include "common/Json.h"

#include <QPointer>
#include <QWidget>

namespace ostrevan {

class AppState;
class PluginManager;

// The view that draws an app definition's layout. One renderer lives as long as the window and
// takes each new layout in place, so its state (focus, text models, scroll) survives a new
// definition. The node pipeline and the node types are drawn by the renderer's later stages;
// for now the area stays empty.
class RuntimeRenderer : public QWidget
{
    Q_OBJECT

public:
    // `captureBoundary`: the widget that on-screen positions are measured against; none for
    // renderers nested in plugin dialogs.
    RuntimeRenderer(Json layout, AppState &appState, PluginManager &pluginManager,
                    QWidget *captureBoundary, QWidget *parent = nullptr);

    // Takes a new root node (a copy of the definition's layout map).
    void setLayoutNode(Json layout);
    const Json &layoutNode() const { return layout; }

    AppState &appState;
    PluginManager &pluginManager;
    QWidget *captureBoundary() const { return boundary; }

Q_SIGNALS:
    void layoutChanged();

private:
    Json layout;
    QPointer<QWidget> boundary;
};

} // namespace ostrevan

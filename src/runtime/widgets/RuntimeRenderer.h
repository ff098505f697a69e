#pragma once

#include "common/Json.h"
#include "runtime/widgets/RendererComposer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace ostrevan {

class AppState;
class NodeTypeRegistry;
class PluginManager;
class RuntimeRendererState;
class RuntimeWidgetHost;
class ViewWidgetRegistry;

// The view that draws a layout node tree as a live interface. The window has one, which lives as
// long as the window and takes each new layout in place; every plugin dialog draws its content
// with a nested one. Each owns its renderer state (mutation controller, text models, ...).
//
// Rendering is posted, never done in place: a new layout, a workspace notification, a theme
// change or a refresh request of the state marks the renderer dirty, and one render follows on
// the next turn of the event loop however many requests came. A render builds the whole view
// tree through the node pipeline and reconciles it into the widgets of the last render; after
// it, every drawn target is measured.
class RuntimeRenderer : public QWidget
{
    Q_OBJECT

public:
    // `captureBoundary`: the widget that on-screen positions are measured against; none for
    // renderers nested in plugin dialogs. `composer` attaches the features above the engine (and
    // is handed on to the renderers nested in this one's dialogs).
    RuntimeRenderer(Json layout, AppState &appState, PluginManager &pluginManager,
                    QWidget *captureBoundary, RendererComposer composer,
                    QWidget *parent = nullptr);
    // With the node types and widget factories given (tests, benchmarks).
    RuntimeRenderer(Json layout, AppState &appState, PluginManager &pluginManager,
                    QWidget *captureBoundary, NodeTypeRegistry types, ViewWidgetRegistry widgets,
                    RendererComposer composer, QWidget *parent = nullptr);
    ~RuntimeRenderer() override;

    // Takes a new root node (a copy of the definition's layout map).
    void setLayoutNode(Json layout);
    const Json &layoutNode() const { return layout; }

    AppState &appState;
    PluginManager &pluginManager;
    QWidget *captureBoundary() const { return boundary; }

    RuntimeRendererState &state() { return *state_; }
    RuntimeWidgetHost &host() { return *host_; }
    // What the composer attached (none without a composer), and the composer itself.
    RendererFeatures *features() const { return features_.get(); }
    const RendererComposer &composer() const { return composer_; }

    // Marks the renderer dirty and posts one render.
    void requestRender();
    bool renderPending() const { return renderPosted; }
    // Renders at once (a pending render is then dropped). For callers that must see the drawn
    // result synchronously, such as tests; never from a widget's own event handler.
    void renderNow();
    int renderCount() const { return renders; }

    // Takes the keyboard focus away, then pops the top route of the navigator nearest to
    // `context` (this renderer when none is given) when it holds a dialog; nothing more once the
    // context is gone.
    void closeWithoutSaving(QWidget *context = nullptr);
    // closeWithoutSaving() as a callback without arguments (a dialog's Cancel handler); it only
    // takes the focus away once the renderer is gone.
    std::function<void()> closeWithoutSavingCallback();

    // Stops rendering and releases the state's resources; also run by the destructor.
    void dispose();

    // Measures every drawn target now (a render posts this for the next turn of the event loop).
    void measureTargetsNow();

    // The context menu of a drawn target: one entry, "Inspect", below the text field's own
    // entries when it opens over one. The node that the last render drew under the target id is
    // taken now, so a render while the menu is open does not change what is inspected.
    void showInspectPopup(const std::string &targetId, const QPoint &globalPos,
                          QWidget *textField = nullptr);

Q_SIGNALS:
    void layoutChanged();
    // After each render.
    void rendered();
    // "Inspect" was chosen for a target: `node` is the node as it was drawn (its `targetId` and
    // `id` set), for the component inspector.
    void inspectRequested(const ostrevan::Json &node);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void postMeasure();
    void measureTargets();

    Json layout;
    QPointer<QWidget> boundary;
    std::unique_ptr<RuntimeRendererState> state_;
    RuntimeWidgetHost *host_;
    RendererComposer composer_;
    std::unique_ptr<RendererFeatures> features_;
    bool renderPosted = false;
    bool measurePosted = false;
    bool disposed = false;
    int renders = 0;
};

} // namespace ostrevan

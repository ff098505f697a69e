#include "plugins/PluginManager.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "runtime/PanelSplitter.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

using namespace ostrevan;

namespace {

Json definition()
{
    return Json{
        {"title", "T"},
        {"layout",
         {{"type", "row"},
          {"id", "appShell"},
          {"children", Json::array({{{"type", "panel"}, {"id", "left"}, {"width", 300}},
                                    {{"type", "splitter"},
                                     {"id", "handle"},
                                     {"previousId", "left"},
                                     {"nextId", "right"}},
                                    {{"type", "panel"}, {"id", "right"}, {"width", 600}}})}}}};
}

double publishedWidth(const PluginManager &manager, const std::string &id)
{
    Json copy = manager.appDefinition();
    const Json *node = findNodeById(copy, id);
    return node ? node->at("width").get<double>() : -1;
}

void sendMouse(QWidget *widget, QEvent::Type type, int x, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    const QPointF local(x, 10);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class tst_SplitterWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dragMovesWidthBetweenPanels();
};

void tst_SplitterWidgets::dragMovesWidthBetweenPanels()
{
    AppState appState;
    PluginManager manager(appState);
    manager.setAppDefinition(definition());
    RuntimeRenderer renderer(manager.appDefinition().at("layout"), appState, manager, nullptr, windowRendererComposer());
    // What the shell does with every published definition.
    connect(&manager, &PluginManager::appDefinitionChanged, &renderer,
            [&renderer](const Json &published) { renderer.setLayoutNode(published.at("layout")); });
    renderer.resize(1200, 400);
    renderer.show();
    renderer.renderNow();
    // The render posted at construction runs too.
    QApplication::processEvents();
    QWidget *handle = renderer.host().widgetForTarget("handle");
    QVERIFY(handle);
    QCOMPARE(handle->width(), 8);
    QCOMPARE(handle->cursor().shape(), Qt::SplitHCursor);
    QWidget *left = renderer.host().widgetForTarget("left");
    QCOMPARE(left->width(), 300);

    const int rendersBefore = renderer.renderCount();
    sendMouse(handle, QEvent::MouseButtonPress, 4, Qt::LeftButton, Qt::LeftButton);
    // Three moves in one turn of the event loop: three updates, one render.
    sendMouse(handle, QEvent::MouseMove, 14, Qt::NoButton, Qt::LeftButton);
    sendMouse(handle, QEvent::MouseMove, 34, Qt::NoButton, Qt::LeftButton);
    sendMouse(handle, QEvent::MouseMove, 54, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(publishedWidth(manager, "left"), 350.0);
    QCOMPARE(publishedWidth(manager, "right"), 550.0);
    QCOMPARE(renderer.renderCount(), rendersBefore);
    QTRY_COMPARE(renderer.renderCount(), rendersBefore + 1);
    QApplication::processEvents();
    QCOMPARE(renderer.renderCount(), rendersBefore + 1);
    // The same handle widget stays under the pointer across the render.
    QCOMPARE(renderer.host().widgetForTarget("handle"), handle);
    QTRY_COMPARE(renderer.host().widgetForTarget("left")->width(), 350);

    // A move without the button held, and one after the release, change nothing.
    sendMouse(handle, QEvent::MouseButtonRelease, 54, Qt::LeftButton, Qt::NoButton);
    sendMouse(handle, QEvent::MouseMove, 90, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(publishedWidth(manager, "left"), 350.0);
}

QTEST_MAIN(tst_SplitterWidgets)
#include "tst_splitter_widgets.moc"

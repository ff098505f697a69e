#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "common/DebugLog.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A column of `rows` rows, each with a text and a card holding two texts: 1 + rows * 5 nodes.
Json largeDefinition(int rows, const std::string &changedLabel = {})
{
    Json children = Json::array();
    for (int r = 0; r < rows; ++r) {
        const std::string id = std::to_string(r);
        const std::string label = r == 7 && !changedLabel.empty() ? changedLabel : "Row " + id;
        children.push_back(
            {{"type", "row"},
             {"id", "row" + id},
             {"children",
              Json::array({{{"type", "text"}, {"id", "label" + id}, {"value", label}},
                           {{"type", "card"},
                            {"id", "card" + id},
                            {"children", Json::array({{{"type", "text"}, {"value", "a"}},
                                                      {{"type", "text"}, {"value", "b"}}})}}})}});
    }
    return Json{{"type", "column"}, {"id", "list"}, {"children", std::move(children)}};
}

int countWidgets(QWidget *root)
{
    return int(root->findChildren<QWidget *>().size());
}

} // namespace

class tst_RuntimeRendererWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void unchangedDefinitionCreatesNoWidgets();
    void changedLabelUpdatesOnlyItsWidget();
    void propsOfAnotherStructShowDefaultsAndAreLogged();
    void movedChildrenKeepTheirWidgets();
    void removedWidgetsAreHiddenAndDeletedLater();
    void refreshRequestsInOneTurnGiveOneRender();
    void fixedAndFlexPanelsShareTheRow();
    void anEmptyPanelTakesNoRoom();
    void targetsAreMeasuredAfterTheRender();
    void rightClickOffersInspect();
    void iconsArePackaged();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;

    void show(const Json &layout)
    {
        renderer->setLayoutNode(layout);
        renderer->renderNow();
    }
    QLabel *label(const char *targetId)
    {
        return qobject_cast<QLabel *>(renderer->host().widgetForTarget(targetId));
    }
};

void tst_RuntimeRendererWidgets::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<RuntimeRenderer>(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    renderer->resize(900, 700);
    renderer->show();
}

void tst_RuntimeRendererWidgets::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_RuntimeRendererWidgets::unchangedDefinitionCreatesNoWidgets()
{
    show(largeDefinition(40)); // 201 nodes
    QVERIFY(renderer->host().lastChanges().created > 200);
    const int widgets = countWidgets(renderer.get());
    QPointer<QLabel> first = label("label3");
    QVERIFY(first);

    show(largeDefinition(40));
    QCOMPARE(renderer->host().lastChanges().created, 0);
    QCOMPARE(renderer->host().lastChanges().updated, 0);
    QCOMPARE(renderer->host().lastChanges().removed, 0);
    QCOMPARE(countWidgets(renderer.get()), widgets);
    QCOMPARE(label("label3"), first.data());
}

void tst_RuntimeRendererWidgets::changedLabelUpdatesOnlyItsWidget()
{
    show(largeDefinition(40));
    QPointer<QLabel> changed = label("label7");
    show(largeDefinition(40, "Renamed"));
    QCOMPARE(renderer->host().lastChanges().created, 0);
    QCOMPARE(renderer->host().lastChanges().updated, 1);
    QCOMPARE(label("label7"), changed.data());
    QCOMPARE(changed->text(), u"Renamed"_s);
}

// A view whose props are not its kind's struct (a map handed to a "text" view) draws the
// struct's defaults, and the mismatch is logged so the faulty builder can be found.
void tst_RuntimeRendererWidgets::propsOfAnotherStructShowDefaultsAndAreLogged()
{
    QStringList lines;
    setLogRedactor({});
    setLogSink([&lines](const std::string &line) { lines << QString::fromStdString(line); });
    ViewNode view;
    view.kind = "text";
    view.key = "mapText";
    view.props = Json{{"text", "as a map"}};
    renderer->host().reconcile(view);
    setLogSink({});
    setLogRedactor(nullptr);
    auto *shown = qobject_cast<QLabel *>(renderer->host().rootWidget());
    QVERIFY(shown);
    QCOMPARE(shown->text(), QString());
    QVERIFY(lines.contains(u"RUNTIME VIEW PROPS MISMATCH kind=text key=mapText"_s));
}

void tst_RuntimeRendererWidgets::movedChildrenKeepTheirWidgets()
{
    const auto column = [](std::vector<std::string> ids) {
        Json children = Json::array();
        for (const std::string &id : ids)
            children.push_back({{"type", "text"}, {"id", id}, {"value", id}});
        // Unkeyed pieces keep their widgets by their place among unkeyed siblings.
        children.push_back({{"type", "text"}, {"value", "tail"}});
        return Json{{"type", "column"}, {"id", "c"}, {"children", std::move(children)}};
    };
    show(column({"a", "b", "c1"}));
    QPointer<QLabel> a = label("a");
    QPointer<QLabel> c1 = label("c1");
    show(column({"c1", "a", "b"}));
    QCOMPARE(renderer->host().lastChanges().created, 0);
    QCOMPARE(label("a"), a.data());
    QCOMPARE(label("c1"), c1.data());
    QTRY_VERIFY(c1->y() < a->y());
}

void tst_RuntimeRendererWidgets::removedWidgetsAreHiddenAndDeletedLater()
{
    show(json(R"({"type":"column","id":"c","children":[{"type":"text","id":"a","value":"a"},
        {"type":"text","id":"b","value":"b"}]})"));
    QPointer<QLabel> b = label("b");
    show(json(R"({"type":"column","id":"c","children":[{"type":"text","id":"a","value":"a"}]})"));
    QCOMPARE(renderer->host().lastChanges().removed, 1);
    QVERIFY(b);
    QVERIFY(b->isHidden());
    QTRY_VERIFY(!b);
}

void tst_RuntimeRendererWidgets::refreshRequestsInOneTurnGiveOneRender()
{
    QTRY_VERIFY(!renderer->renderPending());
    const int before = renderer->renderCount();
    renderer->setLayoutNode(json(R"({"type":"text","id":"t","value":"x"})"));
    for (int i = 0; i < 5; ++i) {
        renderer->state().scheduleLocalRefresh();
        renderer->requestRender();
        appState->notifyListeners();
    }
    // Nothing renders in place.
    QCOMPARE(renderer->renderCount(), before);
    QCoreApplication::processEvents();
    QCOMPARE(renderer->renderCount(), before + 1);
    QCoreApplication::processEvents();
    QCOMPARE(renderer->renderCount(), before + 1);
    QVERIFY(label("t"));
}

void tst_RuntimeRendererWidgets::fixedAndFlexPanelsShareTheRow()
{
    show(json(R"({"type":"row","id":"root","children":[
        {"type":"panel","id":"leftSidebar","width":320},
        {"type":"panel","id":"mainPanel","flex":1},
        {"type":"panel","id":"rightPanel","width":250}]})"));
    QWidget *left = renderer->host().widgetForTarget("leftSidebar");
    QWidget *main = renderer->host().widgetForTarget("mainPanel");
    QWidget *right = renderer->host().widgetForTarget("rightPanel");
    QTRY_COMPARE(left->width(), 320);
    QCOMPARE(right->width(), 250);
    QTRY_COMPARE(main->width(), 900 - 320 - 250);
    QCOMPARE(main->x(), 320);
    QCOMPARE(left->height(), 700);

    renderer->resize(1200, 700);
    QTRY_COMPARE(main->width(), 1200 - 320 - 250);
    QCOMPARE(left->width(), 320);
}

// A panel that holds nothing, such as a zone kept for plugins, leaves no gap in its column; with
// a child it takes its room again. An empty panel of the window's row still fills its height.
void tst_RuntimeRendererWidgets::anEmptyPanelTakesNoRoom()
{
    // The zone, with its children, between two buttons; none when `zone` is null.
    const auto layout = [](const char *zone) {
        QByteArray children = R"({"type":"button","id":"above","text":"Above"},)";
        if (zone)
            children += QByteArray(R"({"type":"panel","id":"zone","padding":0,"children":[)") +
                        zone + "]},";
        children += R"({"type":"button","id":"below","text":"Below"})";
        return json(R"({"type":"panel","id":"side","width":300,"children":[)" + children + "]}");
    };
    const auto gap = [this] {
        QWidget *above = renderer->host().widgetForTarget("above");
        QWidget *below = renderer->host().widgetForTarget("below");
        return below->y() - (above->y() + above->height());
    };

    show(layout(nullptr));
    QTRY_VERIFY(renderer->host().widgetForTarget("below")->y() > 0);
    const int spacing = gap(); // the column's gap between two children

    // An empty zone adds only the column's gap after it.
    show(layout(""));
    QTRY_COMPARE(renderer->host().widgetForTarget("zone")->height(), 0);
    QCOMPARE(gap(), 2 * spacing);

    show(layout(R"({"type":"text","id":"added","value":"Added"})"));
    QWidget *added = renderer->host().widgetForTarget("added");
    QVERIFY(added);
    QTRY_VERIFY(gap() >= 2 * spacing + added->height());

    show(layout(""));
    QTRY_COMPARE(gap(), 2 * spacing);

    show(json(R"({"type":"row","id":"root","children":[
        {"type":"panel","id":"leftSidebar","width":320},
        {"type":"panel","id":"mainPanel","flex":1}]})"));
    QTRY_COMPARE(renderer->host().widgetForTarget("leftSidebar")->height(), 700);
    QCOMPARE(renderer->host().widgetForTarget("mainPanel")->height(), 700);
}

void tst_RuntimeRendererWidgets::targetsAreMeasuredAfterTheRender()
{
    renderer->move(40, 30);
    renderer->setLayoutNode(json(R"({"type":"row","id":"root","children":[
        {"type":"panel","id":"leftSidebar","width":300,"children":[
            {"type":"button","id":"go","text":"Go"}]},
        {"type":"panel","id":"mainPanel","flex":1},
        {"type":"hidden","id":"nothing"}]})"));
    QTRY_VERIFY(UiTargetRegistry::shared().find("go") &&
                UiTargetRegistry::shared().find("go")->contains("rect"));
    const Json &rect = UiTargetRegistry::shared().find("go")->at("rect");
    const QRectF measured(rect.at("left").get<double>(), rect.at("top").get<double>(),
                          rect.at("width").get<double>(), rect.at("height").get<double>());
    QWidget *button = renderer->host().widgetForTarget("go");
    QCOMPARE(measured.topLeft().toPoint(), button->mapTo(renderer.get(), QPoint(0, 0)));
    QVERIFY(!measured.isEmpty());
    QVERIFY(QRectF(QPointF(0, 0), QSizeF(renderer->size())).contains(measured));
    QCOMPARE(sharedTargetRects().at("go"), measured);
    QCOMPARE(sharedTargetContexts().at("go").data(), button);
    // Nodes of type "hidden" are registered, never measured.
    QVERIFY(UiTargetRegistry::shared().find("nothing"));
    QVERIFY(!UiTargetRegistry::shared().find("nothing")->contains("rect"));
}

void tst_RuntimeRendererWidgets::rightClickOffersInspect()
{
    show(json(R"({"type":"column","id":"c","children":[
        {"type":"card","id":"outer","children":[{"type":"text","id":"inner","value":"x"}]}]})"));
    QStringList inspected;
    connect(renderer.get(), &RuntimeRenderer::inspectRequested, this,
            [&](const Json &node) {
                inspected << QString::fromStdString(lenientText(node, "targetId"));
            });
    QWidget *inner = renderer->host().widgetForTarget("inner");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1),
                            inner->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(inner, &event);
    auto *menu = renderer->findChild<QMenu *>(u"runtimeInspectPopup"_s);
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().at(0)->text(), u"Inspect"_s);
    menu->actions().at(0)->trigger();
    // The innermost target under the pointer.
    QCOMPARE(inspected, QStringList{u"inner"_s});
    menu->close();
}

void tst_RuntimeRendererWidgets::iconsArePackaged()
{
    for (const char *name : {"add", "check", "delete", "edit", "send", "save", "extension",
                             "upload", "folder", "unknown name"}) {
        const Json value = name;
        const QImage image = runtimeIcon(&value).pixmap(24, 24).toImage();
        QVERIFY2(!image.isNull(), name);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        }
        QVERIFY2(opaque > 20, name);
    }
    // An unknown name draws the filled circle: solid in the middle, clear in the corners.
    const Json unknown = "Add";
    const QImage circle = runtimeIcon(&unknown).pixmap(24, 24).toImage();
    QCOMPARE(qAlpha(circle.pixel(12, 12)), 255);
    QCOMPARE(qAlpha(circle.pixel(1, 1)), 0);
}

QTEST_MAIN(tst_RuntimeRendererWidgets)
#include "tst_runtime_renderer_widgets.moc"

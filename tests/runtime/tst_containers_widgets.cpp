#include "plugins/PluginManager.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A main column with a section, an accordion and a tab set, and the right panel with two plugin
// contributions.
Json definition()
{
    return json(R"({"type":"row","id":"root","children":[
      {"type":"panel","id":"mainPanel","flex":1,"children":[
        {"type":"section","id":"details","title":"Request details","expanded":true,"children":[
          {"type":"text","id":"d1","value":"Method: GET"},
          {"type":"text","id":"d2","value":"URL: api.example.test/items"}]},
        {"type":"accordion","id":"advanced","title":"Advanced options","children":[
          {"type":"text","id":"a1","value":"Retries: 3"}]},
        {"type":"section","id":"plain","title":"Plain group","collapsible":false,"children":[
          {"type":"text","id":"p1","value":"Always shown"}]},
        {"type":"tabs","id":"views","height":90,"tabs":[
          {"label":"Headers","children":[{"type":"text","id":"h1","value":"Accept: application/json"}]},
          {"label":"A very long tab label that is cut","content":{"type":"text","id":"b1",
           "value":"Body page"}}]}]},
      {"type":"panel","id":"rightPanel","width":320,"children":[
        {"type":"accordion","id":"weather","pluginName":"Weather","expanded":true,"children":[
          {"type":"card","children":[{"type":"text","value":"Weather"},
            {"type":"text","id":"w1","value":"Sunny, 21 degrees"},
            {"type":"accordion","title":"Forecast","children":[
              {"type":"text","id":"w2","value":"Tomorrow: rain"}]}]}]},
        {"type":"column","id":"notes","pluginName":"Notes","children":[
          {"type":"text","id":"n1","value":"Remember the token"}]}]}]})");
}

} // namespace

class tst_ContainersWidgets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;

    QWidget *target(const char *id) const { return renderer->host().widgetForTarget(id); }
    // Lets posted renders and the containers' delayed steps run.
    void settle(int millis = 400)
    {
        QTest::qWait(millis);
        if (renderer->renderPending())
            renderer->renderNow();
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void headerPressTogglesTheChildren();
    void tabPressShowsItsPage();
    void typingInTheSearchKeepsFocusAndCursor();
    void clearButtonEmptiesTheSearch();
};

void tst_ContainersWidgets::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<RuntimeRenderer>(definition(), *appState, *manager, nullptr, windowRendererComposer());
    renderer->resize(1000, 640);
    renderer->show();
    QVERIFY(QTest::qWaitForWindowExposed(renderer.get()));
    renderer->renderNow();
    settle();
}

void tst_ContainersWidgets::cleanup()
{
    if (const QByteArray path = qgetenv("OSTREVAN_CONTAINERS_PNG"); !path.isEmpty())
        renderer->grab().save(QString::fromLocal8Bit(path));
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_ContainersWidgets::headerPressTogglesTheChildren()
{
    QVERIFY(target("d1") && target("d1")->isVisible());
    QVERIFY(!target("a1"));
    // The nested accordion of a plugin card is an open flat section.
    QVERIFY(target("w2"));
    // The repeated title "Weather" inside the card is gone.
    for (QLabel *label : renderer->findChildren<QLabel *>())
        QVERIFY(!(label->isVisible() && label->text() == u"Weather"_s &&
                  label->font().pixelSize() != 15));

    QWidget *header = target("advanced")->findChild<QWidget *>(
        QString::fromStdString(renderer->state().elementStates().findExpander("expander:advanced#0")
                                   ? "expander:advanced#0.header"
                                   : ""));
    QVERIFY(header);
    QTest::mouseClick(header, Qt::LeftButton);
    settle(50);
    QVERIFY(!target("a1"));
    QTRY_VERIFY((settle(20), target("a1") && target("a1")->isVisible()));
}

void tst_ContainersWidgets::tabPressShowsItsPage()
{
    auto *bar = target("views")->findChild<QTabBar *>();
    QVERIFY(bar);
    QCOMPARE(bar->count(), 2);
    QVERIFY(target("h1"));
    QVERIFY(!target("b1"));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    // The page follows with the next render, however long a busy machine takes to get there.
    QTRY_VERIFY(target("b1") && target("b1")->isVisible());
    QVERIFY(!target("h1"));
    QCOMPARE(bar->currentIndex(), 1);
    // Kept over renders.
    renderer->renderNow();
    renderer->renderNow();
    QCOMPARE(target("views")->findChild<QTabBar *>()->currentIndex(), 1);
}

void tst_ContainersWidgets::typingInTheSearchKeepsFocusAndCursor()
{
    auto *field = renderer->findChild<QLineEdit *>(u"rightPluginSearchInput"_s);
    QVERIFY(field);
    QCOMPARE(field->placeholderText(), u"Search plugins"_s);
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    for (const char *key : {"n", "o", "t", "e", "s"}) {
        QTest::keyClicks(field, QString::fromLatin1(key));
        settle(20);
        auto *now = renderer->findChild<QLineEdit *>(u"rightPluginSearchInput"_s);
        QCOMPARE(now, field);
        QVERIFY(field->hasFocus());
    }
    QCOMPARE(field->text(), u"notes"_s);
    QCOMPARE(field->cursorPosition(), 5);
    QCOMPARE(renderer->state().rightPluginSearchQuery(), std::string("notes"));
    QVERIFY(!target("weather"));
    QVERIFY(target("notesAccordion"));
    // Typing in the middle keeps the cursor where it was put.
    field->setCursorPosition(2);
    QTest::keyClicks(field, u"x"_s);
    settle(20);
    QCOMPARE(field->text(), u"noxtes"_s);
    QCOMPARE(field->cursorPosition(), 3);
    QVERIFY(target("rightPanel")->findChildren<QLabel *>().size() > 0);
}

void tst_ContainersWidgets::clearButtonEmptiesTheSearch()
{
    auto *field = renderer->findChild<QLineEdit *>(u"rightPluginSearchInput"_s);
    QTest::keyClicks(field, u"zzz"_s);
    const auto noMatchShown = [this] {
        settle(20);
        for (QLabel *label : renderer->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == u"No right-side plugins match"_s)
                return true;
        return false;
    };
    // The search refreshes in a later turn; a slow (instrumented) build needs more than one.
    QTRY_VERIFY(noMatchShown());
    QAction *clear = field->findChild<QAction *>(u"rightPluginSearchClear"_s);
    QVERIFY(clear);
    QCOMPARE(clear->toolTip(), u"Clear right plugin search"_s);
    clear->trigger();
    QCOMPARE(field->text(), QString());
    QCOMPARE(renderer->state().rightPluginSearchQuery(), std::string());
    QTRY_VERIFY((settle(20), target("weather")));
    QVERIFY(!field->actions().contains(clear));
}

QTEST_MAIN(tst_ContainersWidgets)
#include "tst_containers_widgets.moc"

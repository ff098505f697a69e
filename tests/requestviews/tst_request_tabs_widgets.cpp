/*
 * Draws the tab strip in a window and drives it with mouse clicks, checking sizes, labels, border
 * colours, the enabled state and the editor fields. init loads a workspace that already has two
 * tabs and shows a small layout; a test then clicks or changes the state, calls settle so that
 * pending renders are done, and looks at the widgets and the stored tab entry. Buttons are found
 * by object name, which for a tab ends in its id.
 */
#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/JsonText.h"
#include "support/RecordingChangeListener.h"
#include "support/ScriptedCommandManager.h"
#include "theme/ThemeScope.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray workspace =
    R"({"collections":[{"id":"c1","name":"One","requests":[)"
    R"({"id":"a","name":"Alpha","url":"https://a.test"},)"
    R"({"id":"b","name":"Beta","method":"POST","url":"https://b.test"}]}],)"
    R"("activeCollectionId":"c1","activeRequest":{"id":"a","name":"Alpha","url":"https://a.test"},)"
    R"("pluginData":{"requestTabsPlugin":{"activeTabId":"t_a","tabs":[)"
    R"({"id":"t_a","name":"Alpha","request":{"id":"a","name":"Alpha","url":"https://a.test"}},)"
    R"({"id":"t_b","name":"Beta","request":{"id":"b","name":"Beta","method":"POST","url":"https://b.test"}}]}}})"_ba;

// The strip row has no children here, since its buttons come from the tab state. The column also
// holds a lone tab button with just an id, and the two bound fields that show which request is
// being edited.
const QByteArray layout =
    R"({"type":"column","id":"root","children":[)"
    R"({"type":"row","id":"requestTabsPluginStrip"},)"
    R"({"type":"tabButton","id":"pluginTab"},)"
    R"({"type":"input","id":"urlInput","bind":"activeRequest.url"},)"
    R"({"type":"dropdown","id":"methodDropdown","bind":"activeRequest.method","options":["GET","POST"]}]})"_ba;

} // namespace

// The tab strip drawn in a window: its buttons' taps and close parts.
class tst_RequestTabsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tapSwitchesTheEditorWithoutNotifying();
    void closePartClosesTheTab();
    void buttonsDoNotReactWhileLoading();
    void buttonsShowTheirLabelAndTheActiveMark();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;

    // Waits until no render is pending, then handles the events the render left behind, so that
    // sizes and painting are up to date. It returns nothing because QTRY_VERIFY leaves its
    // function with a plain return on failure.
    void settle()
    {
        QTRY_VERIFY(!renderer->renderPending());
        QApplication::processEvents();
    }
    QWidget *button(const char *name) const
    {
        return renderer->findChild<QWidget *>(QString::fromUtf8(name));
    }
    // A button's top edge half way along: its border line.
    static QColor borderOf(QWidget *button)
    {
        // The widget is painted into an image and the pixel in the middle of row 0 is read: x = 88
        // for a tab 176 wide, well away from the corners.
        return button->grab().toImage().pixelColor(button->width() / 2, 0);
    }
    QString activeTabId() const
    {
        return QString::fromStdString(
            lenientText(appState->pluginData.at("requestTabsPlugin"), "activeTabId"));
    }
};

void tst_RequestTabsWidgets::init()
{
    appState = std::make_unique<AppState>();
    appState->applySnapshot(json(workspace));
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    renderer = std::make_unique<RuntimeRenderer>(json(layout), *appState, *manager, nullptr, windowRendererComposer());
    renderer->resize(900, 600);
    renderer->show();
    settle();
}

void tst_RequestTabsWidgets::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_RequestTabsWidgets::tapSwitchesTheEditorWithoutNotifying()
{
    auto *strip = renderer->findChild<QScrollArea *>(u"requestTabsPluginStrip"_s);
    QVERIFY(strip);
    QCOMPARE(strip->height(), 48);
    QWidget *plus = button("requestTabsPluginNewTabButton");
    QWidget *beta = button("requestTabsPluginTabButton_t_b");
    QVERIFY(plus && beta);
    QCOMPARE(plus->size(), QSize(40, 38));
    QCOMPARE(beta->size(), QSize(176, 38));
    auto *url = renderer->host().widgetForTarget("urlInput")->findChild<QLineEdit *>();
    auto *method = renderer->host().widgetForTarget("methodDropdown")->findChild<QComboBox *>();
    QCOMPARE(url->text(), u"https://a.test"_s);
    QCOMPARE(method->currentText(), u"GET"_s);

    // Created after the first drawing, so it counts notifications caused by the clicks and none
    // from the setup.
    RecordingChangeListener listener(*appState);
    const int rendersBefore = renderer->renderCount();
    // The point lies on the label at half of the button's height of 38, clear of the close part at
    // the right end.
    QTest::mouseClick(beta, Qt::LeftButton, {}, QPoint(40, 19));
    settle();
    QCOMPARE(activeTabId(), u"t_b"_s);
    QCOMPARE(url->text(), u"https://b.test"_s);
    QCOMPARE(method->currentText(), u"POST"_s);
    // One render brings the url and the method up to date together, and no listener is told.
    QCOMPARE(renderer->renderCount(), rendersBefore + 1);
    QCOMPARE(listener.count, 0);

    // The button is looked up again, so the click does not depend on the widget found before the
    // last render. Without a point the click goes to the centre.
    QTest::mouseClick(button("requestTabsPluginNewTabButton"), Qt::LeftButton);
    settle();
    QCOMPARE(url->text(), QString::fromUtf8("https://httpbin.org/get"));
    QCOMPARE(appState->collections[0]->requests.size(), std::size_t(3));
    QCOMPARE(listener.count, 0);
}

void tst_RequestTabsWidgets::closePartClosesTheTab()
{
    QWidget *alpha = button("requestTabsPluginTabButton_t_a");
    // 17 from the right edge is the close part, x = 159 for a width of 176. The same button
    // clicked at x = 40 would switch instead.
    QTest::mouseClick(alpha, Qt::LeftButton, {}, QPoint(alpha->width() - 17, 19));
    settle();
    QCOMPARE(activeTabId(), u"t_b"_s);
    // The closed tab's widget may be gone or merely hidden; either counts as closed.
    QVERIFY(!button("requestTabsPluginTabButton_t_a") ||
            !button("requestTabsPluginTabButton_t_a")->isVisible());
    // Both stored requests stay.
    QCOMPARE(appState->collections[0]->requests.size(), std::size_t(2));
}

void tst_RequestTabsWidgets::buttonsDoNotReactWhileLoading()
{
    appState->setLoading(true);
    settle();
    QWidget *beta = button("requestTabsPluginTabButton_t_b");
    QVERIFY(!beta->isEnabled());
    // Both parts are tried, the label and the close part, because they lead to different
    // operations.
    QTest::mouseClick(beta, Qt::LeftButton, {}, QPoint(40, 19));
    QTest::mouseClick(beta, Qt::LeftButton, {}, QPoint(beta->width() - 17, 19));
    settle();
    QCOMPARE(activeTabId(), u"t_a"_s);

    appState->setLoading(false);
    settle();
    // The pointer from before is used again: the same widget has to become enabled once loading
    // ends.
    QVERIFY(beta->isEnabled());
}

void tst_RequestTabsWidgets::buttonsShowTheirLabelAndTheActiveMark()
{
    QWidget *plus = button("requestTabsPluginNewTabButton");
    QWidget *alpha = button("requestTabsPluginTabButton_t_a");
    QWidget *beta = button("requestTabsPluginTabButton_t_b");
    QVERIFY(plus && alpha && beta);
    // The + button has no tooltip, while a tab shows its full label there.
    QCOMPARE(plus->toolTip(), QString());
    QCOMPARE(alpha->toolTip(), u"Alpha"_s);
    QCOMPARE(beta->toolTip(), u"Beta"_s);
    // The active tab alone is bordered in the primary colour.
    const QColor primary = QColor::fromRgba(ThemeScope::of().primary.argb);
    QCOMPARE(borderOf(alpha), primary);
    QVERIFY(borderOf(beta) != primary);

    // The same widgets show the mark move with the active tab.
    QTest::mouseClick(beta, Qt::LeftButton, {}, QPoint(40, 19));
    settle();
    // The pointers must be equal: the render updates the existing button and does not make a new
    // one.
    QCOMPARE(button("requestTabsPluginTabButton_t_b"), beta);
    QVERIFY(borderOf(alpha) != primary);
    QCOMPARE(borderOf(beta), primary);

    // A tab button a plugin places with nothing but its id.
    QWidget *placed = button("pluginTab");
    QVERIFY(placed && placed->isVisible());
    // Without a text the label falls back to "Tab".
    QCOMPARE(placed->toolTip(), u"Tab"_s);
    // Its width is the column's to give.
    QCOMPARE(placed->height(), 38);
    QVERIFY(placed->isEnabled());
    QVERIFY(borderOf(placed) != primary);
}

QTEST_MAIN(tst_RequestTabsWidgets)
#include "tst_request_tabs_widgets.moc"

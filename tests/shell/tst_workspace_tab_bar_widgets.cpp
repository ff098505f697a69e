#include "app/widgets/PluginDrivenApp.h"
#include "common/FileWrites.h"
#include "plugins/PluginManager.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/ShellTargets.h"
#include "workspace/WorkspaceTabRestore.h"
#include "shell/widgets/AppStateTabBar.h"
#include "shell/widgets/RuntimeShell.h"
#include "uikit/widgets/Snackbar.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"
#include "support/ScriptedFilePicker.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_WorkspaceTabBarWidgets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<PluginDrivenApp> app;
    std::unique_ptr<ScriptedFilePicker> picker;
    QTemporaryDir dir;

    RuntimeShell *shell() const { return app->shell(); }
    AppStateTabBar *bar() const { return shell()->appStateTabBar(); }
    template <typename T> T *find(const QString &name) const
    {
        T *found = app->findChild<T *>(name);
        if (!found)
            qFatal("no child %s", qPrintable(name));
        return found;
    }
    void click(QWidget *control)
    {
        // Tabs that just came are placed by the next layout passes: the row grows, then the
        // app bar gives it the room.
        QTRY_VERIFY(control->visibleRegion().boundingRect() == control->rect());
        const QPoint at = control->mapTo(app.get(), control->rect().center());
        QTest::mouseClick(app->windowHandle(), Qt::LeftButton, {}, at);
    }
    QStringList shownTabs() const
    {
        QStringList names;
        for (QPushButton *button : bar()->findChildren<QPushButton *>()) {
            if (button->objectName().startsWith(u"appStateTab."_s) && button->isVisible())
                names << button->text();
        }
        return names;
    }
    std::string activeId() const
    {
        return lenientText(state->pluginData["runtimeAppStateTabs"], "activeId");
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void threeButtonsWithoutTabs();
    void newWorkspaceShowsTheTab();
    void switchAndCloseByPress();
    void recordsOutliveRenders();
    void longNamesAreCut();
    void stateFilesShowTheirMessage();
};

void tst_WorkspaceTabBarWidgets::init()
{
    shellTargetRects().clear();
    state = std::make_unique<CountingAppState>();
    state->applySnapshot(json(R"({
        "collections": [{"id": "c1", "name": "Collection", "requests": [
            {"id": "r1", "name": "One", "url": "https://one.test"}]}],
        "activeCollectionId": "c1"})"));
    manager = std::make_unique<PluginManager>(*state);
    app = std::make_unique<PluginDrivenApp>(*state, *manager);
    app->resize(1100, 600);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    picker = std::make_unique<ScriptedFilePicker>();
    state->events.clear();
}

void tst_WorkspaceTabBarWidgets::cleanup()
{
    cancelPendingRuntimeAppStateTabRestore();
    setWorkspaceContentTabId(std::nullopt);
    picker.reset();
    app.reset();
    manager.reset();
    state.reset();
}

void tst_WorkspaceTabBarWidgets::threeButtonsWithoutTabs()
{
    QCOMPARE(bar()->height(), 44);
    const QList<std::pair<QString, QString>> buttons = {
        {u"appStateNewWorkspaceButton"_s, u"New workspace"_s},
        {u"appStateSaveWorkspaceFileButton"_s, u"Save workspace state"_s},
        {u"appStateLoadWorkspaceFileButton"_s, u"Load workspace state"_s},
    };
    int left = -1;
    for (const auto &[name, tooltip] : buttons) {
        auto *button = find<QToolButton>(name);
        QCOMPARE(button->toolTip(), tooltip);
        QCOMPARE(button->size(), QSize(40, 40));
        QCOMPARE(button->iconSize(), QSize(20, 20));
        QVERIFY(!button->icon().isNull());
        const int x = button->mapTo(app.get(), QPoint()).x();
        QVERIFY(x > left);
        left = x;
    }
    QVERIFY(shownTabs().isEmpty());
    // Every button is a measured target; "New workspace" under both of its ids.
    QTRY_VERIFY(shellTargetRects().contains("appStateLoadWorkspaceFileButton"));
    QTRY_VERIFY(shellTargetRects().contains("appStateSaveTabButton"));
    const QRectF newRect = shellTargetRects().at("appStateNewWorkspaceButton");
    QCOMPARE(shellTargetRects().at("appStateSaveTabButton"), newRect);
    auto *newButton = find<QToolButton>(u"appStateNewWorkspaceButton"_s);
    QCOMPARE(newRect.toRect(), QRect(newButton->mapTo(app.get(), QPoint()), QSize(40, 40)));
}

void tst_WorkspaceTabBarWidgets::newWorkspaceShowsTheTab()
{
    click(find<QToolButton>(u"appStateNewWorkspaceButton"_s));
    QCOMPARE(shownTabs(), QStringList{u"New Tab 1"_s});
    const std::string id = activeId();
    QPushButton *tab = bar()->tabButton(id);
    QToolButton *close = bar()->closeButton(id);
    QVERIFY(tab && close);
    QCOMPARE(tab->size(), QSize(148, 36));
    QCOMPARE(tab->font().pixelSize(), 13);
    QCOMPARE(close->size(), QSize(22, 22));
    QCOMPARE(close->iconSize(), QSize(15, 15));
    QCOMPARE(close->toolTip(), u"Close New Tab 1"_s);
    QVERIFY(tab->property("activeTab").toBool());
    // The active tab stands out from the bar it sits on: its top edge is not the bar's colour.
    QTRY_VERIFY(tab->visibleRegion().boundingRect() == tab->rect());
    const QImage window = app->grab().toImage();
    const QPoint edge = tab->mapTo(app.get(), QPoint(tab->width() / 2, 0));
    QCOMPARE_NE(window.pixelColor(edge), window.pixelColor(edge - QPoint(0, 3)));
    // 4 pixels after the last button, 4 between the tab and its cross.
    QCoreApplication::processEvents();
    auto *loadButton = find<QToolButton>(u"appStateLoadWorkspaceFileButton"_s);
    QCOMPARE(tab->mapTo(app.get(), QPoint()).x(),
             loadButton->mapTo(app.get(), QPoint()).x() + 40 + 4);
    QCOMPARE(close->mapTo(app.get(), QPoint()).x(), tab->mapTo(app.get(), QPoint()).x() + 148 + 4);
    QTRY_VERIFY(shellTargetRects().contains("appStateTab." + id));
    QTRY_VERIFY(shellTargetRects().contains("appStateTabClose." + id));
    // Nobody was notified: the bar follows the tabs' revision.
    QCOMPARE(state->notifications(), 0);
}

void tst_WorkspaceTabBarWidgets::switchAndCloseByPress()
{
    auto *newButton = find<QToolButton>(u"appStateNewWorkspaceButton"_s);
    click(newButton);
    const std::string first = activeId();
    state->activeRequest->name = "Changed";
    click(newButton);
    const std::string second = activeId();
    QCOMPARE(shownTabs(), (QStringList{u"New Tab 1"_s, u"New Tab 2"_s}));
    QVERIFY(!bar()->tabButton(first)->property("activeTab").toBool());

    // An edit made in the second tab stays there; the first kept what was done in it.
    state->activeRequest->name = "In two";
    click(bar()->tabButton(first));
    QCOMPARE(activeId(), first);
    QVERIFY(bar()->tabButton(first)->property("activeTab").toBool());
    QVERIFY(!bar()->tabButton(second)->property("activeTab").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(state->activeRequest->name, std::string("Changed"));
    click(bar()->tabButton(second));
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);
    QCOMPARE(state->activeRequest->name, std::string("In two"));
    click(bar()->tabButton(first));
    QTRY_VERIFY_WITH_TIMEOUT(!hasPendingRuntimeAppStateTabRestore(), 2000);

    // The cross removes its own tab; the other one becomes active.
    click(bar()->closeButton(first));
    QCOMPARE(shownTabs(), QStringList{u"New Tab 2"_s});
    QCOMPARE(activeId(), second);
    QVERIFY(bar()->tabButton(second)->property("activeTab").toBool());
    QVERIFY(!bar()->tabButton(first));
    click(bar()->closeButton(second));
    QVERIFY(shownTabs().isEmpty());
    QVERIFY(!state->pluginData.contains("runtimeAppStateTabs"));
}

void tst_WorkspaceTabBarWidgets::recordsOutliveRenders()
{
    click(find<QToolButton>(u"appStateNewWorkspaceButton"_s));
    const std::string id = activeId();
    const auto registered = [this](const std::string &key) {
        const Json *registry = findMember(state->pluginData, "uiTargetRegistry");
        return registry && findMember(*registry, key) != nullptr;
    };
    QVERIFY(registered("appStateTab." + id));
    // A render starts the registry afresh with the core targets; the bar's records come back.
    shell()->renderer()->renderNow();
    QVERIFY(registered("sendButton"));
    QVERIFY(registered("appStateNewWorkspaceButton"));
    QVERIFY(registered("appStateTab." + id));
    QCOMPARE(jsonText(state->pluginData["uiTargetRegistry"]["appStateTabClose." + id]["label"]),
             u"\"Close New Tab 1\""_s);
    // Closing the tab takes its records away.
    click(bar()->closeButton(id));
    QVERIFY(!registered("appStateTab." + id));
    QVERIFY(!registered("appStateTabClose." + id));
    QVERIFY(registered("appStateLoadWorkspaceFileButton"));
}

void tst_WorkspaceTabBarWidgets::longNamesAreCut()
{
    state->pluginData["runtimeAppStateTabs"] = json(R"({"activeId": "b", "tabs": [
        {"id": "a", "name": "A name far too long to fit into one tab button of the bar"},
        {"id": "b", "name": "App State"}]})");
    state->notifyListeners();
    QPushButton *tab = bar()->tabButton("a");
    QVERIFY(tab->text().endsWith(QChar(0x2026)));
    QVERIFY(tab->fontMetrics().horizontalAdvance(tab->text()) < 148);
    QCOMPARE(tab->toolTip(), u"A name far too long to fit into one tab button of the bar"_s);
    QCOMPARE(bar()->closeButton("a")->toolTip(),
             u"Close A name far too long to fit into one tab button of the bar"_s);
    // A tab named "App State" shows as the tab of its place.
    QCOMPARE(bar()->tabButton("b")->text(), u"New Tab 2"_s);
}

void tst_WorkspaceTabBarWidgets::stateFilesShowTheirMessage()
{
    const QString file = dir.filePath(u"mine.json"_s);
    picker->answers.push_back(file.toStdString());
    click(find<QToolButton>(u"appStateSaveWorkspaceFileButton"_s));
    QTRY_VERIFY(Snackbar::showing(app.get()));
    QCOMPARE(Snackbar::showing(app.get())->text(), u"Workspace state saved to mine.json"_s);

    state->activeRequest->name = "Changed";
    picker->answers.push_back(file.toStdString());
    click(find<QToolButton>(u"appStateLoadWorkspaceFileButton"_s));
    QTRY_COMPARE(Snackbar::showing(app.get())->text(), u"Workspace state loaded from mine.json"_s);
    QCOMPARE(state->activeRequest->name, std::string("One"));

    // A cancelled pick shows nothing new.
    Snackbar::showing(app.get())->hide();
    click(find<QToolButton>(u"appStateLoadWorkspaceFileButton"_s));
    QTest::qWait(50);
    QVERIFY(!Snackbar::showing(app.get()));
}

QTEST_MAIN(tst_WorkspaceTabBarWidgets)
#include "tst_workspace_tab_bar_widgets.moc"

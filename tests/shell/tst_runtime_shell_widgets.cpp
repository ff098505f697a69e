#include "app/widgets/PluginDrivenApp.h"
#include "automation/widgets/QaGridOverlay.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "runtime/widgets/MeasuredRobotTarget.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/ShellTargets.h"
#include "shell/widgets/RuntimeShell.h"
#include "uikit/widgets/Snackbar.h"
#include "shell/widgets/TargetVisibilityDialog.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QContextMenuEvent>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Records the commands that the shell runs; a held command waits for release().
class CommandRecordingPluginManager : public PluginManager
{
    Q_OBJECT

public:
    using PluginManager::PluginManager;

    QStringList commandsRun;
    bool hold = false;
    bool fail = false;

    QCoro::Task<Json> runCommand(std::string id, Json extraContext) override
    {
        Q_UNUSED(extraContext);
        commandsRun << QString::fromStdString(id);
        if (hold)
            co_await qCoro(this, &CommandRecordingPluginManager::released);
        if (fail)
            throw Failure("command failed");
        co_return Json{{"__action", "showMessage"}};
    }

    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

} // namespace

class tst_RuntimeShellWidgets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<CommandRecordingPluginManager> manager;
    std::unique_ptr<PluginDrivenApp> app;
    QStringList log;

    RuntimeShell *shell() const { return app->shell(); }
    template <typename T> T *find(const char *name) const
    {
        T *found = app->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    // A click that goes through the window, so overlays above the control get their say.
    void clickThroughWindow(QWidget *control, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint at = control->mapTo(app.get(), control->rect().center());
        QTest::mouseClick(app->windowHandle(), button, {}, at);
    }
    void publish(const Json &definition) { Q_EMIT manager->appDefinitionChanged(definition); }

private Q_SLOTS:
    void init();
    void cleanup();

    void titleFollowsTheDefinition_data();
    void titleFollowsTheDefinition();
    void publishedDefinitionKeepsTheObjects();
    void toggleQaGrid_data();
    void toggleQaGrid();
    void gridLetsClicksThrough();
    void showUi();
    void installSamplePlugins_data();
    void installSamplePlugins();
    void saveRunsTheSaveCommand();
    void visibilityDialogGetsTheDefinition();
    void measuredShellTarget();
};

void tst_RuntimeShellWidgets::init()
{
    log.clear();
    setLogSink([this](const std::string &line) { log << QString::fromStdString(line); });
    shellTargetRects().clear();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<CommandRecordingPluginManager>(*state);
    app = std::make_unique<PluginDrivenApp>(*state, *manager);
    app->resize(1000, 700);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    state->events.clear();
}

void tst_RuntimeShellWidgets::cleanup()
{
    app.reset();
    manager.reset();
    state.reset();
    setLogSink({});
}

void tst_RuntimeShellWidgets::titleFollowsTheDefinition_data()
{
    QTest::addColumn<QByteArray>("definition");
    QTest::addColumn<QString>("title");
    QTest::newRow("title given") << R"({"title":"My Client","layout":{}})"_ba
                                 << "My Client";
    QTest::newRow("no title") << R"({"layout":{}})"_ba
                              << "Ostrevan";
    QTest::newRow("title not text") << R"({"title":7,"layout":{}})"_ba
                                    << "Ostrevan";
}

void tst_RuntimeShellWidgets::titleFollowsTheDefinition()
{
    QFETCH(QByteArray, definition);
    QFETCH(QString, title);
    publish(json(definition));
    QCOMPARE(shell()->title(), title);
    QCOMPARE(app->windowTitle(), title);
}

void tst_RuntimeShellWidgets::publishedDefinitionKeepsTheObjects()
{
    RuntimeShell *shellBefore = shell();
    RuntimeRenderer *rendererBefore = shell()->renderer();
    QWidget *boundaryBefore = app->captureBoundary();
    QCOMPARE(rendererBefore->captureBoundary(), boundaryBefore);
    QCOMPARE(jsonText(rendererBefore->layoutNode()["id"]), u"\"root\""_s);

    publish(json(R"({"title":"Next","layout":{"type":"column","id":"next"}})"));
    QCOMPARE(shell(), shellBefore);
    QCOMPARE(shell()->renderer(), rendererBefore);
    QCOMPARE(app->captureBoundary(), boundaryBefore);
    QCOMPARE(jsonText(rendererBefore->layoutNode()), u"{\"type\":\"column\",\"id\":\"next\"}"_s);

    // A layout that a plugin replaced with something else draws an empty root.
    publish(json(R"({"title":"Next","layout":[1,2]})"));
    QCOMPARE(jsonText(rendererBefore->layoutNode()), u"{}"_s);
}

void tst_RuntimeShellWidgets::toggleQaGrid_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("gridOn");
    QTest::newRow("absent: on") << QByteArray() << R"({"enabled":true})"_ba << true;
    QTest::newRow("text true: on") << R"({"enabled":"true"})"_ba
                                   << R"({"enabled":true})"_ba << true;
    QTest::newRow("on: off, look kept")
        << R"({"enabled":true,"cellSize":24,"captureClicks":true,"hidden":{"B2":true}})"_ba
        << R"({"enabled":false,"cellSize":24,"captureClicks":false,"hidden":{},"lastClick":null})"_ba
        << false;
}

void tst_RuntimeShellWidgets::toggleQaGrid()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, gridOn);
    if (!before.isEmpty()) {
        state->setPluginData("qaGridPlugin", json(before));
        state->events.clear();
    }
    QSignalSpy rebuilds(manager.get(), &PluginManager::appDefinitionChanged);
    auto *button = find<QToolButton>("qaGridButton");

    clickThroughWindow(button);

    // A grid switched on reports its rectangle after its first frame: in place, with a
    // scheduled save.
    if (gridOn)
        QTRY_VERIFY(state->pluginData["qaGridPlugin"].contains("overlayRect"));
    Json stored = state->pluginData["qaGridPlugin"];
    QCOMPARE(stored.contains("overlayRect"), gridOn);
    stored.erase("overlayRect");
    QCOMPARE(jsonText(stored), jsonText(json(after)));
    // Notified once, and nothing written: the state reaches disk with the next save.
    const QStringList written =
        gridOn ? QStringList{u"notify"_s, u"schedule 120"_s} : QStringList{u"notify"_s};
    QCOMPARE(state->events, written);
    QCOMPARE(find<QaGridOverlay>("qaGridOverlay")->isVisible(), gridOn);
    QCOMPARE(find<QFrame>("qaGridOffBox")->isVisible(), gridOn);
    QCOMPARE(button->toolTip(), gridOn ? u"Turn QA grid off"_s : u"Turn QA grid on"_s);
    QTRY_COMPARE(rebuilds.count(), 1);
    QTest::qWait(120);
    QCOMPARE(rebuilds.count(), 1);
}

void tst_RuntimeShellWidgets::gridLetsClicksThrough()
{
    clickThroughWindow(find<QToolButton>("qaGridButton"));
    QVERIFY(find<QaGridOverlay>("qaGridOverlay")->isVisible());

    // Under the grid (and the robot overlay above everything) the app bar still answers.
    clickThroughWindow(find<QToolButton>("installSamplePluginsButton"));
    QCOMPARE(manager->commandsRun, QStringList{u"core.plugin.installSample"_s});

    // The grid's own off switch, in the top right corner under the app bar, leaves the bar's
    // actions uncovered and turns the grid off.
    const auto windowRect = [](QWidget *widget) {
        return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    };
    auto *offBox = find<QFrame>("qaGridOffBox");
    for (const char *name : {"qaGridButton", "targetVisibilityButton",
                             "installSamplePluginsButton", "saveWorkspaceButton"})
        QVERIFY2(!windowRect(offBox).intersects(windowRect(find<QToolButton>(name))), name);
    clickThroughWindow(find<QToolButton>("qaGridOffButton"));
    QVERIFY(!find<QaGridOverlay>("qaGridOverlay")->isVisible());
    QCOMPARE(jsonText(state->pluginData["qaGridPlugin"]["enabled"]), u"false"_s);
}

void tst_RuntimeShellWidgets::showUi()
{
    // The floating button covers the content beneath it, so it is there only while something
    // is hidden.
    auto *button = find<QPushButton>("showAllHiddenUiButton");
    QVERIFY(!button->isVisible());
    state->setPluginData("runtimeHiddenTargets", json(R"(["sendButton","rightPanel"])"));
    QVERIFY(button->isVisible());
    state->events.clear();
    QSignalSpy rebuilds(manager.get(), &PluginManager::appDefinitionChanged);

    clickThroughWindow(button);

    QTRY_COMPARE(rebuilds.count(), 1);
    QCOMPARE(jsonText(state->pluginData["runtimeHiddenTargets"]), u"[]"_s);
    QCOMPARE(state->events, (QStringList{u"notify"_s, u"save"_s, u"save done"_s, u"notify"_s}));
    QVERIFY(!button->isVisible());
}

void tst_RuntimeShellWidgets::installSamplePlugins_data()
{
    QTest::addColumn<bool>("fail");
    QTest::addColumn<bool>("hideFirst");
    QTest::addColumn<bool>("message");
    QTest::newRow("done") << false << false << true;
    QTest::newRow("shell gone from screen meanwhile") << false << true << false;
    QTest::newRow("command failed") << true << false << false;
}

void tst_RuntimeShellWidgets::installSamplePlugins()
{
    QFETCH(bool, fail);
    QFETCH(bool, hideFirst);
    QFETCH(bool, message);
    manager->hold = true;
    manager->fail = fail;

    clickThroughWindow(find<QToolButton>("installSamplePluginsButton"));
    QCOMPARE(manager->commandsRun, QStringList{u"core.plugin.installSample"_s});
    QVERIFY(!Snackbar::showing(app.get()));
    if (hideFirst)
        shell()->hide();
    manager->release();
    // The command's coroutine resumes from the event loop.
    QTest::qWait(50);

    Snackbar *bar = Snackbar::showing(app.get());
    QCOMPARE(bar != nullptr, message);
    if (bar)
        QCOMPARE(bar->text(), u"Sample plugins installed"_s);
    // A failure reaches the log, not the window.
    QCOMPARE(log.filter(u"installSamplePlugins failed: Exception: command failed"_s).size(),
             fail ? 1 : 0);
}

void tst_RuntimeShellWidgets::saveRunsTheSaveCommand()
{
    clickThroughWindow(find<QToolButton>("saveWorkspaceButton"));
    QCOMPARE(manager->commandsRun, QStringList{u"core.save"_s});
    QVERIFY(!Snackbar::showing(app.get()));
}

void tst_RuntimeShellWidgets::visibilityDialogGetsTheDefinition()
{
    const Json definition = json(R"({"title":"Shown","layout":{"id":"root"}})");
    publish(definition);
    QStringList handed;
    connect(shell(), &RuntimeShell::targetVisibilityDialogRequested, this,
            [&](const Json &shown) { handed << jsonText(shown); });
    clickThroughWindow(find<QToolButton>("targetVisibilityButton"));
    QCOMPARE(handed, QStringList{jsonText(definition)});
    // The dialog lists what that definition holds.
    auto *dialog = app->findChild<TargetVisibilityDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->shownIds().contains(u"root"_s));
}

void tst_RuntimeShellWidgets::measuredShellTarget()
{
    // Every render empties the registry mirror: the shell's record is written after it, without
    // a notification (which would render again).
    QTRY_VERIFY(shell()->renderer()->renderCount() > 0 && !shell()->renderer()->renderPending());
    state->setPluginData("uiTargetRegistry",
                         json(R"({"tab.known":{"id":"tab.known","type":"workspaceTab"}})"),
                         false);
    auto *holder = new QWidget(shell()->renderer());
    auto *layout = new QHBoxLayout(holder);
    auto *known = new QPushButton(u"Known"_s);
    auto *unknown = new QPushButton(u"Unknown"_s);
    layout->addWidget(shell()->measuredShellTarget("tab.known", known));
    layout->addWidget(shell()->measuredShellTarget("tab.unknown", unknown));
    holder->move(30, 40);
    holder->show();

    QTRY_VERIFY(shellTargetRects().contains("tab.unknown"));
    const QRectF rect = shellTargetRects().at("tab.unknown");
    QCOMPARE(rect.topLeft().toPoint(), unknown->mapTo(app.get(), QPoint(0, 0)));
    QCOMPARE(rect.size().toSize(), unknown->size());

    const auto popupText = [&](QPushButton *button) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                button->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(button, &event);
        auto *menu = button->findChild<QMenu *>(u"shellTargetPopup"_s);
        if (!menu)
            return QString();
        const QString text = menu->findChild<QLabel *>(u"shellTargetRecord"_s)->text();
        menu->close();
        return text;
    };
    QCOMPARE(jsonText(parseJson(popupText(unknown).toStdString())),
             jsonText(json(R"({"targetId":"tab.unknown","id":"tab.unknown","type":"shellTarget",
                             "label":"tab.unknown"})")));
    QCOMPARE(jsonText(parseJson(popupText(known).toStdString())),
             u"{\"id\":\"tab.known\",\"type\":\"workspaceTab\"}"_s);
}

QTEST_MAIN(tst_RuntimeShellWidgets)
#include "tst_runtime_shell_widgets.moc"

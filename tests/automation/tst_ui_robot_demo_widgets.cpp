/*
 * Runs the robot demo from end to end against a local HTTP server. The test shows the window,
 * installs the plugins, stores the URL and expected status for the demo, and clicks its run
 * button. While the tour works, a timer samples the cursor's label and the overlay from the event
 * loop that the waiting macros keep turning. The result is then checked on four sides: the stored
 * run record, the server's request list, the app state and the sampled labels.
 */
#include "app/RendererComposition.h"
#include "app/widgets/PluginDrivenApp.h"
#include "app/widgets/WindowRendererComposer.h"
#include "automation/widgets/InAppRobotOverlay.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "shell/widgets/RuntimeShell.h"
#include "support/FirstStartHost.h"
#include "support/LoopbackServer.h"
#include "workspace/ApiRequest.h"
#include "workspace/WorkspaceTabRestore.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimer>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The shipped robot demo in the real window: its button lets the robot type the URL, press
// Send and check the response's status, with the robot's cursor drawn on the way.
class tst_UiRobotDemoWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void theTourSendsToTheLoopbackServerWithTheCursorShown();

private:
    // Needs `app`, so it can be called only between its creation in the test and cleanup().
    RuntimeRenderer *renderer() const { return app->shell()->renderer(); }
    QWidget *target(const char *id) const { return renderer()->host().widgetForTarget(id); }

    std::unique_ptr<FirstStartHost> host;
    std::unique_ptr<PluginDrivenApp> app;
};

void tst_UiRobotDemoWidgets::initTestCase()
{
    // Set once, before the window exists, and kept for the rest of the process.
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

void tst_UiRobotDemoWidgets::cleanup()
{
    // The window was built on the host's state and plugin manager, so it has to go before the
    // host.
    app.reset();
    host.reset();
    cancelPendingRuntimeAppStateTabRestore();
}

void tst_UiRobotDemoWidgets::theTourSendsToTheLoopbackServerWithTheCursorShown()
{
    LoopbackServer server;
    // The demo is told below to expect 201, so a tour that passes must have read this server's
    // answer.
    server.respond("/demo", CannedResponse{201, {}, "made"});
    host = std::make_unique<FirstStartHost>();
    CountingAppState &state = host->state;
    app = std::make_unique<PluginDrivenApp>(state, *host->manager);
    app->resize(1400, 1000);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    host->installCriticalPlugins();
    // The controls appear some time after the plugins are installed, so the lookup is repeated
    // until both are there.
    QTRY_VERIFY(target("demoUiRobotRunButton") && target("urlInput"));
    const std::string url = server.url("/demo").toStdString();
    state.setPluginData("demoUiRobot", Json{{"url", url}, {"expectedStatus", "201"}});

    // What the cursor showed while the robot worked, sampled as a person would see it.
    QStringList labels;
    bool overlayShown = false;
    QTimer sampler;
    sampler.setInterval(10);
    // The lambda refers to locals. `sampler` is declared after the ones it fills, so it is
    // destroyed before them even when a failed check returns early.
    connect(&sampler, &QTimer::timeout, this, [&] {
        const Json *cursor = findMember(state.pluginData, "uiRobot");
        // The record does not exist until the cursor is first written, so early samples find
        // nothing.
        if (!cursor || !cursor->is_object())
            return;
        const Json *visible = findMember(*cursor, "visible");
        const Json *label = findMember(*cursor, "label");
        if (visible && visible->is_boolean() && visible->get<bool>() && label &&
            label->is_string() && !label->get<std::string>().empty()) {
            const QString text = QString::fromStdString(label->get<std::string>());
            // Only a change of label is added: ten samples in a row of "URL field" give one entry,
            // and a label that comes back later is listed again.
            if (labels.isEmpty() || labels.back() != text) {
                labels << text;
                if (text == u"Send"_s) {
                    // The overlay is looked at when the label turns to "Send", the moment the
                    // robot should be visibly on the button.
                    overlayShown = app->robotOverlay()->isVisible();
                    // Setting OSTREVAN_GRAB to a folder saves a picture of this moment there;
                    // unset or empty, nothing is written.
                    if (const QByteArray folder = qgetenv("OSTREVAN_GRAB"); !folder.isEmpty())
                        app->grab().save(QString::fromLocal8Bit(folder) + u"/demo-ui-robot-send.png"_s);
                }
            }
        }
    });
    sampler.start();

    QWidget *control = target("demoUiRobotRunButton");
    // The target may be the button itself or a widget that holds it.
    auto *button = qobject_cast<QAbstractButton *>(control);
    if (!button)
        button = control->findChild<QAbstractButton *>();
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);

    // Gives an empty text while there is no run record or its status is not text, so the wait
    // below simply goes on.
    auto lastRunStatus = [&] {
        const Json *run = findMember(state.pluginData, "uiRobotLastRun");
        const Json *status = run ? findMember(*run, "status") : nullptr;
        return status && status->is_string() ? QString::fromStdString(status->get<std::string>())
                                              : QString();
    };
    // Waiting for either end state lets a failed tour stop at once and print its record below,
    // instead of using up the 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(lastRunStatus() == u"passed"_s || lastRunStatus() == u"failed"_s,
                             30000);
    sampler.stop();
    const Json *run = findMember(state.pluginData, "uiRobotLastRun");
    QVERIFY2(lastRunStatus() == u"passed"_s, run ? dumpJson(*run).c_str() : "no run");

    // Exactly one request also shows that the robot did not press Send twice.
    QCOMPARE(server.requests().size(), std::size_t(1));
    QCOMPARE(state.response.statusCode, std::optional<std::int64_t>(201));
    QCOMPARE(QString::fromStdString(state.activeRequest->url), QString::fromStdString(url));
    QVERIFY2(labels.contains(u"URL field"_s) && labels.contains(u"Send"_s),
             qPrintable(labels.join(u", "_s)));
    QVERIFY(overlayShown);

    // The queue yields once more after the tour's command; the window goes only when it is idle,
    // so no suspended drain is left behind.
    PluginCommandQueue &queue = compositionOf(*app->shell()->renderer()).actions.queue;
    QTRY_VERIFY(!queue.draining());
}

QTEST_MAIN(tst_UiRobotDemoWidgets)
#include "tst_ui_robot_demo_widgets.moc"

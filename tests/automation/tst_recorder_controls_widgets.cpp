#include "actions/ActionRuntime.h"
#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "automation/WorkflowRecorder.h"
#include "automation/WorkflowRecorderControls.h"
#include "common/GlobalInput.h"
#include "plugins/BaseAppDefinition.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/AwaitTask.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/ScriptedFilePicker.h"
#include "support/VirtualQueueTimers.h"
#include "uikit/widgets/Navigator.h"
#include "uikit/widgets/Snackbar.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Closing before the time is set gets the buffered bytes out first, as a later write would move
// the modification time again. The second open uses ReadWrite because WriteOnly alone would
// truncate the content. A failing QVERIFY returns from this helper only; the calling test carries
// on.
void writeFile(const QString &path, const QByteArray &content, qint64 modifiedSecs)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(modifiedSecs),
                             QFileDevice::FileModificationTime));
}

} // namespace

// The recorder controls in a shown renderer: the buttons and the status line, the plugin list
// place, the "Recorded Workflow" dialog and the "Load Replay" choice.
class tst_RecorderControlsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void buttonsAndStatusFollowTheRecording();
    void pluginListPlacesThePanelAfterUpload();
    void recordedWorkflowDialogCopiesAndClears();
    void recordedWorkflowDialogWithoutSteps();
    void severalFilesAreChosenNewestFirst();

private:
    // Declared in the order of dependence: the timers hold on to the clock, the manager and the
    // renderer to the app state. cleanup() releases them the other way round.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<ScriptedFilePicker> picker;
    std::unique_ptr<FakeClipboard> board;
    std::unique_ptr<Navigator> navigator;
    // Not deleted through this pointer: it is handed to the navigator as its home, and cleanup()
    // resets the navigator and merely nulls this.
    RuntimeRenderer *renderer = nullptr;

    // Looked up through the renderer on each call, so it is the recorder of the renderer that
    // show() built last.
    WorkflowRecorder &recorder() { return compositionOf(*renderer).recorder; }
    WorkflowRecorderControls &controls() { return compositionOf(*renderer).recorderControls; }
    // Waits until the window is active, since clicks and focus depend on it, and then settles
    // once, so a test can read the first rendering right after this call.
    void show(const Json &layout)
    {
        renderer = new RuntimeRenderer(layout, *appState, *manager, nullptr,
                                       windowRendererComposer());
        navigator->setHome(renderer);
        navigator->resize(520, 900);
        navigator->show();
        navigator->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
        settle();
    }
    // The first pass delivers what a click or a state change has posted, the render then draws the
    // resulting state, and the second pass handles what the render itself posted, such as layout
    // requests. Leaving out the last pass could give positions and sizes from before the layout.
    void settle()
    {
        QCoreApplication::processEvents();
        renderer->renderNow();
        QCoreApplication::processEvents();
    }
    // Searches the navigator's whole object tree by object name and gives null when nothing of
    // that type has the name. Dialogs are found this way too.
    template <typename T> T *find(const QString &name) const
    {
        return navigator->findChild<T *>(name);
    }
    QPushButton *button(const char *id) const { return find<QPushButton>(QString::fromLatin1(id)); }
    QString status() const
    {
        // A missing label yields a text instead of a null access, so a failed comparison shows
        // what was wrong.
        QLabel *label = find<QLabel>(u"workflowRecorderStatus"_s);
        return label ? label->text() : u"<none>"_s;
    }
    // Enabled state of Record, Play, Save and Load.
    QString enabledStates() const
    {
        // One character per button in the order of the list: 1 enabled, 0 disabled, ? not found.
        // "1001" therefore means that Record and Load can be pressed while Play and Save cannot.
        QString states;
        for (const char *id : {"workflowRecorderButton", "workflowReplayRecordingButton",
                               "workflowSaveRecordingButton", "workflowLoadRecordingButton"}) {
            QPushButton *push = button(id);
            states += !push ? u'?' : push->isEnabled() ? u'1' : u'0';
        }
        return states;
    }
    // Reads the label under which the target is registered, not the text of the widget. The
    // registry is reached without the renderer.
    QString targetLabel(const char *id) const
    {
        const Json *record = RuntimeRendererState::uiTargetRegistry().find(id);
        return record ? QString::fromStdString(lenientText(*record, "label")) : u"<none>"_s;
    }
};

void tst_RecorderControlsWidgets::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    // The input time and the controller binds are reached through free functions rather than the
    // fixture, so they are reset by hand to keep one test from affecting the next.
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    manager->timers = timers.get();
    // Running the command p.stop hands back an action that stops the recording, which is how the
    // dialog test imitates a plugin ending it.
    manager->answers["p.stop"] = {Json{{"__action", "workflow.stopRecording"}}};
    picker = std::make_unique<ScriptedFilePicker>();
    board = std::make_unique<FakeClipboard>();
    navigator = std::make_unique<Navigator>();
}

void tst_RecorderControlsWidgets::cleanup()
{
    navigator.reset();
    // A short turn of the event loop lets work that the closing widgets left behind run while the
    // app state, manager and clock still exist.
    QTest::qWait(1);
    renderer = nullptr;
    board.reset();
    picker.reset();
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_RecorderControlsWidgets::buttonsAndStatusFollowTheRecording()
{
    show(json(R"({"type":"column","id":"root","children":[
        {"type":"workflowRecorderControls","id":"recorder","label":"ignored"}]})"));
    QCOMPARE(status(), u"No recording loaded"_s);
    QCOMPARE(enabledStates(), u"1001"_s);
    QCOMPARE(targetLabel("workflowRecorderButton"), u"Record"_s);
    QCOMPARE(targetLabel("workflowLoadRecordingButton"), u"Load"_s);
    QCOMPARE(button("workflowReplayRecordingButton")->width(), 112);

    // Record: the button turns into Stop Recording; Play and Save wait for a step.
    QTest::mouseClick(button("workflowRecorderButton"), Qt::LeftButton);
    settle();
    QVERIFY(recorder().isRecordingWorkflow());
    QCOMPARE(status(), u"Recording... 0 step(s)"_s);
    QCOMPARE(targetLabel("workflowRecorderButton"), u"Stop Recording"_s);
    QCOMPARE(button("workflowRecorderButton")->toolTip(), u"Stop Recording"_s);
    QCOMPARE(enabledStates(), u"1001"_s);
    // The recorder's own buttons are no steps.
    QCOMPARE(jsonText(recorder().recordedSteps()), u"[]"_s);

    // Put straight into the recorder, without a click. A single step is enough to turn "1001" into
    // "1111", even though the recording is still running.
    recorder().recordWorkflowStep("click", Json{{"targetId", "x"}, {"notify", true}});
    settle();
    QCOMPARE(status(), u"Recording... 1 step(s)"_s);
    QCOMPARE(enabledStates(), u"1111"_s);

    // Stopping from the panel opens no dialog.
    QTest::mouseClick(button("workflowRecorderButton"), Qt::LeftButton);
    settle();
    QVERIFY(!recorder().isRecordingWorkflow());
    QCOMPARE(navigator->dialogCount(), 0);
    QCOMPARE(status(), u"1 step(s) ready"_s);
    QCOMPARE(targetLabel("workflowRecorderButton"), u"Record"_s);
    QCOMPARE(enabledStates(), u"1111"_s);

    // A runtime-hidden button draws nothing.
    compositionOf(*renderer).actions.interpreter.setRuntimeTargetHidden("workflowSaveRecordingButton",
                                                                       true);
    settle();
    // findChild also returns widgets that are merely invisible, so null shows that no such button
    // exists at all. Load is checked as well, to show that the rest of the panel stayed.
    QVERIFY(!button("workflowSaveRecordingButton"));
    QVERIFY(button("workflowLoadRecordingButton"));
}

void tst_RecorderControlsWidgets::pluginListPlacesThePanelAfterUpload()
{
    // Uses the layout of the base app itself, cut down to its left sidebar. If no region had that
    // id, the is_object() check would end the test before anything is shown.
    const Json definition = baseAppDefinition();
    Json sidebar;
    for (const Json &region : definition.at("layout").at("children"))
        if (region.at("id") == "leftSidebar")
            sidebar = region;
    QVERIFY(sidebar.is_object());
    show(sidebar);
    // The panel is looked up and must be visible below, so the accordion is opened in the state
    // first and then rendered.
    renderer->state().elementStates().setOpenState("pluginsAccordion", true);
    settle();
    auto *panel = find<QWidget>(u"workflowRecorderControls"_s);
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QWidget *upload = renderer->host().widgetForTarget("uploadPluginButton");
    QWidget *scan = renderer->host().widgetForTarget("scanPluginDirectoryButton");
    QVERIFY(upload && scan);
    // The position of a widget is relative to its parent, and these three may have different
    // parents. Mapping each origin to the navigator makes the heights comparable: upload above
    // panel above scan.
    const int panelTop = panel->mapTo(navigator.get(), QPoint(0, 0)).y();
    QVERIFY(upload->mapTo(navigator.get(), QPoint(0, 0)).y() < panelTop);
    QVERIFY(panelTop < scan->mapTo(navigator.get(), QPoint(0, 0)).y());
    QCOMPARE(status(), u"No recording loaded"_s);
}

void tst_RecorderControlsWidgets::recordedWorkflowDialogCopiesAndClears()
{
    show(json(R"({"type":"column","id":"root","children":[
        {"type":"workflowRecorderControls"},
        {"type":"button","id":"stopButton","text":"Stop","command":"p.stop"}]})"));
    // On the virtual timers the queue's waits pass only when the test advances them, so this has
    // to be set up before the click that queues a command.
    PluginCommandQueue &queue = compositionOf(*renderer).actions.queue;
    queue.setTimers(*timers);
    queue.settings.quietWait = false;
    recorder().startWorkflowRecording();
    recorder().recordWorkflowStep("click", Json{{"targetId", "goButton"}, {"label", "Go"}});
    settle();

    // A plugin's stop shows the dialog (the panel's own stop does not).
    QTest::mouseClick(renderer->host().widgetForTarget("stopButton")->findChild<QPushButton *>(),
                      Qt::LeftButton);
    // Moves the queue on far enough to run p.stop and the stop action it answers with. The dialog
    // then opens in a later turn of the event loop, hence the QTRY.
    timers->advanceMillis(20);
    QTRY_COMPARE(navigator->dialogCount(), 1);
    auto *dialog = find<QWidget>(u"recordedWorkflowDialog"_s);
    QVERIFY(dialog);
    auto *prompt = find<QPlainTextEdit>(u"recordedWorkflowPrompt"_s);
    QVERIFY(prompt);
    QVERIFY(prompt->isReadOnly());
    // The dialog shows the recorder's prompt unchanged, and the copy below has to put that same
    // text on the clipboard.
    QCOMPARE(prompt->toPlainText().toStdString(), recorder().recordingAiPrompt());
    QVERIFY(prompt->toPlainText().contains(u"Replay recorded workflow"_s));

    QPushButton *copy = find<QPushButton>(u"recordedWorkflowCopy"_s);
    QVERIFY(copy && copy->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(board->content, recorder().recordingAiPrompt());
    Snackbar *message = Snackbar::showing(renderer);
    QVERIFY(message);
    QCOMPARE(message->text(), u"Recorded workflow prompt copied"_s);
    // Copying leaves the dialog open, so Clear can still be pressed in it.
    QCOMPARE(navigator->dialogCount(), 1);

    QTest::mouseClick(find<QPushButton>(u"recordedWorkflowClear"_s), Qt::LeftButton);
    QTRY_COMPARE(navigator->dialogCount(), 0);
    // Clearing removes the recorder's key from the plugin data altogether; it does not leave a
    // recording with an empty step list.
    QTRY_VERIFY(!findMember(appState->pluginData, "runtimeInteractionRecorder"));
    settle();
    QCOMPARE(status(), u"No recording loaded"_s);
    // The queue ends its drain on the virtual timers, which nothing else advances.
    timers->advanceMillis(20);
}

void tst_RecorderControlsWidgets::recordedWorkflowDialogWithoutSteps()
{
    show(json(R"({"type":"workflowRecorderControls"})"));
    recorder().startWorkflowRecording();
    // The task is kept rather than awaited, because it ends only after the dialog is closed;
    // waiting here would leave nobody to press Close.
    auto stopped = recorder().stopWorkflowRecordingAndShowPrompt();
    QTRY_COMPARE(navigator->dialogCount(), 1);
    QVERIFY(!find<QPlainTextEdit>(u"recordedWorkflowPrompt"_s));
    auto *empty = find<QLabel>(u"recordedWorkflowEmpty"_s);
    QVERIFY(empty);
    QCOMPARE(empty->text(), u"No recorded steps yet."_s);
    QVERIFY(!find<QPushButton>(u"recordedWorkflowCopy"_s)->isEnabled());
    QTest::mouseClick(find<QPushButton>(u"recordedWorkflowClose"_s), Qt::LeftButton);
    awaitTask(std::move(stopped));
    // Needs no QTRY: the awaited task has ended, and the dialog must be gone by then.
    QCOMPARE(navigator->dialogCount(), 0);
    // Close keeps the stopped recording.
    QVERIFY(findMember(appState->pluginData, "runtimeInteractionRecorder"));
}

void tst_RecorderControlsWidgets::severalFilesAreChosenNewestFirst()
{
    show(json(R"({"type":"workflowRecorderControls"})"));
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Gives the path and a recording with a single click step. The target differs per file, so the
    // loaded step tells which file was read.
    const auto file = [&](const char *name, const char *target) {
        return std::pair(temp.path() + u'/' + QLatin1String(name),
                         QByteArray(R"({"steps":[{"kind":"click","at":"t","targetId":")") +
                             target + R"("}]})");
    };
    const auto [older, olderText] = file("older.json", "fromOlder");
    const auto [newer, newerText] = file("newer.json", "fromNewer");
    const auto [upper, upperText] = file("NEWEST.JSON", "fromUpper");
    writeFile(older, olderText, 1'700'000'000);
    writeFile(newer, newerText, 1'700'000'500);
    // The latest time of the three, yet the file must be absent from the list below, because only
    // the lower-case extension counts.
    writeFile(upper, upperText, 1'700'000'900);

    // Cancel: nothing loads.
    picker->answers.push_back(temp.path().toStdString());
    QTest::mouseClick(button("workflowLoadRecordingButton"), Qt::LeftButton);
    QTRY_COMPARE(navigator->dialogCount(), 1);
    auto *list = find<QListWidget>(u"loadReplayFiles"_s);
    QVERIFY(list);
    QStringList entries;
    // An entry holds the file name on its first line and the modification time after the line
    // break; section() takes them apart.
    for (int row = 0; row < list->count(); ++row)
        entries << list->item(row)->text().section(u'\n', 0, 0);
    QCOMPARE(entries, (QStringList{u"newer.json"_s, u"older.json"_s}));
    QCOMPARE(list->item(0)->text().section(u'\n', 1),
             QDateTime::fromSecsSinceEpoch(1'700'000'500).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s));
    QTest::mouseClick(find<QPushButton>(u"loadReplayCancel"_s), Qt::LeftButton);
    QTRY_COMPARE(navigator->dialogCount(), 0);
    // That nothing was loaded cannot be polled for, so a wrongly started load gets 20 ms to show
    // itself.
    QTest::qWait(20);
    QVERIFY(!findMember(appState->pluginData, "runtimeInteractionRecorder"));

    // A tap on an entry loads that file.
    picker->answers.push_back(temp.path().toStdString());
    QTest::mouseClick(button("workflowLoadRecordingButton"), Qt::LeftButton);
    QTRY_COMPARE(navigator->dialogCount(), 1);
    list = find<QListWidget>(u"loadReplayFiles"_s);
    QVERIFY(list);
    // Row 1 is older.json, as the newest comes first. Tapping it rather than row 0 proves that the
    // tapped entry decides. The rectangle is in viewport coordinates, so the click goes to the
    // viewport.
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QTRY_COMPARE(navigator->dialogCount(), 0);
    QTRY_VERIFY(!recorder().recordedSteps().empty());
    QCOMPARE(QString::fromStdString(lenientText(recorder().recordedSteps().at(0), "targetId")),
             u"fromOlder"_s);
    QCOMPARE(QString::fromStdString(lenientText(recorder().recorderData(), "filePath")), older);
    settle();
    QCOMPARE(status(), u"1 step(s) ready"_s);
    // Cancelling the file dialog does not make the next load reuse the directory: the picker was
    // asked both times.
    QCOMPARE(picker->requests,
             (std::vector<std::string>{"directory Choose Replay Load Directory",
                                       "directory Choose Replay Load Directory"}));
}

QTEST_MAIN(tst_RecorderControlsWidgets)
#include "tst_recorder_controls_widgets.moc"

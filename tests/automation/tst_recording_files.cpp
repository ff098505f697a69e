/*
 * Checks at the level of data how recordings are saved, loaded and replayed. setSteps() puts a
 * recording into the recorder, the scripted picker names a directory inside a temporary one, and
 * awaitTask() carries the task of the controls to its end; the recorder data or the file text is
 * then compared literally. That works because the clock starts at a fixed moment and the time zone
 * is pinned before the first test. The replay tests script the answers of commands and watch the
 * app state's change notifications to see when the replay flags go on and off.
 */
#include "actions/ActionRuntime.h"
#include "automation/WorkflowRecorder.h"
#include "automation/WorkflowRecorderControls.h"
#include "automation/WorkflowRecordingFiles.h"
#include "common/Clock.h"
#include "common/FileWrites.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "support/RecordingChangeListener.h"
#include "support/ScriptedCommandManager.h"
#include "support/ScriptedFilePicker.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <ctime>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// In microseconds, and the source of the numbers expected below: the seconds part 1767323045 gives
// the stamp 20260102030405, the milliseconds 1767323045123 end the run ids, and the full value
// ends the recording's id.
constexpr std::int64_t fixedNow = 1'767'323'045'123'456; // 2026-01-02T03:04:05.123456Z

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// With the default of 0 the file keeps the time of its writing. Otherwise it is closed and
// reopened first, so that no buffered write changes the time afterwards; ReadWrite keeps the
// content.
void writeFile(const QString &path, const QByteArray &content, qint64 modifiedSecs = 0)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    if (modifiedSecs > 0) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(modifiedSecs),
                                 QFileDevice::FileModificationTime));
    }
}

} // namespace

// Recording files and replay without widgets: the saved text, the file name rule, what a load
// accepts, the choice of the file in a directory, and the replay flags.
class tst_RecordingFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fileNames_data();
    void fileNames();
    void saveThenLoadRoundTrip();
    void saveWithoutStepsOrDirectoryDoesNothing();
    void unwritableDirectoryKeepsTheRecording();
    void loads_data();
    void loads();
    void directoryListing();
    void oneFileLoadsWithoutDialog();
    void failingReplayClearsTheFlagsAndRestores();
    void readValueOnlyReplaySetsAndClearsTheFlags();
    void secondPlayWhileReplayingIsIgnored();

private:
    // The renderer is built on the app state and the manager, and the timers on the clock, so
    // cleanup() releases these in the reverse of the order in which init() makes them.
    std::unique_ptr<FakeClock> fakeClock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    std::unique_ptr<ScriptedFilePicker> picker;
    std::unique_ptr<QTemporaryDir> temp;

    WorkflowRecorder &recorder() { return renderer->composition.recorder; }
    WorkflowRecorderControls &controls() { return renderer->composition.recorderControls; }
    // Only joins the text and creates nothing, so it also serves for paths that must not exist.
    // Without a name it gives the temporary directory itself.
    QString dir(const QString &name = {}) const
    {
        return name.isEmpty() ? temp->path() : temp->path() + u'/' + name;
    }
    // Replaces the recorder data as a whole instead of recording step by step. The steps must be
    // the text of a JSON list. The order in which the keys are added here is the order in which
    // the saved file shows them. With recording set to true the recorder counts as still running,
    // which lets a test see whether an operation stopped it.
    void setSteps(const QByteArray &steps, bool recording = false)
    {
        Json data = Json::object();
        data["recording"] = recording;
        data["startedAt"] = "2026-01-02T03:04:00.000Z";
        data["steps"] = json(steps);
        recorder().setRecorderData(std::move(data));
    }
};

void tst_RecordingFiles::initTestCase()
{
    // The recording's name carries the local time: pinned so the expected texts hold anywhere.
    qputenv("TZ", "UTC");
    // Makes the C library take over the changed variable. It runs once, before any test converts a
    // time.
    tzset();
}

void tst_RecordingFiles::init()
{
    fakeClock = std::make_unique<FakeClock>(fixedNow);
    timers = std::make_unique<VirtualQueueTimers>(*fakeClock);
    appState = std::make_unique<AppState>();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    manager->timers = timers.get();
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    picker = std::make_unique<ScriptedFilePicker>();
    // A fresh directory per test, as the listing and the loading without a dialog depend on
    // exactly which files are present.
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
}

void tst_RecordingFiles::cleanup()
{
    temp.reset();
    picker.reset();
    renderer.reset();
    manager.reset();
    appState.reset();
    timers.reset();
    fakeClock.reset();
}

// Rows for fileNames(). The name is put in lower case, each run of characters other than a to z
// and digits becomes one hyphen, and hyphens at the ends go. The time to the second and the
// extension follow. "--My  Flow!! v2--" thus becomes my-flow-v2, then -20260102030405.json.
void tst_RecordingFiles::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a saved recording's name")
        << u"Recording 2026-01-02T03:04:05.123456"_s
        << u"recording-2026-01-02t03-04-05-123456-20260102030405.json"_s;
    QTest::newRow("runs and ends of other characters") << u"--My  Flow!! v2--"_s
                                                       << u"my-flow-v2-20260102030405.json"_s;
    // The first letter and the third are not in a to z: the one at the start is trimmed away, the
    // other splits the word, which leaves n and code.
    QTest::newRow("letters outside a to z separate") << u"Ünïcode ✓"_s
                                                     << u"n-code-20260102030405.json"_s;
    // When no character is left, "recording" takes the place of the name, so the file name does
    // not begin with a hyphen.
    QTest::newRow("nothing left") << u"!!!"_s << u"recording-20260102030405.json"_s;
    QTest::newRow("empty") << QString() << u"recording-20260102030405.json"_s;
    // Dots and slashes are separators like the rest, so the leading run vanishes and the result is
    // a plain file name that cannot lead out of the chosen directory.
    QTest::newRow("no path survives") << u"../../etc/passwd"_s
                                      << u"etc-passwd-20260102030405.json"_s;
}

void tst_RecordingFiles::fileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(text(workflowRecordingFiles::safeWorkflowRecordingFileName(name.toStdString(),
                                                                         fixedNow)),
             expected);
}

void tst_RecordingFiles::saveThenLoadRoundTrip()
{
    // Starts as a running recording, so the save has to stop it as well: the file below already
    // says false. The click has a command and the other step a bind, to show what becomes of them
    // in the driver scenario.
    setSteps(R"([{"kind":"setValue","at":"2026-01-02T03:04:01.000Z","targetId":"urlInput","selector":"#urlInput","bind":"activeRequest.url","value":"http://127.0.0.1/a"},
                 {"kind":"click","at":"2026-01-02T03:04:02.000Z","targetId":"sendButton","selector":"#sendButton","label":"Send","command":"core.request.send"}])",
             true);
    // None of these three levels exists yet; the save has to create them.
    const QString target = dir(u"made/on/save"_s);
    picker->answers.push_back(target.toStdString());
    awaitTask(controls().saveCurrentWorkflowRecordingToDirectory());
    QCOMPARE(picker->requests, (std::vector<std::string>{"directory Choose Replay Save Directory"}));

    // The recording is named after the local time, "Recording 2026-01-02T03:04:05.123456". The
    // file name rule turns its colons and the dot into hyphens and appends the stamp, which is why
    // the time appears twice.
    const QString path = target + u"/recording-2026-01-02t03-04-05-123456-20260102030405.json"_s;
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The comparison below is exact to the character: two spaces of indent and no line break at
    // the end. In the driver scenario the steps become actions without times, selectors or labels.
    // The click on sendButton, whose command is core.request.send, triggers
    // core.request.sendButton there.
    const QString written = QString::fromUtf8(file.readAll());
    // Keys already in the recording keep their place; no filePath reaches the file.
    QCOMPARE(written, uR"({
  "format": "ostrevan.workflowRecording",
  "version": 1,
  "recording": {
    "recording": false,
    "startedAt": "2026-01-02T03:04:00.000Z",
    "steps": [
      {
        "kind": "setValue",
        "at": "2026-01-02T03:04:01.000Z",
        "targetId": "urlInput",
        "selector": "#urlInput",
        "bind": "activeRequest.url",
        "value": "http://127.0.0.1/a"
      },
      {
        "kind": "click",
        "at": "2026-01-02T03:04:02.000Z",
        "targetId": "sendButton",
        "selector": "#sendButton",
        "label": "Send",
        "command": "core.request.send"
      }
    ],
    "id": "recording-1767323045123456",
    "name": "Recording 2026-01-02T03:04:05.123456",
    "savedAt": "2026-01-02T03:04:05.123456Z",
    "updatedAt": "2026-01-02T03:04:05.123456Z",
    "driverScenario": {
      "runId": "saved-recording-1767323045123",
      "record": true,
      "captureEveryStep": true,
      "steps": [
        {
          "__action": "ui.setValue",
          "targetId": "urlInput",
          "value": "http://127.0.0.1/a"
        },
        {
          "__action": "triggerTarget",
          "targetId": "core.request.sendButton"
        }
      ]
    }
  }
})"_s);

    // Saving stopped the recording and remembers where it went.
    Json saved = recorder().recorderData();
    QVERIFY(!recorder().isRecordingWorkflow());
    // The path and the time of saving are added to the recorder data only; the file text above
    // contains neither.
    QCOMPARE(text(lenientText(saved, "filePath")), path);
    QCOMPARE(text(lenientText(saved, "savedToDirectoryAt")), u"2026-01-02T03:04:05.123456Z"_s);

    // Back from the directory: the same recording, with where and when it was loaded.
    recorder().clearRecording();
    // Two seconds on, the load times read 03:04:07 and cannot be mistaken for the save times at
    // 03:04:05. The recorder was cleared first, so whatever it holds next must come from the file.
    fakeClock->advanceMillis(2000);
    picker->answers.push_back(target.toStdString());
    awaitTask(controls().loadWorkflowRecordingFromDirectory());
    const Json loaded = recorder().recorderData();
    // Built from the text that was written, so the load may add these three keys but must leave
    // the rest as it was.
    Json expected = json(written.toUtf8()).at("recording");
    expected["filePath"] = path.toStdString();
    expected["loadedFromDirectoryAt"] = "2026-01-02T03:04:07.123456Z";
    expected["loadedAt"] = "2026-01-02T03:04:07.123456Z";
    QCOMPARE(jsonText(loaded), jsonText(expected));
}

void tst_RecordingFiles::saveWithoutStepsOrDirectoryDoesNothing()
{
    // No steps: no picker.
    setSteps("[]");
    awaitTask(controls().saveCurrentWorkflowRecordingToDirectory());
    QVERIFY(picker->requests.empty());
    // The recording to be saved is likewise missing when there are no steps.
    QVERIFY(!controls().workflowRecordingFromCurrent());

    // A cancelled or blank pick leaves everything as it was.
    setSteps(R"([{"kind":"click","at":"x","targetId":"a"}])", true);
    const QString before = jsonText(recorder().recorderData());
    // One answer per save, in this order: nullopt is the cancelled pick, the spaces are a pick
    // that is blank.
    picker->answers.push_back(std::nullopt);
    picker->answers.push_back("   ");
    awaitTask(controls().saveCurrentWorkflowRecordingToDirectory());
    awaitTask(controls().saveCurrentWorkflowRecordingToDirectory());
    // Both saves did reach the picker, so it was its answer that stopped them and not a missing
    // step.
    QCOMPARE(picker->requests.size(), std::size_t(2));
    QCOMPARE(jsonText(recorder().recorderData()), before);
    QVERIFY(recorder().isRecordingWorkflow());
}

void tst_RecordingFiles::unwritableDirectoryKeepsTheRecording()
{
    // A plain file where the directory should be: it cannot be made.
    writeFile(dir(u"occupied"_s), "x");
    // Still recording, so the comparison also shows that a failed save does not stop the recorder.
    setSteps(R"([{"kind":"click","at":"x","targetId":"a"}])", true);
    const QString before = jsonText(recorder().recorderData());
    // A directory cannot be made below a plain file, whatever rights the user has. Taking away
    // write permission would not hold back a test run as root.
    picker->answers.push_back(dir(u"occupied/inside"_s).toStdString());
    awaitTask(controls().saveCurrentWorkflowRecordingToDirectory());
    QCOMPARE(jsonText(recorder().recorderData()), before);
}

void tst_RecordingFiles::loads_data()
{
    QTest::addColumn<QByteArray>("content");
    // The recording after the load, with the times and the file path left out; null: the load
    // fails and the recording stays.
    QTest::addColumn<QByteArray>("expected");
    // The message that reading the file directly must give. It stays empty where the load fails
    // but the wording is not checked.
    QTest::addColumn<QString>("failure");

    // The inner recording is taken out of its envelope. Its own driver scenario is kept, run id
    // included, and the absent recording flag is added as false.
    QTest::newRow("recording file")
        << R"({"format":"ostrevan.workflowRecording","version":1,"recording":{"steps":[{"kind":"click","at":"t","targetId":"a"}],"driverScenario":{"runId":"own","steps":[]}}})"_ba
        << R"({"steps":[{"kind":"click","at":"t","targetId":"a"}],"driverScenario":{"runId":"own","steps":[]},"recording":false})"_ba
        << QString();
    // Here "recording" is a boolean and not an object, so the outer object is itself the
    // recording. The flag becomes false, the entries 5 and "x" are dropped because they are no
    // objects, and the unknown key stays. The missing driver scenario is built, with a run id from
    // the clock.
    QTest::newRow("bare recording whose recording is the flag")
        << R"({"recording":true,"steps":[{"kind":"click","at":"t","targetId":"a"},5,"x"],"custom":{"k":1}})"_ba
        << R"({"recording":false,"steps":[{"kind":"click","at":"t","targetId":"a"}],"custom":{"k":1},"driverScenario":{"runId":"recorded-workflow-1767323045123","record":true,"captureEveryStep":true,"steps":[{"__action":"triggerTarget","targetId":"a"}]}})"_ba
        << QString();
    // Steps that are not a list become an empty list, and the load still succeeds.
    QTest::newRow("format and version are not examined")
        << R"({"format":"other","version":7,"steps":"none"})"_ba
        << R"({"format":"other","version":7,"steps":[],"recording":false,"driverScenario":{"runId":"recorded-workflow-1767323045123","record":true,"captureEveryStep":true,"steps":[]}})"_ba
        << QString();
    QTest::newRow("a list") << "[{\"steps\":[]}]"_ba << QByteArray()
                            << u"Replay file does not contain a recording object."_s;
    QTest::newRow("a text") << "\"recording\""_ba << QByteArray()
                            << u"Replay file does not contain a recording object."_s;
    QTest::newRow("not JSON") << "{\"recording\":"_ba << QByteArray() << QString();
    QTest::newRow("not UTF-8") << "{\"a\":\"\xff\xfe\"}"_ba << QByteArray() << QString();
    // Brackets 600 deep, properly closed, so it is the depth and not the syntax that has to be
    // refused.
    QTest::newRow("nested too deeply")
        << QByteArray("{\"recording\":") + QByteArray(600, '[') + QByteArray(600, ']') + "}"
        << QByteArray() << QString();
    // The frame adds 10 bytes to the 8388608 letters, so the file is just over the limit while its
    // JSON is well formed.
    QTest::newRow("larger than 8 MB")
        << QByteArray("{\"pad\":\"") + QByteArray(8 * 1024 * 1024, 'a') + "\"}" << QByteArray()
        << QString();
}

void tst_RecordingFiles::loads()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);
    QFETCH(QString, failure);
    // The one file in the directory, so the load takes it without asking which.
    const QString path = dir(u"only.json"_s);
    writeFile(path, content);

    // A default QByteArray is null, which sets a failing row apart from one with content. The
    // direct read is needed for the message, since the load further down is checked only for
    // leaving the recording alone.
    if (expected.isNull() && !failure.isEmpty()) {
        try {
            workflowRecordingFiles::readRecordingFile(path.toStdString());
            QFAIL("the read succeeded");
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()), failure);
        }
    }

    // A recognisable earlier recording: a failed load must leave it untouched, a successful one
    // must replace it.
    setSteps(R"([{"kind":"click","at":"t","targetId":"before"}])");
    const QString before = jsonText(recorder().recorderData());
    picker->answers.push_back(dir().toStdString());
    awaitTask(controls().loadWorkflowRecordingFromDirectory());
    Json loaded = recorder().recorderData();
    if (expected.isNull()) {
        QCOMPARE(jsonText(loaded), before);
        return;
    }
    QCOMPARE(text(lenientText(loaded, "filePath")), path);
    QCOMPARE(text(lenientText(loaded, "loadedAt")), u"2026-01-02T03:04:05.123456Z"_s);
    QCOMPARE(text(lenientText(loaded, "loadedFromDirectoryAt")), u"2026-01-02T03:04:05.123456Z"_s);
    // These were compared above and are taken out because the rows do not list them.
    for (const char *key : {"filePath", "loadedAt", "loadedFromDirectoryAt"})
        loaded.erase(key);
    QCOMPARE(jsonText(loaded), jsonText(json(expected)));
}

void tst_RecordingFiles::directoryListing()
{
    // Written in an order that is neither by time nor by name, so the expected result can come
    // only from sorting by time, newest first: 100, 50, then 0 seconds past the base. The
    // upper-case and the .txt file are newer than those and would stand in front if they were let
    // in.
    writeFile(dir(u"old.json"_s), "{}", 1'700'000'000);
    writeFile(dir(u"new.json"_s), "{}", 1'700'000'100);
    writeFile(dir(u"middle.json"_s), "{}", 1'700'000'050);
    writeFile(dir(u"UPPER.JSON"_s), "{}", 1'700'000'200);
    writeFile(dir(u"notes.txt"_s), "{}", 1'700'000'300);
    // Makes directories at both levels, so a name with the right extension that is no file must be
    // skipped.
    QVERIFY(QDir(dir()).mkpath(u"folder.json/inner.json"_s));
    // Opening a pipe for reading blocks until somebody writes to it, so code that went by the name
    // alone would hang the test here.
    QCOMPARE(::mkfifo(dir(u"pipe.json"_s).toLocal8Bit().constData(), 0600), 0);

    QStringList names;
    for (const auto &entry : workflowRecordingFiles::recordingFilesIn(dir().toStdString()))
        names << text(entry.fileName);
    QCOMPARE(names, (QStringList{u"new.json"_s, u"middle.json"_s, u"old.json"_s}));
    // A directory that does not exist gives an empty list and no exception.
    QVERIFY(workflowRecordingFiles::recordingFilesIn(dir(u"missing"_s).toStdString()).empty());

    // A pipe is never opened, even when named directly.
    QVERIFY_THROWS_EXCEPTION(
        Failure, workflowRecordingFiles::readRecordingFile(dir(u"pipe.json"_s).toStdString()));
}

void tst_RecordingFiles::oneFileLoadsWithoutDialog()
{
    // The dialogs are not installed here: asking for one would fail the load.
    writeFile(dir(u"Only.JSON"_s), R"({"steps":[{"kind":"click","at":"t","targetId":"upper"}]})");
    writeFile(dir(u"one.json"_s), R"({"steps":[{"kind":"click","at":"t","targetId":"lower"}]})");
    picker->answers.push_back(dir().toStdString());
    awaitTask(controls().loadWorkflowRecordingFromDirectory());
    // Two files are there, but only one has the lower-case extension. That leaves a single
    // candidate, and its target shows which file was read.
    QCOMPARE(text(lenientText(recorder().recordedSteps().at(0), "targetId")), u"lower"_s);

    // A missing directory and an empty one change nothing and ask nothing more.
    recorder().clearRecording();
    // The recorder is empty from here on, so a load that did happen would bring its key back and
    // be noticed at the end.
    QVERIFY(QDir(dir()).mkpath(u"empty"_s));
    picker->answers.push_back(dir(u"missing"_s).toStdString());
    picker->answers.push_back(dir(u"empty"_s).toStdString());
    awaitTask(controls().loadWorkflowRecordingFromDirectory());
    awaitTask(controls().loadWorkflowRecordingFromDirectory());
    QVERIFY(!findMember(appState->pluginData, "runtimeInteractionRecorder"));
}

void tst_RecordingFiles::failingReplayClearsTheFlagsAndRestores()
{
    // The url and name targets in the steps write to the active request, so there has to be one.
    appState->createRequest();
    // An answer without a result and with an error text, which makes the replay fail at its second
    // step.
    manager->answers["p.fail"] = {Json(), "boom"};
    setSteps(R"([{"kind":"setValue","at":"t","targetId":"urlInput","value":"http://first.test/"},
                 {"kind":"command","at":"t","command":"p.fail"},
                 {"kind":"setValue","at":"t","targetId":"requestNameInput","value":"never"}])",
             true);
    // The replay begins by stopping the recording, so the state to come back to is the present one
    // with the flag off.
    Json started = recorder().recorderData();
    started["recording"] = false;
    const QString nameBefore = text(appState->activeRequest->name);

    QStringList seen;
    // Notes at each change the flag in the plugin data together with the recorder's own. The first
    // and the last entry checked below show both on and then both off, so at neither end did a
    // listener see them disagree.
    RecordingChangeListener listener(*appState, [&](const AppState &state) {
        const Json *flag = findMember(state.pluginData, "runtimeInteractionRecorderReplayActive");
        seen << (QString(flag ? "data:" + text(dumpJson(*flag)) : u"data:-"_s) +
                 (recorder().workflowReplayActive() ? u" renderer:on"_s : u" renderer:off"_s));
    });
    awaitTask(controls().playCurrentWorkflowRecording());

    // The action before the failure stays applied, the one after it never runs.
    QCOMPARE(text(appState->activeRequest->url), u"http://first.test/"_s);
    // The third step would have set this name; that it is unchanged shows that the replay stopped
    // at the failure.
    QCOMPARE(text(appState->activeRequest->name), nameBefore);
    QCOMPARE(seen.first(), u"data:true renderer:on"_s);
    QCOMPARE(seen.last(), u"data:- renderer:off"_s);
    QVERIFY(!recorder().workflowReplayActive());
    QVERIFY(!findMember(appState->pluginData, "runtimeInteractionRecorderReplayActive"));
    // Nothing was recorded meanwhile, and the recording is the one the replay started from.
    QCOMPARE(jsonText(recorder().recorderData()), jsonText(started));
}

void tst_RecordingFiles::readValueOnlyReplaySetsAndClearsTheFlags()
{
    // A step that only reads a value starts no command, which leaves the flags as the sole cause
    // of changes.
    setSteps(R"([{"kind":"readValue","at":"t","targetId":"response.body","value":"x"}])");
    QStringList seen;
    RecordingChangeListener listener(*appState, [&](const AppState &state) {
        seen << (findMember(state.pluginData, "runtimeInteractionRecorderReplayActive") ? u"on"_s
                                                                                         : u"off"_s);
    });
    awaitTask(controls().playCurrentWorkflowRecording());
    // Exactly two notifications, one for setting the flag and one for clearing it. An extra change
    // of the app state during such a replay would break this.
    QCOMPARE(seen, (QStringList{u"on"_s, u"off"_s}));
    QVERIFY(manager->runs.empty());
}

void tst_RecordingFiles::secondPlayWhileReplayingIsIgnored()
{
    // The command takes 100 ms of virtual time, so the first replay stays unfinished until the
    // test moves the timers.
    manager->answers["p.slow"] = {Json(), {}, std::chrono::milliseconds(100)};
    setSteps(R"([{"kind":"command","at":"t","command":"p.slow"}])");
    // Kept and not awaited, as nothing advances the time yet. The call has already set the flag
    // when it returns, as the next line checks.
    auto first = controls().playCurrentWorkflowRecording();
    QVERIFY(recorder().workflowReplayActive());
    // This one can be awaited although the time stands still, because it must end at once without
    // running anything. The count of one run confirms it.
    awaitTask(controls().playCurrentWorkflowRecording());
    QCOMPARE(manager->runs.size(), std::size_t(1));
    // The second press did not end the first replay's flags.
    QVERIFY(findMember(appState->pluginData, "runtimeInteractionRecorderReplayActive"));

    // Past the 100 ms of the command, so the first replay can finish and clear both flags.
    timers->advanceMillis(150);
    awaitTask(std::move(first));
    QCOMPARE(manager->finished, (std::vector<std::string>{"p.slow"}));
    QVERIFY(!recorder().workflowReplayActive());
    QVERIFY(!findMember(appState->pluginData, "runtimeInteractionRecorderReplayActive"));

    // Once it is over, Play replays again.
    auto again = controls().playCurrentWorkflowRecording();
    // The replay started again needs its own stretch of virtual time for the same slow command.
    // The runs add up over the test, hence two in the end.
    timers->advanceMillis(150);
    awaitTask(std::move(again));
    QCOMPARE(manager->runs.size(), std::size_t(2));
}

// Runs with a plain QCoreApplication, which is enough because nothing here creates a widget; file
// access and timers work without a display.
QTEST_GUILESS_MAIN(tst_RecordingFiles)
#include "tst_recording_files.moc"

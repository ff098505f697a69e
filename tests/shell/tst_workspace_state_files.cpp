#include "common/FileWrites.h"
#include "shell/WorkspaceStateFiles.h"
#include "workspace/WorkspaceTabRestore.h"
#include "shell/WorkspaceTabs.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"
#include "support/ScriptedFilePicker.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

class tst_WorkspaceStateFiles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<ScriptedFilePicker> picker;
    std::unique_ptr<WorkspaceStateFiles> files;

    QString path(const QString &name) const { return dir->filePath(name); }
    // The workspace as a load compares it: everything but the export time.
    QString workspaceText() const
    {
        Json copy = state->exportSnapshot();
        copy.erase("exportedAt");
        return jsonText(copy);
    }
    std::optional<std::string> save() { return awaitTask(files->saveWorkspaceStateFile()); }
    std::optional<std::string> load() { return awaitTask(files->loadWorkspaceStateFile()); }

private Q_SLOTS:
    void init();
    void cleanup();

    void shownFileName_data();
    void shownFileName();
    void cancelledPickersDoNothing();
    void blankSavePathIsIgnored();
    void saveWritesThePathAsGiven();
    void failedWriteDoesNotSave();
    void rejectedFilesChangeNothing_data();
    void rejectedFilesChangeNothing();
    void roundTrip();
    void pluginDataMissingOrNotAMap_data();
    void pluginDataMissingOrNotAMap();
};

void tst_WorkspaceStateFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    state = std::make_unique<CountingAppState>();
    picker = std::make_unique<ScriptedFilePicker>();
    files = std::make_unique<WorkspaceStateFiles>(*state);
    state->applySnapshot(json(R"({
        "collections": [
            {"id": "c1", "name": "First", "requests": [{"id": "r1", "name": "One"}],
             "folders": [{"id": "f1", "name": "Folder", "requests": [{"id": "r2", "name": "Two"}]}]},
            {"id": "c2", "name": "Second", "requests": [{"id": "r3", "name": "Three"}]}],
        "activeCollectionId": "c2",
        "activeRequest": {"id": "r3", "name": "Three", "method": "PUT", "url": "https://x.test",
                          "headers": {"A": "1"}, "body": "b"},
        "response": {"statusCode": 201, "headers": {"h": "v"}, "body": "created"},
        "pluginData": {
            "plugin.a": {"deep": {"list": [1, 2]}},
            "runtimeAppStateTabs": {"activeId": "t2", "tabs": [
                {"id": "t1", "name": "One", "snapshot": {"workspaceTabMinimal": true}},
                {"id": "t2", "name": "Two", "snapshot": {"workspaceTabMinimal": true}}],
                "updatedAt": "2024-01-01T00:00:00.000Z"}}
    })"));
    state->events.clear();
}

void tst_WorkspaceStateFiles::cleanup()
{
    cancelPendingRuntimeAppStateTabRestore();
    files.reset();
    picker.reset();
    state.reset();
    dir.reset();
}

void tst_WorkspaceStateFiles::shownFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("backslashes") << u"C:\\Users\\me\\state.json"_s << u"state.json"_s;
    QTest::newRow("slashes") << u"/home/me/state.json"_s << u"state.json"_s;
    QTest::newRow("both, the last wins") << u"C:\\a/b\\c.json"_s << u"c.json"_s;
    QTest::newRow("no separator: whole") << u"state"_s << u"state"_s;
}

void tst_WorkspaceStateFiles::shownFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(WorkspaceStateFiles::shownFileName(path.toStdString())),
             shown);
}

void tst_WorkspaceStateFiles::cancelledPickersDoNothing()
{
    const QString before = workspaceText();
    QCOMPARE(save(), std::optional<std::string>());
    QCOMPARE(load(), std::optional<std::string>());
    QCOMPARE(picker->requests, (std::vector<std::string>{
                                   "save Save workspace state ostrevan-workspace-state.json json",
                                   "file Load workspace state "}));
    QCOMPARE(workspaceText(), before);
    QCOMPARE(state->events, QStringList());
}

void tst_WorkspaceStateFiles::blankSavePathIsIgnored()
{
    picker->answers.push_back("   ");
    QCOMPARE(save(), std::optional<std::string>());
    QCOMPARE(state->events, QStringList());
    QVERIFY(!QFile::exists(u"   "_s));
}

void tst_WorkspaceStateFiles::saveWritesThePathAsGiven()
{
    // An existing file is replaced; no extension is added to a name chosen without one.
    replaceFileContent(path(u"state"_s), "old content that is longer than nothing");
    picker->answers.push_back(path(u"state"_s).toStdString());

    QCOMPARE(save(), std::optional<std::string>("Workspace state saved to state"));

    const std::string written = readUtf8File(path(u"state"_s));
    const Json snapshot = parseJson(written);
    QCOMPARE(written, dumpJson(snapshot, 2));
    Json expected = state->exportSnapshot();
    expected["exportedAt"] = snapshot["exportedAt"];
    QCOMPARE(jsonText(snapshot), jsonText(expected));
    QVERIFY(!QFile::exists(path(u"state.json"_s)));
    QCOMPARE(state->events, (QStringList{u"save"_s, u"save done"_s}));
}

void tst_WorkspaceStateFiles::failedWriteDoesNotSave()
{
    picker->answers.push_back(path(u"missing-folder/state.json"_s).toStdString());
    QVERIFY_THROWS_EXCEPTION(std::exception, save());
    QCOMPARE(state->events, QStringList());
}

void tst_WorkspaceStateFiles::rejectedFilesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("failure");
    QTest::newRow("a list") << "[1, 2]"_ba << u"Workspace state file must contain a JSON object."_s;
    QTest::newRow("a number") << "42"_ba << u"Workspace state file must contain a JSON object."_s;
    QTest::newRow("not JSON") << "{\"collections\": ["_ba << QString();
    QTest::newRow("not UTF-8") << "{\"a\": \"\xff\"}"_ba << QString();
    QTest::newRow("a collection that cannot be read")
        << R"({"collections": [{"id": 5}], "pluginData": {"x": 1}})"_ba << QString();
    QTest::newRow("an active request that cannot be read")
        << R"({"collections": [], "activeRequest": {"id": 5}, "pluginData": {"x": 1}})"_ba
        << QString();
    QTest::newRow("a response that cannot be read")
        << R"({"response": {"headers": {"a": 1}}, "pluginData": {"x": 1}})"_ba << QString();
    QTest::newRow("no such file") << QByteArray() << QString();
}

void tst_WorkspaceStateFiles::rejectedFilesChangeNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, failure);
    if (!content.isNull())
        replaceFileContent(path(u"state.json"_s), content);
    picker->answers.push_back(path(u"state.json"_s).toStdString());
    bool restored = false;
    armPendingRuntimeAppStateTabRestore(5s, [&restored] { restored = true; });
    const QString before = workspaceText();
    const int revision = runtimeAppStateTabsRevision();

    try {
        load();
        QFAIL("the load did not fail");
    } catch (const std::exception &error) {
        if (!failure.isEmpty())
            QCOMPARE(QString::fromUtf8(error.what()), failure);
    }

    QCOMPARE(workspaceText(), before);
    QCOMPARE(state->events, QStringList());
    QCOMPARE(runtimeAppStateTabsRevision(), revision);
    // A pending tab restore stays pending.
    QVERIFY(hasPendingRuntimeAppStateTabRestore());
    QVERIFY(!restored);
}

void tst_WorkspaceStateFiles::roundTrip()
{
    // Entries that live only while the program runs, and the key, are not written.
    state->pluginData["runtimeHiddenTargets"] = json(R"(["sendButton"])");
    state->pluginData["uiTargetRegistry"] = json(R"({"sendButton":{"id":"sendButton"}})");
    state->pluginData["openAiApiKey"] = "sk-secret";
    state->pluginData["uiRobotLastRun"] = json(R"({"status":"done"})");
    picker->answers.push_back(path(u"saved.json"_s).toStdString());
    QVERIFY(save());
    const std::string written = readUtf8File(path(u"saved.json"_s));
    QVERIFY(written.find("sk-secret") == std::string::npos);
    QVERIFY(written.find("runtimeHiddenTargets") == std::string::npos);
    QVERIFY(written.find("uiTargetRegistry") == std::string::npos);

    state->pluginData.erase("openAiApiKey");
    state->pluginData.erase("runtimeHiddenTargets");
    state->pluginData.erase("uiTargetRegistry");
    const QString saved = workspaceText();

    // Everything changes before the load.
    state->applySnapshot(json(R"({"pluginData": {"plugin.b": 1, "uiRobot": {"x": 1}}})"));
    state->pluginData["runtimeHiddenTargets"] = json(R"(["rightPanel"])");
    state->pluginData["openAiApiKey"] = "sk-running";
    QVERIFY(workspaceText() != saved);
    bool restored = false;
    armPendingRuntimeAppStateTabRestore(200ms, [&restored] { restored = true; });
    state->events.clear();
    const int revision = runtimeAppStateTabsRevision();
    picker->answers.push_back(path(u"saved.json"_s).toStdString());

    QCOMPARE(load(), std::optional<std::string>("Workspace state loaded from saved.json"));

    QCOMPARE(workspaceText(), saved);
    QCOMPARE(QString::fromStdString(state->activeCollection->id), u"c2"_s);
    QCOMPARE(state->activeRequest, state->collections[1]->requests[0]);
    QCOMPARE(jsonText(state->pluginData["runtimeAppStateTabs"]["activeId"]), u"\"t2\""_s);
    // Nothing of the running plugin data stays: hidden targets show again, the robot is gone.
    QVERIFY(!state->pluginData.contains("runtimeHiddenTargets"));
    QVERIFY(!state->pluginData.contains("uiRobot"));
    QVERIFY(!state->pluginData.contains("plugin.b"));
    QVERIFY(!state->pluginData.contains("openAiApiKey"));
    QVERIFY(!state->loading);
    QCOMPARE(state->events, (QStringList{u"notify"_s, u"save"_s, u"save done"_s}));
    QCOMPARE(runtimeAppStateTabsRevision(), revision + 1);
    // The pending tab restore was cancelled.
    QVERIFY(!hasPendingRuntimeAppStateTabRestore());
    QTest::qWait(300);
    QVERIFY(!restored);
}

void tst_WorkspaceStateFiles::pluginDataMissingOrNotAMap_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("missing") << R"({"collections": []})"_ba;
    QTest::newRow("a list") << R"({"pluginData": [1]})"_ba;
}

void tst_WorkspaceStateFiles::pluginDataMissingOrNotAMap()
{
    QFETCH(QByteArray, content);
    replaceFileContent(path(u"state.json"_s), content);
    picker->answers.push_back(path(u"state.json"_s).toStdString());
    QVERIFY(load());
    QCOMPARE(jsonText(state->pluginData), u"{}"_s);
    // No collection in the file: one empty collection, with its request active.
    QCOMPARE(state->collections.size(), std::size_t(1));
    QVERIFY(state->activeRequest);
}

QTEST_MAIN(tst_WorkspaceStateFiles)
#include "tst_workspace_state_files.moc"

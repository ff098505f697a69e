/*
 * Checks how a workspace saves itself: a pass writes the state file and then hands two preference
 * entries to the store as one batch. A fake store records the batches and can hold them back or
 * refuse them, which lets the tests stop a pass midway and count how many were made. Calls made
 * during a pass join it and share one further pass, while scheduled saves wait for a delay and
 * collapse into one. The remaining tests cover interrupted writes, the fallback directory and a
 * workspace that has no store.
 */
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Passes that reached the store: each pass writes both preference entries.
int passes(const FakePreferencesStore &store)
{
    // Counting one of the two keys is enough, since counting both would give twice the number of
    // passes.
    return int(store.writes.count(u"plugin_runtime_plugin_data"_s));
}

// Lowers the limit on the size of files this process writes, so that a write is cut off part
// of the way as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Going over the limit raises this signal, which ends the process by default. Ignored, it
        // leaves the write to fail with an error that the code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous); }

private:
    rlimit previous{};
};

} // namespace

class tst_Saving : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void savePassWritesFileAndBothPreferences();
    void savePassReplacesThePreferencesFileOnce();
    void largeTextsAreWrittenInFull();
    void savesDuringAPassJoinItAndOweOneMorePass();
    void failedPassFailsEveryWaiter();
    void scheduledSavesCollapse();
    void saveCancelsPendingScheduledSave();
    void failedScheduledSaveIsLogged();
    void interruptedWriteKeepsPreviousFile();
    void stateFileFallsBackToDocumentsDirectory();
    void workspaceWithoutStorageWritesNothing();

private:
    QString statePath() const { return dir->filePath("app_state.json"); }
    QByteArray readState() const;
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<FakePreferencesStore> store;
    std::unique_ptr<AppState> state;
};

// Every test starts from one collection with one request and an empty directory. Nothing has been
// saved yet, as applySnapshot leaves both the store and the state file alone.
void tst_Saving::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", dir->path().toUtf8());
    store = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<AppState>(store);
    state->applySnapshot(json(R"({"collections":[{"id":"c","name":"C","requests":[{"id":"r"}]}]})"));
}

void tst_Saving::cleanup()
{
    state.reset();
    setLogSink({});
}

// An absent or unreadable state file gives an empty array.
QByteArray tst_Saving::readState() const
{
    QFile file(statePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void tst_Saving::savePassWritesFileAndBothPreferences()
{
    // Sets a flag that must not be saved as it is: the file is expected to say false even though
    // loading is true during the save.
    state->loading = true;
    state->pluginData = json(R"({"p":1,"uiTargetRegistry":{},"runtimeAppStateTabs":{"tabs":[{}]}})");

    awaitTask(state->save());

    const QByteArray file = readState();
    // The file has to be compact JSON. The check works because no text in this workspace contains
    // a line break or a colon followed by a space.
    QVERIFY(!file.contains('\n') && !file.contains(": "));
    const Json saved = json(file);
    QCOMPARE(dumpJson(saved["format"]), dumpJson(Json("ostrevan.appState")));
    QCOMPARE(dumpJson(saved["loading"]), dumpJson(Json(false)));
    QCOMPARE(dumpJson(saved["collections"]), dumpJson(state->exportSnapshot()["collections"]));
    // The file carries the saved entries as they are; tabs are cleaned when they are read.
    const char *persisted = R"({"p":1,"runtimeAppStateTabs":{"tabs":[{}]}})";
    // uiTargetRegistry is left out when saving; the other entries stay unchanged, the empty tab
    // included.
    QCOMPARE(dumpJson(saved["pluginData"]), persisted);
    // The preference entries hold JSON as text within a JSON string, hence the inner dumpJson for
    // the text and the outer one for the string around it.
    QCOMPARE(dumpJson(store->values["plugin_runtime_collections"]), dumpJson(Json(dumpJson(saved["collections"]))));
    QCOMPARE(dumpJson(store->values["plugin_runtime_plugin_data"]), dumpJson(Json(persisted)));
    QCOMPARE(store->writes,
             QStringList({"plugin_runtime_collections", "plugin_runtime_plugin_data"}));
}

void tst_Saving::savePassReplacesThePreferencesFileOnce()
{
    // A real file store takes the place of the fake one, because only it counts file replacements.
    // It uses the temporary directory that init put in the environment.
    auto fileStore = JsonFilePreferencesStore::inDataDirectory();
    AppState saved(fileStore);
    saved.applySnapshot(json(R"({"collections":[{"id":"c","requests":[{"id":"r"}]}]})"));
    saved.pluginData = json(R"({"p":1})");

    awaitTask(saved.save());

    // Both entries arrive in one batch, so the file is replaced once and never holds the new value
    // of one beside the old value of the other.
    QCOMPARE(fileStore->fileReplacements(), 1);
    JsonFilePreferencesStore reopened(fileStore->path());
    const Json collections = json(readState())["collections"];
    QCOMPARE(dumpJson(awaitTask(reopened.read("plugin_runtime_collections")).value()),
             dumpJson(Json(dumpJson(collections))));
    QCOMPARE(dumpJson(awaitTask(reopened.read("plugin_runtime_plugin_data")).value()),
             dumpJson(Json(R"({"p":1})")));
}

void tst_Saving::largeTextsAreWrittenInFull()
{
    // The response body as the send stores it three times, another large text twice (one of
    // them in a list), invalid UTF-8, and small texts that look like the marks a save uses.
    std::string body(100'000, 'a');
    // Puts quotes, a line break, a two-byte letter, a backslash and a byte that is not valid UTF-8
    // into the body, so that a large text must be escaped and repaired just as a small one is.
    body.replace(10, 16, "\"quoted\"\n\u00e9\\ \xff");
    const std::string other(70'000, 'b');
    state->response = ApiResponse(200, {{"Content-Type", "application/json"}}, body);
    state->pluginData = Json{{"lastResponseBody", body},
                             {"lastResponse", state->response.toJson()},
                             {"list", Json::array({other, 1, other})},
                             {"look-alike", "ostrevan.largeText.00000000000000000000000000000000.0"},
                             {"uiTargetRegistry", {{"record", body}}},
                             {"small", "text"}};

    awaitTask(state->save());

    const QByteArray file = readState();
    // The one match is the look-alike text given above. A mark that the save failed to replace
    // would raise the count, and a look-alike taken for a mark would lower it.
    QCOMPARE(file.count("ostrevan.largeText."), 1);
    const Json saved = json(file);
    QCOMPARE(dumpJson(saved["response"]), dumpJson(state->response.toJson()));
    const std::string persisted = dumpJson(state->pluginDataForPersistence());
    QCOMPARE(dumpJson(saved["pluginData"]), persisted);
    QCOMPARE(store->values["plugin_runtime_plugin_data"].get<std::string>(), persisted);
    // The same text as the file holds it, byte for byte, as when each copy was written out.
    QVERIFY(file.contains(QByteArray::fromStdString(persisted)));
}

void tst_Saving::savesDuringAPassJoinItAndOweOneMorePass()
{
    // The held store stops the first pass in the middle, which gives the later calls a running
    // pass to join.
    store->hold();
    auto first = state->save();
    // The first pass reaches the store once its encoding, off the UI thread, is done.
    QTRY_COMPARE(store->waiting, 1);
    // The first pass has already encoded the workspace, so the new name can only be saved by a
    // further pass.
    state->collections[0]->name = "Renamed";
    std::vector<QCoro::Task<>> joined;
    for (int i = 0; i < 3; ++i)
        joined.push_back(state->save());
    // Lets the event loop run, so that a task that wrongly ends early has the chance to do so
    // before the check.
    QTest::qWait(20);
    QVERIFY(!first.isReady());
    for (const auto &task : joined)
        QVERIFY(!task.isReady());

    store->release();

    QTRY_VERIFY(first.isReady());
    for (auto &task : joined) {
        QTRY_VERIFY(task.isReady());
        awaitTask(std::move(task)); // does not throw
    }
    // Four calls make two passes: the held one, and a single one owed to the three that joined.
    QCOMPARE(passes(*store), 2);
    QVERIFY(store->values["plugin_runtime_collections"].get<std::string>().find("Renamed") !=
            std::string::npos);
    awaitTask(state->save());
    QCOMPARE(passes(*store), 3); // idle again: a new call starts a new run
}

void tst_Saving::failedPassFailsEveryWaiter()
{
    // Holding the store keeps the first save running until the second has joined it; the failure
    // then reaches both.
    store->hold();
    store->failWrites = true;
    auto first = state->save();
    auto joined = state->save();
    store->release();

    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(std::move(first)));
    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(std::move(joined)));
    QCOMPARE(store->batches.size(), 1); // the failure ended the run, owed pass included

    store->failWrites = false;
    // Counted afresh, so the check does not depend on whether the fake store records writes that
    // it refused.
    const int before = passes(*store);
    awaitTask(state->save());
    QCOMPARE(passes(*store), before + 1);
}

void tst_Saving::scheduledSavesCollapse()
{
    QElapsedTimer clock;
    state->scheduleSave();
    QTest::qWait(100);
    state->scheduleSave();
    // Timed from the second request. With a delay of D ms, a timer that was not restarted would
    // fire about D - 100 ms from here, so the 110 ms below tell the two apart as long as D is
    // under 210.
    clock.start();

    QTRY_COMPARE_WITH_TIMEOUT(passes(*store), 1, 2000);
    QVERIFY2(clock.elapsed() >= 110, "the delay restarts with the second request");
    // Leaves time for a second save, in case the first request had kept a timer of its own.
    QTest::qWait(200);
    QCOMPARE(passes(*store), 1);
}

void tst_Saving::saveCancelsPendingScheduledSave()
{
    state->scheduleSave();
    awaitTask(state->save());
    // The direct save has already made its pass, so a timer still running would show up here as a
    // second one.
    QTest::qWait(200);
    QCOMPARE(passes(*store), 1);
}

void tst_Saving::failedScheduledSaveIsLogged()
{
    QStringList lines;
    setLogSink([&](const std::string &line) { lines << QString::fromStdString(line); });
    store->failWrites = true;

    state->scheduleSave(1ms);

    // No caller waits for a scheduled save, so its failure has to end up in the log, together with
    // its cause.
    QTRY_COMPARE(lines.filter(u"Scheduled app state save failed: "_s).size(), 1);
    QVERIFY(lines.filter(u"preferences not writable"_s).size() == 1);
}

void tst_Saving::interruptedWriteKeepsPreviousFile()
{
    awaitTask(state->save());
    const QByteArray before = readState();
    const Json preferencesBefore = store->values["plugin_runtime_collections"];
    state->activeRequest->body = std::string(200'000, 'x');
    {
        // Leaves room for a file of the old size and 4096 bytes more, far less than the 200000
        // characters just added, so the write breaks off partway.
        FileSizeLimit limit(rlim_t(before.size()) + 4096);
        QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(state->save()));
    }
    // The old file must survive whole with no temporary file beside it, and the preferences must
    // not run ahead of a state file that was not replaced.
    QCOMPARE(readState(), before);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"app_state.json"});
    QCOMPARE(dumpJson(store->values["plugin_runtime_collections"]), dumpJson(preferencesBefore));

    awaitTask(state->save()); // nothing is stuck: the next save goes through
    QVERIFY(readState().size() > 200'000);
}

void tst_Saving::stateFileFallsBackToDocumentsDirectory()
{
    // A regular file in the way means the support directory cannot be created, which forces the
    // fallback.
    replaceFileContent(dir->filePath("file"), "x");
    qputenv("OSTREVAN_SUPPORT_DIR", dir->filePath("file/support").toUtf8());
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // Qt finds the documents directory through the home directory and the user's XDG
    // configuration. Both are moved below the temporary directory, so the test does not write into
    // the real one.
    qputenv("HOME", dir->filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir->filePath("home/.config").toUtf8());

    awaitTask(state->save());

    // Put back before the check, because a failing QVERIFY returns at once and would leave later
    // tests with the wrong home.
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);
    QVERIFY(QFile::exists(dir->filePath("home/Documents/app_state.json")));
}

void tst_Saving::workspaceWithoutStorageWritesNothing()
{
    AppState throwAway;
    // Even without a store, loading works and provides one empty collection; the one added next
    // makes two.
    awaitTask(throwAway.load());
    throwAway.addCollectionFromJson(json(R"({"id":"x"})"));
    throwAway.scheduleSave(1ms);
    awaitTask(throwAway.save());
    QTest::qWait(50);

    QCOMPARE(throwAway.collections.size(), 2u); // loading gave it an empty collection
    // Directories are listed too, so creating a folder for a save would also count as writing.
    QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Saving)
#include "tst_saving.moc"

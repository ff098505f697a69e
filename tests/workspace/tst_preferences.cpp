/*
 * Checks a store that keeps preferences as one JSON object in a single file, and the lookup of the
 * directory that holds the file. Before each test or data row a fresh temporary directory becomes
 * the support directory and a log sink starts to collect lines, so no files or messages carry
 * over. Results are judged by reading through the store itself, by opening a second store on the
 * same path, or by comparing the raw bytes of the file. The counts of file replacements and held
 * text bytes add how a result was reached: how often the file was rewritten and which texts stayed
 * in memory.
 */
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "support/AwaitTask.h"
#include "workspace/JsonFilePreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QCoroTask>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A value whose JSON text is over a mebibyte, the size from which the store leaves a text in the
// file only.
Json largeValue(char filler)
{
    // The quotes around "end" must be escaped in JSON, so the text is longer than the string:
    // 1048576 filler characters and 5 more become 1048583 between the outer quotes. Two fillers
    // that need no escaping give texts of equal length, which fileChangedBehindTheStore depends
    // on.
    return Json{{"body", std::string(std::size_t(1) << 20, filler) + "\"end\""}, {"n", 1}};
}

// Expected file contents are assembled from this text, so the byte comparisons hold only while the
// store writes values in the same form as dumpJson.
QByteArray jsonBytes(const Json &value)
{
    return QByteArray::fromStdString(dumpJson(value));
}

// A file that cannot be opened gives an empty array, so a missing file shows up as a failed
// comparison with the expected bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test, taking its rows from the slot of the same name with
// _data added. init and cleanup run around every row, not just around every test.
class tst_Preferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void valuesKeepTheirTypes_data();
    void valuesKeepTheirTypes();
    void absentAndRemovedKeys();
    void writeAllReplacesTheFileOnce();
    void changesMadeTogetherLandInOrder();
    void largeValuesAreReadBackFromTheirText();
    void largeEntryIsLeftInTheFile();
    void loadedLargeEntryIsLeftInTheFile_data();
    void loadedLargeEntryIsLeftInTheFile();
    void fileChangedBehindTheStore_data();
    void fileChangedBehindTheStore();
    void failedWriteKeepsTheStoredValue();
    void storeWaitsForItsWritesWhenDestroyed();
    void unreadableFileIsCopiedAsideBeforeItIsReplaced();
    void storeLivesInTheSupportDirectory();
    void supportDirectory_data();
    void supportDirectory();

private:
    // Has to agree with the file name that inDataDirectory() chooses;
    // storeLivesInTheSupportDirectory compares the two.
    QString prefsPath() const { return dir->filePath("preferences.json"); }
    // Whether a debug line said that the file was changed behind the store's back.
    bool loggedForeignChange();
    // Assigning a new directory in init deletes the previous one together with its contents.
    std::unique_ptr<QTemporaryDir> dir;
    std::mutex logLock; // the writer thread logs too
    // Guarded by logLock for as long as the sink is installed.
    std::vector<std::string> log;
};

void tst_Preferences::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", dir->path().toUtf8());
    // Cleared before the sink is set, because from then on another thread may append to it.
    log.clear();
    setLogSink([this](const std::string &line) {
        const std::lock_guard lock(logLock);
        log.push_back(line);
    });
}

void tst_Preferences::cleanup()
{
    // The sink captures this, so it must be taken out before the test object goes away.
    setLogSink(nullptr);
}

// Looks for a fixed phrase among the lines logged since init. If the wording of that message
// changes, the tests that expect it fail, but those that expect its absence would go on passing
// without checking anything.
bool tst_Preferences::loggedForeignChange()
{
    const std::lock_guard lock(logLock);
    return std::any_of(log.begin(), log.end(), [](const std::string &line) {
        return line.find("was changed by someone else") != std::string::npos;
    });
}

void tst_Preferences::valuesKeepTheirTypes_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("integer") << "5"_ba;
    // 2.0 must not come back as 2; the comparison of the dumped texts would show the lost
    // fraction.
    QTest::newRow("floating number stays floating") << "2.0"_ba;
    QTest::newRow("text that looks like a number") << R"("5")"_ba;
    QTest::newRow("flag") << "false"_ba;
    QTest::newRow("null") << "null"_ba;
    QTest::newRow("map keeps its order") << R"({"z":1,"a":[true,"x"]})"_ba;
    // A string whose content is itself JSON has to come back as that string, not as the list it
    // spells.
    QTest::newRow("JSON text of a list") << R"("[{\"id\":\"c\"}]")"_ba;
}

void tst_Preferences::valuesKeepTheirTypes()
{
    QFETCH(QByteArray, value);
    const Json written = Json::parse(value.toStdString());
    {
        // The scope ends this store before the next one opens the file, so the value read below
        // can only come from the disk.
        JsonFilePreferencesStore store(prefsPath());
        awaitTask(store.write("other", 1));
        awaitTask(store.write("k", written));
    }
    JsonFilePreferencesStore reopened(prefsPath());
    const auto read = awaitTask(reopened.read("k"));
    QVERIFY(read.has_value());
    QCOMPARE(dumpJson(*read), dumpJson(written));
    QCOMPARE(read->type(), written.type());
}

void tst_Preferences::absentAndRemovedKeys()
{
    JsonFilePreferencesStore store(prefsPath());
    // No file exists yet, which counts as an empty store and not as a failure. Removing a key that
    // was never written is likewise no error.
    QVERIFY(!awaitTask(store.read("k")).has_value());
    awaitTask(store.remove("never-written"));
    awaitTask(store.write("k", "v"));
    awaitTask(store.write("kept", "w"));
    awaitTask(store.remove("k"));

    // Only a second store shows that the removal reached the file and that it left the
    // neighbouring key alone.
    JsonFilePreferencesStore reopened(prefsPath());
    QVERIFY(!awaitTask(reopened.read("k")).has_value());
    QCOMPARE(dumpJson(awaitTask(reopened.read("kept")).value()), dumpJson(Json("w")));
    // Written through a temporary file: nothing but the store is left behind.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"preferences.json"});
}

void tst_Preferences::writeAllReplacesTheFileOnce()
{
    JsonFilePreferencesStore store(prefsPath());
    awaitTask(store.write("a", 1));
    awaitTask(store.write("b", 2));
    // Each single change that was awaited has replaced the file once, which is the base for the
    // count after the batch.
    QCOMPARE(store.fileReplacements(), 2);

    // One known key and one new key given twice: from {"a":1,"b":2} the batch turns "a" into 10 in
    // place and appends "new" once, with "last" rather than "n".
    std::vector<std::pair<std::string, Json>> entries;
    entries.emplace_back("new", "n");
    entries.emplace_back("a", 10);
    entries.emplace_back("new", "last");
    awaitTask(store.writeAll(std::move(entries)));

    // Three entries cost one replacement, 2 + 1. Writing them one at a time would have given 5.
    QCOMPARE(store.fileReplacements(), 3);
    // Stored keys keep their place, new ones follow; a key given twice takes its last value.
    QFile file(prefsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), R"({"a":10,"b":2,"new":"last"})"_ba);
    QCOMPARE(dumpJson(awaitTask(store.read("new")).value()), R"("last")");
    QCOMPARE(dumpJson(awaitTask(store.read("a")).value()), "10");
}

void tst_Preferences::largeValuesAreReadBackFromTheirText()
{
    const Json large = Json{{"body", std::string(1 << 20, 'x') + "\"end\""}, {"n", 1}};
    {
        JsonFilePreferencesStore store(prefsPath());
        awaitTask(store.write("big", large));
        awaitTask(store.write("small", 2));
        // Nothing but the small value needs to be in memory here, so the large one has to be found
        // in the file and parsed again, escaped quotes included.
        QVERIFY(awaitTask(store.read("big")).value() == large);
        QCOMPARE(awaitTask(store.keys()), std::vector<std::string>({"big", "small"}));
        // The file holds both, as another store reads it.
        JsonFilePreferencesStore other(prefsPath());
        QVERIFY(awaitTask(other.read("big")).value() == large);
        QCOMPARE(dumpJson(awaitTask(other.read("small")).value()), "2");

        // A large value replaced by a small one, and one removed.
        awaitTask(store.write("big", "short"));
        QCOMPARE(dumpJson(awaitTask(store.read("big")).value()), R"("short")");
        awaitTask(store.write("big", large));
        awaitTask(store.remove("big"));
        QVERIFY(!awaitTask(store.read("big")));
        QCOMPARE(awaitTask(store.keys()), std::vector<std::string>({"small"}));
        // Writes the key again after its removal, so that the store opened below has a large value
        // to find.
        awaitTask(store.write("big", large));
    }
    JsonFilePreferencesStore reopened(prefsPath());
    QVERIFY(awaitTask(reopened.read("big")).value() == large);
}

// Follows the place of a large text through several rewrites of the file. The texts in front of it
// change length and its own value changes, while heldTextBytes shows that it is not kept in
// memory.
void tst_Preferences::largeEntryIsLeftInTheFile()
{
    const Json large = largeValue('x');
    JsonFilePreferencesStore store(prefsPath());
    awaitTask(store.write("small", 2));
    awaitTask(store.write("big", large));
    // The one text held is the small entry's ("2").
    QCOMPARE(store.heldTextBytes(), std::size_t(1));

    // A longer small value moves the large text further into the file; a read made while that
    // replacement runs still finds it.
    QCoro::Task<> longer = store.write("small", "a longer text");
    // The write above is started but not yet awaited, so this read overlaps the replacement: the
    // large text may stand at its old place or at its new one.
    QVERIFY(awaitTask(store.read("big")).value() == large);
    awaitTask(std::move(longer));
    awaitTask(store.write("next", 3));
    // The large text must be carried over byte for byte from the old file, between a small entry
    // that grew and a new one that follows.
    QCOMPARE(fileBytes(prefsPath()),
             R"({"small":"a longer text","big":)"_ba + jsonBytes(large) + R"(,"next":3})"_ba);
    // The small texts add up to 16 bytes: 15 for "a longer text" with its quotes and 1 for 3.
    QCOMPARE(store.heldTextBytes(), dumpJson(Json("a longer text")).size() + 1);
    QVERIFY(awaitTask(store.read("big")).value() == large);
    // Reading the large value must not leave its text behind in memory.
    QCOMPARE(store.heldTextBytes(), dumpJson(Json("a longer text")).size() + 1);

    // A new large value replaces the old one in the file; neither is held.
    const Json other = largeValue('y');
    awaitTask(store.write("big", other));
    // This rewrite happens after the new large text was let go, so it has to be copied from the
    // file and not from the old value's place.
    awaitTask(store.write("next", 4));
    QCOMPARE(fileBytes(prefsPath()),
             R"({"small":"a longer text","big":)"_ba + jsonBytes(other) + R"(,"next":4})"_ba);
    QVERIFY(awaitTask(store.read("big")).value() == other);
    QCOMPARE(store.heldTextBytes(), dumpJson(Json("a longer text")).size() + 1);
    // Every text was found where the store had written it.
    QVERIFY(!loggedForeignChange());
}

void tst_Preferences::loadedLargeEntryIsLeftInTheFile_data()
{
    QTest::addColumn<QByteArray>("content"); // "<big>" stands for the large value's JSON text
    QTest::addColumn<bool>("heldUntilReplaced");
    // In this compact form the large text begins where the store itself would have written it, so
    // it can be left in the file right after loading.
    QTest::newRow("written by the store") << R"({"small":2,"big":<big>})"_ba << false;
    // Its text stands elsewhere than where the store would have put it.
    QTest::newRow("laid out by hand") << "{\n  \"small\": 2,\n  \"big\": <big>\n}\n"_ba << true;
}

void tst_Preferences::loadedLargeEntryIsLeftInTheFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, heldUntilReplaced);
    const Json large = largeValue('x');
    // The file is put in place before the store exists, so the store learns of the large value by
    // loading and not by writing.
    replaceFileContent(prefsPath(), content.replace("<big>", jsonBytes(large)));

    JsonFilePreferencesStore store(prefsPath());
    QCOMPARE(dumpJson(awaitTask(store.read("small")).value()), "2");
    // With the store's own layout only the 1 byte of "2" is held. With the layout by hand the
    // whole large text is held as well, until the next write puts it at a known place.
    QCOMPARE(store.heldTextBytes(), 1 + (heldUntilReplaced ? dumpJson(large).size() : 0));
    QVERIFY(awaitTask(store.read("big")).value() == large);

    awaitTask(store.write("next", 3));
    // The rewrite drops the white space of the hand-made layout, so both rows end with the same
    // bytes.
    QCOMPARE(fileBytes(prefsPath()),
             R"({"small":2,"big":)"_ba + jsonBytes(large) + R"(,"next":3})"_ba);
    // One byte each for "2" and "3": by now the large text is left in the file in both rows.
    QCOMPARE(store.heldTextBytes(), std::size_t(2));
    QVERIFY(awaitTask(store.read("big")).value() == large);
    // A second rewrite shows that the place noted during the first one is right, since the text
    // now has to come from there.
    awaitTask(store.write("next", 4));
    QCOMPARE(fileBytes(prefsPath()),
             R"({"small":2,"big":)"_ba + jsonBytes(large) + R"(,"next":4})"_ba);
    QVERIFY(!loggedForeignChange());
}

void tst_Preferences::fileChangedBehindTheStore_data()
{
    // The file the store wrote is {"small":2,"big":<big>}. "<big>" and "<edited>" stand for the
    // JSON texts of two large values of the same length.
    QTest::addColumn<QByteArray>("content"); // null: the file is removed
    QTest::addColumn<QByteArray>("value");   // what the store then gives for "big"; empty: none
    QTest::addColumn<bool>("damaged");       // a read fails, and the file is copied aside
    QTest::newRow("large text edited where it stands") << R"({"small":2,"big":<edited>})"_ba
                                                       << "<edited>"_ba << false;
    // A single space after the brace moves the large text by one byte, so reading at the old place
    // would no longer give the whole value.
    QTest::newRow("the same value further on") << R"({ "small":2,"big":<big>})"_ba
                                               << "<big>"_ba << false;
    QTest::newRow("another file with a large value") << R"({"other":true,"big":<edited>})"_ba
                                                     << "<edited>"_ba << false;
    // The other file also says "small" is 5, yet the test expects the store to go on with its own
    // 2.
    QTest::newRow("another file with a small value") << R"({"big":"short","small":5})"_ba
                                                     << R"("short")"_ba << false;
    QTest::newRow("another file without the key") << R"({"small":5})"_ba << QByteArray() << false;
    QTest::newRow("file removed") << QByteArray() << QByteArray() << false;
    // The unclosed "<big" is not a placeholder that gets replaced, so the file ends in text that
    // is not JSON.
    QTest::newRow("file damaged") << R"({"small":2,"big":<big)"_ba << QByteArray() << true;
}

// Lets the store write a file, changes that file directly, and then checks what the store reads,
// what it writes next and what it holds. Only the large entry can be affected, because its text
// exists nowhere but in the file.
void tst_Preferences::fileChangedBehindTheStore()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, value);
    QFETCH(bool, damaged);
    const QByteArray big = jsonBytes(largeValue('x'));
    const QByteArray edited = jsonBytes(largeValue('y'));
    // The row that edits the text in place needs equal lengths; otherwise the new text would not
    // fill exactly the range the store remembers.
    QCOMPARE(edited.size(), big.size());
    for (QByteArray *text : {&content, &value})
        text->replace("<big>", big).replace("<edited>", edited);

    JsonFilePreferencesStore store(prefsPath());
    awaitTask(store.write("small", 2));
    awaitTask(store.write("big", largeValue('x')));
    // A null array stands for removal, which is not the same as a file with no content.
    if (content.isNull()) {
        QVERIFY(QFile::remove(prefsPath()));
    } else {
        // Written where it is, as an editor may, rather than renamed over it.
        QFile file(prefsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    // Gives the JSON text of the value, or an empty array for an absent key. It must be asked for
    // first before the next write, so that the change is met by a read.
    auto readBig = [&] {
        const std::optional<Json> read = awaitTask(store.read("big"));
        return read ? jsonBytes(*read) : QByteArray();
    };
    // With a damaged file the first read fails. After the write below, the same call simply finds
    // no value.
    if (damaged)
        QVERIFY_THROWS_EXCEPTION(Failure, readBig());
    else
        QCOMPARE(readBig(), value);

    // The store's small entries stand; the large one is what the file said.
    awaitTask(store.write("next", 3));
    // For the row with a small value this gives {"small":2,"big":"short","next":3}; where no value
    // is left, "big" drops out altogether. Keys that only the other file had, such as "other", are
    // not taken over.
    const QByteArray expected = R"({"small":2)"_ba +
                                (value.isEmpty() ? ""_ba : R"(,"big":)"_ba + value) +
                                R"(,"next":3})"_ba;
    QCOMPARE(fileBytes(prefsPath()), expected);
    QCOMPARE(readBig(), value);
    const std::vector<std::string> keys = awaitTask(store.keys());
    QCOMPARE(std::count(keys.begin(), keys.end(), "big"), value.isEmpty() ? 0 : 1);
    // The 2 bytes are the texts of "small" and "next". "short" with its quotes adds 7, so that row
    // holds 9, while a text of a mebibyte or more adds nothing.
    QCOMPARE(store.heldTextBytes(), 2 + (value.size() < (1 << 20) ? std::size_t(value.size()) : 0));
    QVERIFY(loggedForeignChange());
    const QStringList copies =
        QDir(dir->path()).entryList({"preferences.json.unreadable-*"}, QDir::Files);
    QCOMPARE(copies.size(), damaged ? 1 : 0);
    if (damaged)
        QCOMPARE(fileBytes(dir->filePath(copies.front())), content);

    // The entry is held as any other from now on.
    awaitTask(store.write("next", 4));
    // chopped(2) takes off the final "3}", so the expected file differs only in the value of
    // "next".
    QCOMPARE(fileBytes(prefsPath()), expected.chopped(2) + "4}");
    QCOMPARE(readBig(), value);
}

void tst_Preferences::changesMadeTogetherLandInOrder()
{
    JsonFilePreferencesStore store(prefsPath());
    std::vector<QCoro::Task<>> changes;
    // Large enough that the writer is still busy while the later changes are made.
    const Json large = std::string(1 << 20, 'x');
    // Even steps write the large text and odd ones a number, so neighbouring changes differ in
    // value and size. None is awaited here, which lets them queue up behind the first.
    for (int i = 0; i < 20; ++i)
        changes.push_back(store.write("k", i % 2 ? Json(i) : large));
    changes.push_back(store.write("gone", "w"));
    changes.push_back(store.remove("gone"));
    std::vector<std::pair<std::string, Json>> entries;
    entries.emplace_back("k", 100);
    entries.emplace_back("m", "y");
    changes.push_back(store.writeAll(std::move(entries)));

    // Reads see the latest change before it has landed.
    QCOMPARE(dumpJson(awaitTask(store.read("k")).value()), "100");
    QVERIFY(!awaitTask(store.read("gone")).has_value());
    for (auto &change : changes)
        awaitTask(std::move(change));

    // Twenty writes, one more write, one removal and one batch make 23: queued changes are not
    // merged, even where a later one overrides them.
    QCOMPARE(store.fileReplacements(), 23);
    QFile file(prefsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), R"({"k":100,"m":"y"})"_ba);
    QCOMPARE(dumpJson(awaitTask(store.read("k")).value()), "100");
    QVERIFY(!awaitTask(store.read("gone")).has_value());
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"preferences.json"});
}

void tst_Preferences::failedWriteKeepsTheStoredValue()
{
    JsonFilePreferencesStore store(prefsPath());
    awaitTask(store.write("k", 1));
    // A directory in the file's place makes the replacement fail.
    QVERIFY(QFile::remove(prefsPath()));
    QVERIFY(QDir().mkdir(prefsPath()));

    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(store.write("k", 2)));
    // The change that failed must be taken back in memory too, or reads would report a value that
    // never reached the file. The count stays at 1 because only completed replacements are
    // counted.
    QCOMPARE(dumpJson(awaitTask(store.read("k")).value()), "1");
    QCOMPARE(store.fileReplacements(), 1);

    QVERIFY(QDir().rmdir(prefsPath()));
    // A later write works again and brings back "k" with 1, the last value that was stored, not
    // the rejected 2.
    awaitTask(store.write("other", 3));
    QFile file(prefsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), R"({"k":1,"other":3})"_ba);
}

void tst_Preferences::storeWaitsForItsWritesWhenDestroyed()
{
    // Declared outside the scope so that the tasks outlive the store they were started on.
    std::vector<QCoro::Task<>> writes;
    {
        JsonFilePreferencesStore store(prefsPath());
        for (int i = 0; i < 20; ++i)
            writes.push_back(store.write("k", std::string(std::size_t(1) << 16, char('a' + i))));
    }
    // Every write has landed; the calls still waiting end without the store.
    JsonFilePreferencesStore reopened(prefsPath());
    // The last of the twenty writes wins: 'a' + 19 is 't', repeated 65536 times.
    QCOMPARE(awaitTask(reopened.read("k")).value().get<std::string>(),
             std::string(std::size_t(1) << 16, char('a' + 19)));
    for (auto &write : writes)
        awaitTask(std::move(write));
}

void tst_Preferences::unreadableFileIsCopiedAsideBeforeItIsReplaced()
{
    // A text that breaks off in the middle. Reading it fails and does not pass for an empty store,
    // but a write still goes through.
    replaceFileContent(prefsPath(), "{\"k\": cut sho");
    JsonFilePreferencesStore store(prefsPath());
    QVERIFY_THROWS_EXCEPTION(Failure, awaitTask(store.read("k")));

    awaitTask(store.write("k", 3));

    // The name of the copy has a varying end, so it is looked up by pattern; exactly one copy may
    // exist.
    const QStringList copies =
        QDir(dir->path()).entryList({"preferences.json.unreadable-*"}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    QFile copy(dir->filePath(copies.front()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), "{\"k\": cut sho"_ba);
    JsonFilePreferencesStore reopened(prefsPath());
    QCOMPARE(dumpJson(awaitTask(reopened.read("k")).value()), dumpJson(Json(3)));
}

void tst_Preferences::storeLivesInTheSupportDirectory()
{
    // init has pointed the environment variable at the temporary directory, so the default store
    // must resolve to the same path.
    QCOMPARE(JsonFilePreferencesStore::inDataDirectory()->path(), prefsPath());
}

void tst_Preferences::supportDirectory_data()
{
    QTest::addColumn<QString>("variable"); // "<tmp>" stands for a fresh temporary directory
    QTest::addColumn<QString>("expected"); // "<platform>": the platform directory; "!": fails
    QTest::newRow("unset") << QString() << "<platform>";
    // A variable of nothing but white space counts as unset; the next row shows that spaces around
    // a real path are dropped.
    QTest::newRow("white space only") << " \t " << "<platform>";
    QTest::newRow("missing nested path is created") << " <tmp>/a/b/c " << "<tmp>/a/b/c";
    QTest::newRow("path below a file cannot be created") << "<tmp>/file/sub" << "!";
}

void tst_Preferences::supportDirectory()
{
    QFETCH(QString, variable);
    QFETCH(QString, expected);
    // Gives the last row a regular file where a directory would be needed, so "<tmp>/file/sub"
    // cannot be created.
    replaceFileContent(dir->filePath("file"), "x");
    variable.replace("<tmp>", dir->path());
    expected.replace("<tmp>", dir->path());
    // A null string removes the variable, so that the row tests its absence and not an empty
    // value.
    if (variable.isNull())
        qunsetenv("OSTREVAN_SUPPORT_DIR");
    else
        qputenv("OSTREVAN_SUPPORT_DIR", variable.toUtf8());

    if (expected == "!") {
        QVERIFY_THROWS_EXCEPTION(Failure, appSupportDirectory());
        return;
    }
    if (expected == "<platform>")
        expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(appSupportDirectory(), expected);
    // Checks that the directory was really created, but only below the temporary one; the platform
    // directory is compared by name alone.
    if (expected.startsWith(dir->path()))
        QVERIFY(QFileInfo(expected).isDir());
}

QTEST_GUILESS_MAIN(tst_Preferences)
#include "tst_preferences.moc"

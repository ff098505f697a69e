/*
 * Checks how Postman collection files become collections and how the ones shipped with the program
 * are added when a workspace loads. The reader tests compare converted JSON directly, including
 * ids, default names and the limit on folder depth. The install tests lay out files below a
 * temporary root, with the current directory and the packaged assets both inside it, then load a
 * fresh workspace and compare its collections in order. State saved by one load stays on disk for
 * the next within the same test. Log lines and the number of batches in the fake store show which
 * sources were rejected and whether a load saved.
 */
#include "common/DebugLog.h"
#include "common/FileWrites.h"
#include "platform/PackagedAssets.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"
#include "workspace/PostmanCollection.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A Postman collection file with one request.
QByteArray postman(const QByteArray &id, const QByteArray &name)
{
    return R"({"info":{"_postman_id":")" + id + R"(","name":")" + name +
           R"("},"item":[{"name":"Ping","request":{"url":"https://ping.test/"}}]})";
}

} // namespace

class tst_ShippedCollections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void reader_data();
    void reader();
    void slug_data();
    void slug();
    void readerBoundsFolderDepth();
    void install_data();
    void install();
    void retiredNamesAreRemovedAndTheLoadSaves();
    void deletedShippedCollectionReturns();
    void firstExistingFolderIsTheOnlyOne();
    void sourcesInNameOrder();
    void backupFoldersAreSkipped();
    void unreadableSourcesAreSkipped();
    void unreadableFolderDoesNotStopTheLoad();

private:
    // Writes `content` to `path` below the temporary root, creating its folders.
    void put(const QString &path, const QByteArray &content);
    // Loads a fresh workspace from `stored` (a state file; empty: none); returns its
    // collections as "id:name" lines.
    QStringList load(const QByteArray &stored = {});
    QString root(const QString &path = {}) const { return dir->filePath(path); }

    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<FakePreferencesStore> store;
    QString previousCurrent;
    QStringList logged;
};

void tst_ShippedCollections::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QDir().mkpath(root(u"support"_s));
    // The nested path gives the search for shipped folders parent directories to climb through
    // that still lie inside the temporary root.
    QDir().mkpath(root(u"a/b/work"_s));
    QDir().mkpath(root(u"assets"_s));
    qputenv("OSTREVAN_SUPPORT_DIR", root(u"support"_s).toUtf8());
    // The current directory belongs to the whole process, so it is remembered here and restored in
    // cleanup.
    previousCurrent = QDir::currentPath();
    QDir::setCurrent(root(u"a/b/work"_s));
    setPackagedAssetRoot(root(u"assets"_s));
    store = std::make_shared<FakePreferencesStore>();
    logged.clear();
    setLogSink([this](const std::string &line) { logged << QString::fromStdString(line); });
}

void tst_ShippedCollections::cleanup()
{
    setLogSink({});
    setPackagedAssetRoot({});
    // Must happen before the temporary directory is deleted, or the process would be left in a
    // folder that no longer exists.
    QDir::setCurrent(previousCurrent);
}

void tst_ShippedCollections::put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(root(path)).absolutePath());
    replaceFileContent(root(path), content);
}

// Each call builds a new workspace on the same fake store, so batches add up over a test. Without
// `stored`, a state file left by an earlier load is used again, which some tests depend on.
QStringList tst_ShippedCollections::load(const QByteArray &stored)
{
    if (!stored.isEmpty())
        replaceFileContent(root(u"support/app_state.json"_s), stored);
    AppState state(store);
    awaitTask(state.load());
    QStringList lines;
    for (const auto &collection : state.collections)
        lines << QString::fromStdString(collection->id + ":" + collection->name);
    return lines;
}

void tst_ShippedCollections::reader_data()
{
    QTest::addColumn<QByteArray>("postman");
    QTest::addColumn<QByteArray>("expected"); // the collection's JSON form

    // The collection keeps its Postman id as written, with the space, but the ids below it start
    // from a slug: "postman-12 34" becomes "postman-12-34", then "-users" and "-get-user" are
    // added.
    QTest::newRow("ids from the Postman id, slugs below it")
        << R"({"info":{"_postman_id":"12 34","name":"Shop"},"item":[
               {"name":"Users","item":[{"name":"Get user","request":{"method":"GET","url":"u"}}]}]})"_ba
        << R"({"id":"postman-12 34","name":"Shop","requests":[],"folders":[{"id":"postman-12-34-users",)"
           R"("name":"Users","folders":[],"requests":[{"id":"postman-12-34-users-get-user","name":"Get user",)"
           R"("method":"GET","url":"u","headers":{},"body":""}]}]})"_ba;
    QTest::newRow("the example of the format: postman-1234-users-get-user")
        << R"({"info":{"_postman_id":"1234"},"item":[{"name":"Users","item":[{"name":"Get user","request":{}}]}]})"_ba
        << R"({"id":"postman-1234","name":"Imported Collection","requests":[],"folders":[{"id":"postman-1234-users",)"
           R"("name":"Users","folders":[],"requests":[{"id":"postman-1234-users-get-user","name":"Get user",)"
           R"("method":"GET","url":"","headers":{},"body":""}]}]})"_ba;
    QTest::newRow("no info")
        << R"({})"_ba
        << R"({"id":"imported-collection","name":"Imported Collection","requests":[],"folders":[]})"_ba;
    // An empty Postman id counts as missing, so the id comes from the name: "My API v2!" gives
    // "my-api-v2". The name 7 and the method 5 are turned into text.
    QTest::newRow("empty Postman id: the slug of the name; numbers read as text")
        << R"({"info":{"_postman_id":"","name":"My API v2!"},"item":[{"name":7,"request":{"method":5}}]})"_ba
        << R"({"id":"my-api-v2","name":"My API v2!","requests":[{"id":"my-api-v2-7","name":"7",)"
           R"("method":"5","url":"","headers":{},"body":""}],"folders":[]})"_ba;
    // Of five entries one remains. A request given as a map wins over "item", while an entry with
    // neither a usable request nor an "item" is dropped.
    QTest::newRow("request and item: a request; request as text: skipped; not maps: skipped")
        << R"({"info":{"name":"C"},"item":[{"name":"Both","request":{"url":"x"},"item":[]},
               {"name":"Text","request":"GET /"},3,null,{"name":"Bare"}]})"_ba
        << R"({"id":"c","name":"C","requests":[{"id":"c-both","name":"Both","method":"GET","url":"x",)"
           R"("headers":{},"body":""}],"folders":[]})"_ba;
    // A missing name and an empty one differ. The missing one gives "Request" with the id
    // "c-request"; the empty one stays empty, and its slug falls back to "collection", hence
    // "c-collection".
    QTest::newRow("names: missing gives Request and Folder, empty stays empty")
        << R"({"info":{"name":"C"},"item":[{"request":{}},{"name":"","request":{}},{"item":[]}]})"_ba
        << R"({"id":"c","name":"C","requests":[{"id":"c-request","name":"Request","method":"GET","url":"",)"
           R"("headers":{},"body":""},{"id":"c-collection","name":"","method":"GET","url":"","headers":{},)"
           R"("body":""}],"folders":[{"id":"c-folder","name":"Folder","folders":[],"requests":[]}]})"_ba;
    // "A" keeps its first place but takes its last value, 3. "C" has no value and gets an empty
    // one; the entry that is not a map is ignored.
    QTest::newRow("headers: no key or empty key skipped, disabled taken, a repeat replaces in place")
        << R"({"info":{"name":"C"},"item":[{"name":"R","request":{"method":"post","header":[
               {"key":"A","value":"1"},{"value":"x"},{"key":"","value":"y"},
               {"key":"B","value":"2","disabled":true},{"key":"A","value":"3"},{"key":"C"},"junk"]}}]})"_ba
        << R"({"id":"c","name":"C","requests":[{"id":"c-r","name":"R","method":"post","url":"",)"
           R"("headers":{"A":"3","B":"2","C":""},"body":""}],"folders":[]})"_ba;
    // Only a url map with "raw" and a body in raw mode carry text over. A url given as a number or
    // a body given as text gives an empty string, not an error.
    QTest::newRow("url and body: raw only, other modes give empty texts")
        << R"({"info":{"name":"C"},"item":[
               {"name":"A","request":{"url":{"raw":"https://a.test/{{p}}","host":["a"]},"body":{"mode":"raw","raw":"{}"}}},
               {"name":"B","request":{"url":{"host":["b"]},"body":{"mode":"formdata","formdata":[]}}},
               {"name":"C","request":{"url":5,"body":"text"}}]})"_ba
        << R"({"id":"c","name":"C","requests":[)"
           R"({"id":"c-a","name":"A","method":"GET","url":"https://a.test/{{p}}","headers":{},"body":"{}"},)"
           R"({"id":"c-b","name":"B","method":"GET","url":"","headers":{},"body":""},)"
           R"({"id":"c-c","name":"C","method":"GET","url":"","headers":{},"body":""}],"folders":[]})"_ba;
    // Requests and folders go into separate lists, so "R1" no longer stands between "F1" and "F2",
    // though each list keeps the order of the file.
    QTest::newRow("folders and requests keep their own order, not the document's")
        << R"({"info":{"name":"C"},"item":[{"name":"F1","item":[]},{"name":"R1","request":{}},
               {"name":"F2","item":[{"name":"Inner","item":[]}]}]})"_ba
        << R"({"id":"c","name":"C","requests":[{"id":"c-r1","name":"R1","method":"GET","url":"",)"
           R"("headers":{},"body":""}],"folders":[{"id":"c-f1","name":"F1","folders":[],"requests":[]},)"
           R"({"id":"c-f2","name":"F2","folders":[{"id":"c-f2-inner","name":"Inner","folders":[],)"
           R"("requests":[]}],"requests":[]}]})"_ba;
}

void tst_ShippedCollections::reader()
{
    QFETCH(QByteArray, postman);
    QFETCH(QByteArray, expected);
    // The expected JSON also goes through the parser and jsonText, so how the row is written does
    // not matter.
    QCOMPARE(jsonText(postmanCollectionFromJson(json(postman))->toJson()), jsonText(json(expected)));
}

void tst_ShippedCollections::slug_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("slug");
    QTest::newRow("words") << "  Get User  " << "get-user";
    QTest::newRow("runs of signs") << "a -- b__c!!" << "a-b-c";
    QTest::newRow("signs at the ends") << "--Users--" << "users";
    // When no letter or digit remains, a fixed word takes the place of the slug, so an id never
    // ends up with an empty part.
    QTest::newRow("only signs") << "!?" << "collection";
    QTest::newRow("blank") << "   " << "collection";
    // Only a-z and digits survive after lower-casing. The bytes of the accented letter and the
    // space after it form one run and give one dash, so "Café Straße" becomes "caf-stra-e".
    QTest::newRow("letters outside a-z") << "Café Straße" << "caf-stra-e";
    QTest::newRow("digits") << "v2 API 10" << "v2-api-10";
}

void tst_ShippedCollections::slug()
{
    QFETCH(QString, text);
    QFETCH(QString, slug);
    QCOMPARE(QString::fromStdString(postmanSlug(text.toStdString())), slug);
}

void tst_ShippedCollections::readerBoundsFolderDepth()
{
    // Builds from the inside out: a request is wrapped in `depth` folders, so 0 would put it
    // directly into the collection.
    auto nested = [](int depth) {
        Json item = {{"name", "R"}, {"request", Json::object()}};
        for (int i = 0; i < depth; ++i)
            item = Json{{"name", "F"}, {"item", Json::array({std::move(item)})}};
        return Json{{"info", {{"name", "Deep"}}}, {"item", Json::array({std::move(item)})}};
    };
    // The limit itself is still accepted and one folder more is refused, which pins down the exact
    // boundary.
    QVERIFY(postmanCollectionFromJson(nested(maxFolderDepth)));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, postmanCollectionFromJson(nested(maxFolderDepth + 1)));
}

void tst_ShippedCollections::install_data()
{
    QTest::addColumn<QByteArray>("stored"); // the state file's collections
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("added after the stored ones")
        << R"([{"id":"mine","name":"Mine"}])"_ba << QStringList{"mine:Mine", "postman-s1:Shipped"};
    // Either a matching name or a matching id is enough to keep a shipped collection out; the
    // stored one is left as it is.
    QTest::newRow("same name under another id: not added")
        << R"([{"id":"mine","name":"Shipped"}])"_ba << QStringList{"mine:Shipped"};
    QTest::newRow("same id under another name: not added")
        << R"([{"id":"postman-s1","name":"Renamed"}])"_ba << QStringList{"postman-s1:Renamed"};
    QTest::newRow("no stored collection: no default one either")
        << "[]"_ba << QStringList{"postman-s1:Shipped"};
}

void tst_ShippedCollections::install()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, expected);
    // One shipped collection is on offer in every row, with the id "postman-s1" and the name
    // "Shipped".
    put(u"a/b/work/critical plugins/shipped.json"_s, postman("s1", "Shipped"));
    QCOMPARE(load(R"({"collections":)" + stored + "}"), expected);
    // The load saves only when it added a collection.
    QCOMPARE(store->batches.size(), std::size_t(expected.size()) > json(stored).size() ? 1 : 0);
}

void tst_ShippedCollections::retiredNamesAreRemovedAndTheLoadSaves()
{
    // Names must match exactly, case included, so "aws api examples" stays while "AWS API
    // Examples" goes.
    QCOMPARE(load(R"({"collections":[{"id":"a","name":"AWS API Examples"},{"id":"b","name":"Kept"},)"
                  R"({"id":"c","name":"WooCommerce REST API"},{"id":"d","name":"aws api examples"}]})"),
             (QStringList{"b:Kept", "d:aws api examples"}));
    QCOMPARE(store->batches.size(), 1);
    // Reads the file back, because the removal has to be saved and not just applied in memory;
    // otherwise each load would repeat it.
    const Json saved = json(readUtf8File(root(u"support/app_state.json"_s)).c_str());
    QCOMPARE(saved["collections"].size(), 2u);
}

void tst_ShippedCollections::deletedShippedCollectionReturns()
{
    put(u"assets/critical plugins/shipped.json"_s, postman("s1", "Shipped"));
    QCOMPARE(load(), QStringList{"postman-s1:Shipped"});
    // The stored state given here lacks the shipped collection, as after a deletion by the user.
    // Nothing records the deletion, so the load adds it again.
    QCOMPARE(load(R"({"collections":[{"id":"mine","name":"Mine"}]})"),
             (QStringList{"mine:Mine", "postman-s1:Shipped"}));
}

void tst_ShippedCollections::firstExistingFolderIsTheOnlyOne()
{
    // An empty folder in the current directory hides the one above; the assets are still read.
    QDir().mkpath(root(u"a/b/work/critical plugins"_s));
    put(u"a/b/critical plugins/above.json"_s, postman("up", "Above"));
    put(u"assets/critical plugins/asset.json"_s, postman("as", "Asset"));
    QCOMPARE(load(), QStringList{"postman-as:Asset"});

    // The first load saved its collections; the one found now comes after them.
    QDir(root(u"a/b/work/critical plugins"_s)).removeRecursively();
    // With the empty folder gone, the search goes on to the parent directory and finds the file
    // there.
    QCOMPARE(load(), (QStringList{"postman-as:Asset", "postman-up:Above"}));
}

void tst_ShippedCollections::sourcesInNameOrder()
{
    // Files: each folder's own files in name order, then its sub-folders'; then the assets in key
    // order. Of two collections with one name, the first source wins.
    put(u"a/b/critical plugins/b.json"_s, postman("fb", "Same"));
    put(u"a/b/critical plugins/a.json"_s, postman("fa", "First file"));
    // The extension is matched without regard to case, so .JSON counts while .txt below does not.
    put(u"a/b/critical plugins/sub/c.JSON"_s, postman("fc", "In a sub-folder"));
    put(u"a/b/critical plugins/z.json"_s, postman("fz", "Last file"));
    put(u"a/b/critical plugins/notes.txt"_s, postman("no", "Not JSON"));
    // Sorts after 1.json and has the name of a collection already taken from a file, so it is left
    // out despite its different id.
    put(u"assets/critical plugins/2.json"_s, postman("a2", "Same"));
    put(u"assets/critical plugins/1.json"_s, postman("a1", "First asset"));
    put(u"assets/other/x.json"_s, postman("ox", "Outside the prefix"));
    QCOMPARE(load(), (QStringList{"postman-fa:First file", "postman-fb:Same", "postman-fz:Last file",
                                  "postman-fc:In a sub-folder", "postman-a1:First asset"}));
}

void tst_ShippedCollections::backupFoldersAreSkipped()
{
    // For folders on disk the name is compared without regard to case, so "BackUp" is skipped.
    put(u"a/b/work/critical plugins/BackUp/old.json"_s, postman("f1", "File in BackUp"));
    put(u"a/b/work/critical plugins/kept.json"_s, postman("f2", "File"));
    // For assets only the lower-case "backup" is skipped, so this one is installed.
    put(u"assets/critical plugins/Backup/a.json"_s, postman("a1", "Asset in Backup"));
    put(u"assets/critical plugins/backup/b.json"_s, postman("a2", "Asset in backup"));
    QCOMPARE(load(), (QStringList{"postman-f2:File", "postman-a1:Asset in Backup"}));
}

void tst_ShippedCollections::unreadableSourcesAreSkipped()
{
    // Valid JSON that is not a map is passed over without a log line, unlike the two files after
    // it.
    put(u"a/b/work/critical plugins/1-list.json"_s, "[1,2]");
    put(u"a/b/work/critical plugins/2-broken.json"_s, "{\"info\":");
    put(u"a/b/work/critical plugins/3-not-utf8.json"_s, "{\"info\":{\"name\":\"\xff\"}}");
    put(u"a/b/work/critical plugins/4-any-map.json"_s, R"({"other":true})");
    // An empty map would also become "Imported Collection"; as that name was just taken by the
    // file before it, only one is added.
    put(u"a/b/work/critical plugins/5-again.json"_s, "{}");
    QCOMPARE(load(), QStringList{"imported-collection:Imported Collection"});
    // The two phrases do not contain each other, so each filter counts its own kind of failure:
    // one for a text that does not parse and one for a file that is not UTF-8.
    QCOMPARE(logged.filter(u"Bundled collection unreadable: "_s).size(), 1);
    QCOMPARE(logged.filter(u"Bundled collection file unreadable: "_s).size(), 1);
    QVERIFY(logged.filter(u"1-list.json"_s).isEmpty());
}

// A folder whose path is longer than the system takes cannot be listed, whoever runs the test
// (the superuser reads folders without permissions, not paths that long).
void tst_ShippedCollections::unreadableFolderDoesNotStopTheLoad()
{
    put(u"a/b/work/critical plugins/open.json"_s, postman("o", "Open"));
    const QString name(200, u'd');
    QVERIFY(QDir::setCurrent(root(u"a/b/work/critical plugins"_s)));
    // Twenty-five names of 200 characters and their separators come to 5025, above the 4096 that
    // Linux allows for a path. Each folder is made and entered by its relative name, since the
    // full path would be refused here too.
    for (int level = 0; level < 25; ++level) {
        QVERIFY(QDir().mkdir(name));
        QVERIFY(QDir::setCurrent(name));
    }
    QFile deep(u"x.json"_s);
    QVERIFY(deep.open(QIODevice::WriteOnly));
    deep.write(postman("x", "Too deep"));
    deep.close();
    // The load has to start from the usual folder, or the search would begin inside the deep one.
    QVERIFY(QDir::setCurrent(root(u"a/b/work"_s)));
    // Removed level by level: the temporary directory's own clean-up cannot reach that deep.
    auto removeDeep = qScopeGuard([&] {
        QDir::setCurrent(root(u"a/b/work/critical plugins"_s));
        // Goes down again in single relative steps, then climbs back and removes each folder once
        // it is empty. As a scope guard this also runs when a check below fails and returns early.
        for (int level = 0; level < 25; ++level)
            QDir::setCurrent(name);
        QFile::remove(u"x.json"_s);
        for (int level = 0; level < 25; ++level) {
            QDir::setCurrent(u".."_s);
            QDir().rmdir(name);
        }
        QDir::setCurrent(root(u"a/b/work"_s));
    });

    // The file beside the deep folder is still installed: a folder that cannot be listed costs its
    // own contents and a log line, not the whole load.
    QCOMPARE(load(), QStringList{"postman-o:Open"});
    QVERIFY(!logged.filter(u"Bundled collection folder unreadable: "_s).isEmpty());
}

QTEST_GUILESS_MAIN(tst_ShippedCollections)
#include "tst_shipped_collections.moc"

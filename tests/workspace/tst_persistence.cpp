#include "common/FileWrites.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/RecordingChangeListener.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QCoroTask>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <set>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Generated collection ids show as "new".
std::string shownId(const std::string &id)
{
    static const QRegularExpression generated(u"^collection-\\d+-\\d+$"_s);
    return generated.match(QString::fromStdString(id)).hasMatch() ? "new" : id;
}

// {"collections": ["<id>:<request names>", ...], "active": "<collection id>/<index of the active
// request among its collection's top-level requests, or 'outside'>", "pluginData": ...}
Json summary(const AppState &state)
{
    Json collections = Json::array();
    for (const auto &collection : state.collections) {
        std::string line = shownId(collection->id) + ":";
        for (std::size_t i = 0; i < collection->requests.size(); ++i)
            line += (i ? "," : "") + collection->requests[i]->name;
        collections.push_back(line);
    }
    std::string active = state.activeCollection ? shownId(state.activeCollection->id) : "none";
    std::string where = "none";
    if (state.activeRequest) {
        where = "outside";
        for (const auto &collection : state.collections) {
            for (std::size_t i = 0; i < collection->requests.size(); ++i) {
                if (collection->requests[i] == state.activeRequest)
                    where = shownId(collection->id) + "@" + std::to_string(i);
            }
        }
    }
    return {{"collections", collections},
            {"active", active + "/" + where},
            {"pluginData", state.pluginData}};
}

const QByteArray twoCollections =
    R"([{"id":"c1","name":"A","requests":[{"id":"r1","name":"R1"}]},)"
    R"({"id":"c2","name":"B","requests":[{"id":"r2","name":"R2"},{"id":"r3","name":"R3"}]}])"_ba;

QByteArray stateFile(const QByteArray &members)
{
    return "{\"collections\":" + twoCollections + members + "}";
}

QByteArray quoted(const QByteArray &text)
{
    return QByteArray::fromStdString(Json(text.toStdString()).dump());
}

// A list value nested `depth` deep.
QByteArray deepValue(int depth)
{
    return QByteArray(depth, '[') + '1' + QByteArray(depth, ']');
}

// A list of one collection whose folders nest `depth` deep.
QByteArray deepFolders(int depth)
{
    QByteArray text = R"([{"id":"c","folders":)";
    for (int i = 0; i < depth; ++i)
        text += R"([{"id":"f","folders":)";
    text += "[]";
    for (int i = 0; i < depth; ++i)
        text += "}]";
    return text + "}]";
}

QByteArray deepPluginDataFile()
{
    return R"({"collections":[{"id":"c1"}],"pluginData":{"p":)" + deepValue(100'000) + "}}";
}

} // namespace

class tst_Persistence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void load_data();
    void load();
    void loadRepairsCollectionIdsAndSavesBeforeNotifying();
    void collectionIdsComeOutUnique_data();
    void collectionIdsComeOutUnique();
    void malformedActiveRequestFailsLoadAndWritesNothing();
    void unusableStateFileIsCopiedAsideBeforeItIsReplaced_data();
    void unusableStateFileIsCopiedAsideBeforeItIsReplaced();
    void savedStateLoadsBack();
    void anOversizedEntryLoadsAndIsSavedWhole();
    void exportSnapshot();
    void applySnapshot_data();
    void applySnapshot();
    void failedApplyChangesNothing_data();
    void failedApplyChangesNothing();
    void toRuntimeJson();

private:
    QString statePath() const { return dir->filePath("app_state.json"); }
    QByteArray readState() const;
    QStringList copiesAside() const
    {
        return QDir(dir->path()).entryList({"app_state.json.unreadable-*"}, QDir::Files);
    }
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_Persistence::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", dir->path().toUtf8());
}

QByteArray tst_Persistence::readState() const
{
    QFile file(statePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void tst_Persistence::load_data()
{
    QTest::addColumn<QByteArray>("file");           // empty: no state file
    QTest::addColumn<QByteArray>("prefCollections"); // empty: absent
    QTest::addColumn<QByteArray>("prefPluginData");  // empty: absent
    QTest::addColumn<QByteArray>("expected");        // summary()
    QTest::addColumn<QByteArray>("fileAfter");       // empty: as before

    const QByteArray both = R"({"collections":["c1:R1","c2:R2,R3"],)"_ba;
    QTest::newRow("first start")
        << QByteArray() << QByteArray() << QByteArray()
        << R"({"collections":["new:New Request"],"active":"new/new@0","pluginData":{}})"_ba
        << QByteArray();
    QTest::newRow("object form; filtered plugin data; file wins over preferences")
        << stateFile(R"(,"activeCollectionId":"c2","pluginData":{"p":1,"uiRobot":{},"openAiApiKey":"k"})"_ba)
        << R"([{"id":"ignored"}])"_ba << "{}"_ba
        << both + R"("active":"c2/c2@0","pluginData":{"p":1}})"_ba << QByteArray();
    QTest::newRow("text form")
        << R"({"collections":)" + quoted(twoCollections) +
               R"(,"activeCollectionId":"c2","pluginData":)" + quoted(R"({"p":1,"uiRobot":{}})") + "}"
        << QByteArray() << QByteArray()
        << both + R"("active":"c2/c2@0","pluginData":{"p":1}})"_ba << QByteArray();
    QTest::newRow("unknown active collection")
        << stateFile(R"(,"activeCollectionId":"zz")") << QByteArray() << QByteArray()
        << both + R"("active":"c1/c1@0","pluginData":{}})"_ba << QByteArray();
    QTest::newRow("numeric active collection id compared as text")
        << R"({"collections":[{"id":"1"},{"id":"2","requests":[{"name":"Q"}]}],"activeCollectionId":2})"_ba
        << QByteArray() << QByteArray()
        << R"({"collections":["1:","2:Q"],"active":"2/2@0","pluginData":{}})"_ba << QByteArray();
    QTest::newRow("stored active request found nowhere goes on top")
        << stateFile(R"(,"activeCollectionId":"c2","activeRequest":{"id":"zz","name":"Stored"})")
        << QByteArray() << QByteArray()
        << R"({"collections":["c1:R1","c2:Stored,R2,R3"],"active":"c2/c2@0","pluginData":{}})"_ba
        << QByteArray();
    QTest::newRow("stored active request updates its twin in place")
        << stateFile(R"(,"activeCollectionId":"c1","activeRequest":{"id":"r3","name":"Edited"})")
        << QByteArray() << QByteArray()
        << R"({"collections":["c1:R1","c2:R2,Edited"],"active":"c1/c2@1","pluginData":{}})"_ba
        << QByteArray();
    QTest::newRow("collection without requests leaves no active request")
        << R"({"collections":[{"id":"e"}]})"_ba << QByteArray() << QByteArray()
        << R"({"collections":["e:"],"active":"e/none","pluginData":{}})"_ba << QByteArray();
    QTest::newRow("unreadable collections give one empty collection")
        << R"({"collections":[{"id":"c1","name":5}],"pluginData":{"p":1}})"_ba << QByteArray()
        << QByteArray()
        << R"({"collections":["new:New Request"],"active":"new/new@0","pluginData":{"p":1}})"_ba
        << QByteArray();
    QTest::newRow("plugin data text that is no map gives an empty map")
        << R"({"collections":[{"id":"e"}],"pluginData":"[1]"})"_ba << QByteArray() << QByteArray()
        << R"({"collections":["e:"],"active":"e/none","pluginData":{}})"_ba << QByteArray();
    QTest::newRow("broken file: preferences migrate into the file")
        << "{\"collections\":[{\"id\":"_ba << R"([{"id":"p1","requests":[{"name":"X"}]}])"_ba
        << R"({"q":2})"_ba
        << R"({"collections":["p1:X"],"active":"p1/p1@0","pluginData":{"q":2}})"_ba
        << R"({"collections":)" + quoted(R"([{"id":"p1","requests":[{"name":"X"}]}])") +
               R"(,"pluginData":)" + quoted(R"({"q":2})") + "}";
    // Deeper than the file may nest: set aside like any unreadable file, without a crash.
    QTest::newRow("plugin-data value 100,000 deep")
        << deepPluginDataFile() << QByteArray() << QByteArray()
        << R"({"collections":["new:New Request"],"active":"new/new@0","pluginData":{}})"_ba
        << QByteArray();
    QTest::newRow("file and preference copies nested too deeply")
        << deepPluginDataFile() << deepFolders(10'000) << R"({"p":)" + deepValue(100'000) + "}"
        << R"({"collections":["new:New Request"],"active":"new/new@0","pluginData":{}})"_ba
        << R"({"collections":)" + quoted(deepFolders(10'000)) + R"(,"pluginData":)" +
               quoted(R"({"p":)" + deepValue(100'000) + "}") + "}";
    QTest::newRow("folders deeper than the tree holds")
        << R"({"collections":)" + deepFolders(maxFolderDepth + 1) + R"(,"pluginData":{"p":1}})"
        << QByteArray() << QByteArray()
        << R"({"collections":["new:New Request"],"active":"new/new@0","pluginData":{"p":1}})"_ba
        << QByteArray();
    QTest::newRow("folders at the bound")
        << R"({"collections":)" + deepFolders(maxFolderDepth) + "}" << QByteArray() << QByteArray()
        << R"({"collections":["c:"],"active":"c/none","pluginData":{}})"_ba << QByteArray();
    QTest::newRow("no file: one preference migrates into the file")
        << QByteArray() << QByteArray() << R"({"q":2})"_ba
        << R"({"collections":["new:New Request"],"active":"new/new@0","pluginData":{"q":2}})"_ba
        << R"({"collections":null,"pluginData":)" + quoted(R"({"q":2})") + "}";
}

void tst_Persistence::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, prefCollections);
    QFETCH(QByteArray, prefPluginData);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, fileAfter);
    if (!file.isEmpty())
        replaceFileContent(statePath(), file);
    auto store = std::make_shared<FakePreferencesStore>();
    if (!prefCollections.isEmpty())
        store->values["plugin_runtime_collections"] = prefCollections.toStdString();
    if (!prefPluginData.isEmpty())
        store->values["plugin_runtime_plugin_data"] = prefPluginData.toStdString();
    AppState state(store);
    RecordingChangeListener listener(state);

    awaitTask(state.load());

    QCOMPARE(dumpJson(summary(state)), dumpJson(json(expected)));
    QCOMPARE(listener.count, 1);
    QVERIFY(store->writes.isEmpty());
    QCOMPARE(readState(), fileAfter.isEmpty() ? file : fileAfter);
    QCOMPARE(dumpJson(state.response.toJson()), dumpJson(ApiResponse().toJson()));
    QVERIFY(!state.loading);
}

void tst_Persistence::loadRepairsCollectionIdsAndSavesBeforeNotifying()
{
    replaceFileContent(statePath(),
                       R"({"collections":[{"id":"a"},{"id":"a"},{"id":"  "},{"id":" a "}]})");
    auto store = std::make_shared<FakePreferencesStore>();
    AppState state(store);
    QByteArray fileAtNotification;
    RecordingChangeListener listener(state, [&](const AppState &) { fileAtNotification = readState(); });

    awaitTask(state.load());

    QCOMPARE(dumpJson(summary(state)["collections"]), R"(["a:","new:","new:","new:"])");
    QCOMPARE(state.collections[3]->id.substr(0, 11), "collection-");
    QVERIFY(state.collections[1]->id != state.collections[2]->id);
    const Json saved = json(fileAtNotification);
    QCOMPARE(saved["collections"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        QCOMPARE(dumpJson(saved["collections"][i]["id"]), dumpJson(Json(state.collections[i]->id)));
    QCOMPARE(store->writes,
             QStringList({"plugin_runtime_collections", "plugin_runtime_plugin_data"}));
}

void tst_Persistence::collectionIdsComeOutUnique_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("expected"); // "new": a fresh collection id
    QTest::newRow("the same padded id twice") << QStringList{" a ", " a "}
                                              << QStringList{" a ", "new"};
    QTest::newRow("padded, then plain") << QStringList{" a ", "a"} << QStringList{" a ", "new"};
    QTest::newRow("plain, then padded") << QStringList{"a", "a "} << QStringList{"a", "new"};
    QTest::newRow("blank") << QStringList{"b", "\t "} << QStringList{"b", "new"};
    QTest::newRow("distinct ids stay") << QStringList{" a", "b "} << QStringList{" a", "b "};
}

// After a load and after an applied snapshot alike.
void tst_Persistence::collectionIdsComeOutUnique()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, expected);
    Json snapshot = {{"collections", Json::array()}};
    for (const QString &id : ids)
        snapshot["collections"].push_back({{"id", id.toStdString()}});

    replaceFileContent(statePath(), dumpJson(snapshot));
    AppState loaded(std::make_shared<FakePreferencesStore>());
    awaitTask(loaded.load());
    AppState applied;
    applied.applySnapshot(snapshot);

    for (const AppState *state : {&loaded, &applied}) {
        QStringList shown;
        std::set<std::string> trimmed;
        for (const auto &collection : state->collections) {
            shown << QString::fromStdString(shownId(collection->id));
            trimmed.insert(QString::fromStdString(collection->id).trimmed().toStdString());
        }
        QCOMPARE(shown, expected);
        QCOMPARE(trimmed.size(), state->collections.size());
    }
}

void tst_Persistence::malformedActiveRequestFailsLoadAndWritesNothing()
{
    const QByteArray file = R"({"collections":[{"id":"a"},{"id":"a"}],"activeRequest":{"name":5}})";
    replaceFileContent(statePath(), file);
    auto store = std::make_shared<FakePreferencesStore>();
    AppState state(store);
    RecordingChangeListener listener(state);

    QVERIFY_THROWS_EXCEPTION(JsonTypeError, awaitTask(state.load()));

    QVERIFY(state.collections.empty());
    QCOMPARE(listener.count, 0);
    QVERIFY(store->writes.isEmpty());
    QCOMPARE(readState(), file);
}

void tst_Persistence::unusableStateFileIsCopiedAsideBeforeItIsReplaced_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("withPreferences"); // then load itself writes the migration form
    QTest::newRow("cut short") << "{\"collections\":[{\"id\""_ba << false;
    QTest::newRow("not a map") << "[1,2]"_ba << false;
    QTest::newRow("collections that cannot be read") << R"({"collections":[7]})"_ba << false;
    QTest::newRow("plugin data text that cannot be read") << R"({"pluginData":"{oops"})"_ba << false;
    QTest::newRow("cut short, migrated from preferences") << "{\"coll"_ba << true;
    QTest::newRow("plugin-data value 100,000 deep") << deepPluginDataFile() << false;
    QTest::newRow("folders 5,000 deep")
        << R"({"collections":)" + deepFolders(5'000) + "}" << false;
    QTest::newRow("folders 10,000 deep")
        << R"({"collections":)" + deepFolders(10'000) + "}" << false;
    QTest::newRow("folders deeper than the tree holds")
        << R"({"collections":)" + deepFolders(maxFolderDepth + 1) + "}" << false;
    QTest::newRow("100,000 deep, migrated from preferences") << deepPluginDataFile() << true;
}

void tst_Persistence::unusableStateFileIsCopiedAsideBeforeItIsReplaced()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, withPreferences);
    replaceFileContent(statePath(), file);
    auto store = std::make_shared<FakePreferencesStore>();
    if (withPreferences)
        store->values["plugin_runtime_plugin_data"] = "{}";
    AppState state(store);
    awaitTask(state.load());
    QCOMPARE(copiesAside().size(), withPreferences ? 1 : 0);

    awaitTask(state.save());
    awaitTask(state.save());

    const QStringList copies = copiesAside();
    QCOMPARE(copies.size(), 1);
    QFile copy(dir->filePath(copies.front()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), file);
    QCOMPARE(dumpJson(json(readState())["format"]), dumpJson(Json("ostrevan.appState")));
}

void tst_Persistence::savedStateLoadsBack()
{
    auto store = std::make_shared<FakePreferencesStore>();
    AppState state(store);
    state.applySnapshot(json(
        R"({"collections":[{"id":"c1","requests":[{"id":"r1","name":"R1"}],)"
        R"("folders":[{"id":"f","requests":[{"id":"r2","name":"R2","headers":{"h":"v"}}]}]},)"
        R"({"id":"c2","requests":[{"id":"r3","name":"R3"}]}],)"
        R"("activeCollectionId":"c2","activeRequest":{"id":"r2","name":"R2","headers":{"h":"v"}},)"
        R"("pluginData":{"p":{"n":1}}})"));
    state.pluginData["uiRobot"] = Json::object();
    state.pluginData["openAiApiKey"] = "sk-secret";
    awaitTask(state.save());
    QVERIFY(!readState().contains("sk-secret"));
    QVERIFY(!(store->values["plugin_runtime_plugin_data"].dump().find("sk-secret") != std::string::npos));

    AppState reloaded(store);
    awaitTask(reloaded.load());

    QCOMPARE(dumpJson(reloaded.exportSnapshot()["collections"]),
             dumpJson(state.exportSnapshot()["collections"]));
    QCOMPARE(reloaded.activeCollection->id, "c2");
    QCOMPARE(reloaded.activeRequest, reloaded.collections[0]->folders[0]->requests[0]);
    QCOMPARE(dumpJson(reloaded.pluginData), R"({"p":{"n":1}})");
}

// A workspace saved before plugin data entries were bounded still loads with the long entry,
// and saving keeps it: only plugin code gets it shortened.
void tst_Persistence::anOversizedEntryLoadsAndIsSavedWhole()
{
    const std::string huge(9 * 1024 * 1024, 'h');
    replaceFileContent(statePath(),
                       stateFile(R"(,"pluginData":{"huge":")" + QByteArray::fromStdString(huge) +
                                 R"(","p":1})"));
    auto store = std::make_shared<FakePreferencesStore>();
    AppState state(store);
    awaitTask(state.load());
    QCOMPARE(state.collections.size(), std::size_t(2));
    QVERIFY(state.pluginData.at("huge") == huge);
    QVERIFY(state.pluginDataForRuntime().at("huge").at("__truncated") == true);

    state.pluginData["p"] = 2;
    awaitTask(state.save());
    const Json saved = json(readState());
    QVERIFY(saved.at("pluginData").at("huge") == huge);
    QVERIFY(saved.at("pluginData").at("p") == 2);
}

void tst_Persistence::exportSnapshot()
{
    AppState state;
    state.applySnapshot(json(R"({"collections":[{"id":"c","requests":[{"id":"r"}]}],)"
                             R"("response":{"statusCode":201,"body":"ok"}})"));
    state.loading = true;
    state.pluginData = json(R"({"openAiApiKey":"k","pluginDebugLogs":[],"p":1})");

    const Json snapshot = state.exportSnapshot();
    QStringList keys;
    for (const auto &[key, value] : snapshot.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, QStringList({"format", "version", "exportedAt", "collections",
                                "activeCollectionId", "activeRequest", "response", "loading",
                                "pluginData"}));
    QCOMPARE(dumpJson(snapshot["format"]), dumpJson(Json("ostrevan.appState")));
    QCOMPARE(dumpJson(snapshot["version"]), dumpJson(Json(1)));
    QVERIFY(snapshot["exportedAt"].get<std::string>().ends_with("Z"));
    QCOMPARE(dumpJson(snapshot["loading"]), dumpJson(Json(false)));
    QCOMPARE(dumpJson(snapshot["activeCollectionId"]), dumpJson(Json("c")));
    QCOMPARE(dumpJson(snapshot["activeRequest"]["id"]), dumpJson(Json("r")));
    QCOMPARE(dumpJson(snapshot["response"]["statusCode"]), dumpJson(Json(201)));
    QCOMPARE(dumpJson(snapshot["pluginData"]), R"({"p":1})");
    QCOMPARE(dumpJson(state.exportSnapshot(json(R"({"x":[1]})"))["pluginData"]), R"({"x":[1]})");
}

void tst_Persistence::applySnapshot_data()
{
    QTest::addColumn<QByteArray>("snapshot");
    QTest::addColumn<QByteArray>("preserved"); // empty: none
    QTest::addColumn<QByteArray>("expected");  // summary()
    QTest::newRow("empty collections give one empty collection")
        << R"({"collections":[]})"_ba << QByteArray()
        << R"({"collections":["new:New Request"],"active":"new/new@0","pluginData":{}})"_ba;
    QTest::newRow("elements that are not maps are skipped")
        << R"({"collections":[1,{"id":"c"},"x"],"activeCollectionId":"c"})"_ba << QByteArray()
        << R"({"collections":["c:"],"active":"c/none","pluginData":{}})"_ba;
    QTest::newRow("duplicate ids are repaired")
        << R"({"collections":[{"id":"c"},{"id":"c"}]})"_ba << QByteArray()
        << R"({"collections":["c:","new:"],"active":"c/none","pluginData":{}})"_ba;
    QTest::newRow("transient entries dropped, preserved ones carried, secrets never")
        << R"({"collections":[{"id":"c"}],"pluginData":{"uiRobot":"theirs","p":1,"openAiApiKey":"a"}})"_ba
        << R"({"uiRobot":"mine","p":2,"openAiApiKey":"b"})"_ba
        << R"({"collections":["c:"],"active":"c/none","pluginData":{"p":2,"uiRobot":"mine"}})"_ba;
    QTest::newRow("active request found nowhere goes on top")
        << R"({"collections":[{"id":"c","requests":[{"id":"r","name":"R"}]}],"activeRequest":{"id":"n","name":"N"}})"_ba
        << QByteArray()
        << R"({"collections":["c:N,R"],"active":"c/c@0","pluginData":{}})"_ba;
}

void tst_Persistence::applySnapshot()
{
    QFETCH(QByteArray, snapshot);
    QFETCH(QByteArray, preserved);
    QFETCH(QByteArray, expected);
    AppState state;
    state.response.body = "old";
    state.loading = true;
    state.pluginData = Json{{"before", true}};
    RecordingChangeListener listener(state);

    state.applySnapshot(json(snapshot),
                        preserved.isEmpty() ? std::nullopt : std::optional<Json>(json(preserved)));

    QCOMPARE(dumpJson(summary(state)), dumpJson(json(expected)));
    QCOMPARE(dumpJson(state.response.toJson()), dumpJson(ApiResponse().toJson()));
    QVERIFY(!state.loading);
    QCOMPARE(listener.count, 0);
}

void tst_Persistence::failedApplyChangesNothing_data()
{
    QTest::addColumn<QByteArray>("snapshot");
    QTest::newRow("collection") << R"({"collections":[{"id":"n","name":5}]})"_ba;
    QTest::newRow("active request") << R"({"collections":[{"id":"n"}],"activeRequest":{"url":1}})"_ba;
    QTest::newRow("response") << R"({"collections":[{"id":"n"}],"response":{"statusCode":"200"}})"_ba;
}

void tst_Persistence::failedApplyChangesNothing()
{
    QFETCH(QByteArray, snapshot);
    AppState state;
    state.applySnapshot(json(R"({"collections":[{"id":"c","requests":[{"id":"r","name":"R"}]}],)"
                             R"("response":{"statusCode":200},"pluginData":{"p":1}})"));
    const QByteArray before = QByteArray::fromStdString(dumpJson(state.toJson()));

    QVERIFY_THROWS_EXCEPTION(JsonTypeError, state.applySnapshot(json(snapshot)));

    QCOMPARE(QByteArray::fromStdString(dumpJson(state.toJson())), before);
}

void tst_Persistence::toRuntimeJson()
{
    AppState state;
    state.applySnapshot(json(R"({"collections":[{"id":"c","requests":[{"id":"r"}]}]})"));
    state.loading = true;
    state.pluginData = json(R"({"uiRobotLastRun":{},"runtimeHiddenTargets":[],"openAiApiKey":"k"})");

    const Json runtime = state.toRuntimeJson();
    QStringList keys;
    for (const auto &[key, value] : runtime.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, QStringList({"collections", "activeCollectionId", "activeRequest", "response",
                                "loading", "pluginData"}));
    QCOMPARE(dumpJson(runtime["loading"]), dumpJson(Json(true)));
    QCOMPARE(dumpJson(runtime["activeRequest"]["id"]), dumpJson(Json("r")));
    QCOMPARE(dumpJson(runtime["pluginData"]), R"({"runtimeHiddenTargets":[]})");
}

QTEST_GUILESS_MAIN(tst_Persistence)
#include "tst_persistence.moc"

#include "common/Json.h"
#include "workspace/AppState.h"
#include "support/CountingAppState.h"

#include <QTest>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;
using ostrevan::testing::CountingAppState;

namespace {

QByteArray dumped(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

void addCollections(AppState &state, const char *collectionsJson)
{
    for (const Json &collection : Json::parse(collectionsJson))
        state.collections.push_back(ApiCollection::fromJson(collection));
}

QByteArray collectionsOf(const AppState &state)
{
    return dumped(state.toJson()["collections"]);
}

const char *const kTree = R"([
  {"id":"c1","name":"One","requests":[{"id":"r1","name":"R1","method":"POST","url":"u1",
    "headers":{"A":"1"},"body":"b1"}]}
])";

} // namespace

class tst_AppState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialState();
    void setLoading();
    void replaceActiveRequest();
    void replaceActiveRequestStartsSaveBeforeNotifying();
    void updateActiveRequestField_data();
    void updateActiveRequestField();
    void editsWithoutActiveRequestDoNothing();
    void addCollectionFromJson_data();
    void addCollectionFromJson();
    void addCollectionFromJsonFailureChangesNothing();
    void toJson();
};

void tst_AppState::initialState()
{
    AppState state;
    QVERIFY(state.collections.empty());
    QVERIFY(!state.activeCollection);
    QVERIFY(!state.activeRequest);
    QVERIFY(!state.loading);
    QCOMPARE(dumped(state.response.toJson()), dumped(ApiResponse::empty().toJson()));
    QCOMPARE(dumped(state.pluginData), "{}"_ba);
}

void tst_AppState::setLoading()
{
    CountingAppState state;
    state.setLoading(true);
    QVERIFY(state.loading);
    state.setLoading(false);
    QVERIFY(!state.loading);
    QCOMPARE(state.events, QStringList({"notify", "notify"}));
}

void tst_AppState::replaceActiveRequest()
{
    CountingAppState state;
    addCollections(state, kTree);
    state.activeCollection = state.collections[0];
    state.activeRequest = state.collections[0]->requests[0];
    const auto stored = state.activeRequest;

    const auto given = ApiRequest::fromJson(Json::parse(
        R"({"id":"other","name":"N","method":"PATCH","url":"u2","headers":{"B":"2"},"body":"b2"})"));
    state.replaceActiveRequest(*given);

    // The stored object itself changes, keeping its id and place in the tree.
    QCOMPARE(state.activeRequest, stored);
    QCOMPARE(state.collections[0]->requests[0], stored);
    QCOMPARE(dumped(stored->toJson()),
             R"({"id":"r1","name":"N","method":"PATCH","url":"u2","headers":{"B":"2"},"body":"b2"})"_ba);
    QCOMPARE(given->id, "other");
    QCOMPARE(state.events, QStringList({"save", "save done", "notify"}));
}

void tst_AppState::replaceActiveRequestStartsSaveBeforeNotifying()
{
    // While the save is held open the notification has already happened: it was not awaited.
    CountingAppState state;
    addCollections(state, kTree);
    state.activeRequest = state.collections[0]->requests[0];
    state.holdSaves();
    state.replaceActiveRequest(ApiRequest("x", "N", "GET", "", {}, ""));
    QCOMPARE(state.events, QStringList({"save", "notify"}));
    state.release();
    QTRY_COMPARE(state.events, QStringList({"save", "notify", "save done"}));
}

void tst_AppState::updateActiveRequestField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray unchanged =
        R"({"id":"r1","name":"R1","method":"POST","url":"u1","headers":{"A":"1"},"body":"b1"})"_ba;
    QTest::newRow("name")
        << "name" << R"({"id":"r1","name":"V","method":"POST","url":"u1","headers":{"A":"1"},"body":"b1"})"_ba;
    QTest::newRow("method")
        << "method" << R"({"id":"r1","name":"R1","method":"V","url":"u1","headers":{"A":"1"},"body":"b1"})"_ba;
    QTest::newRow("url")
        << "url" << R"({"id":"r1","name":"R1","method":"POST","url":"V","headers":{"A":"1"},"body":"b1"})"_ba;
    QTest::newRow("body")
        << "body" << R"({"id":"r1","name":"R1","method":"POST","url":"u1","headers":{"A":"1"},"body":"V"})"_ba;
    QTest::newRow("headers change nothing") << "headers" << unchanged;
    QTest::newRow("id changes nothing") << "id" << unchanged;
    QTest::newRow("other case changes nothing") << "Name" << unchanged;
    QTest::newRow("unknown field changes nothing") << "bogus" << unchanged;
}

void tst_AppState::updateActiveRequestField()
{
    QFETCH(QString, field);
    QFETCH(QByteArray, expected);
    CountingAppState state;
    addCollections(state, kTree);
    state.activeRequest = state.collections[0]->requests[0];
    state.updateActiveRequestField(field.toStdString(), "V");
    QCOMPARE(dumped(state.collections[0]->requests[0]->toJson()), expected);
    // Saved and notified whether or not the field is known.
    QCOMPARE(state.events, QStringList({"save", "save done", "notify"}));
}

void tst_AppState::editsWithoutActiveRequestDoNothing()
{
    CountingAppState state;
    addCollections(state, kTree);
    const QByteArray before = collectionsOf(state);
    state.updateActiveRequestField("name", "V");
    state.replaceActiveRequest(ApiRequest("x", "N", "GET", "", {}, ""));
    QVERIFY(!state.activeRequest);
    QCOMPARE(collectionsOf(state), before);
    QVERIFY(state.events.isEmpty());
}

void tst_AppState::addCollectionFromJson_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("newId");        // re-identified with a fresh collection id
    QTest::addColumn<QString>("activeId");  // empty: no active request

    QTest::newRow("own id kept") << R"({"id":"c2","requests":[{"id":"a"},{"id":"b"}]})"_ba
                                 << false << "a";
    QTest::newRow("id differing in case kept") << R"({"id":"C1","requests":[{"id":"a"}]})"_ba
                                               << false << "a";
    QTest::newRow("id of spaces") << R"({"id":"  \t ","requests":[{"id":"a"}]})"_ba << true
                                  << "a";
    QTest::newRow("empty id") << R"({"id":"","requests":[{"id":"a"}]})"_ba << true << "a";
    QTest::newRow("missing id") << R"({"requests":[{"id":"a"}]})"_ba << true << "a";
    QTest::newRow("id already taken") << R"({"id":"c1","requests":[{"id":"a"}]})"_ba << true
                                      << "a";
    QTest::newRow("no requests: none active") << R"({"id":"c2","folders":[{"id":"f"}]})"_ba
                                              << false << "";
    QTest::newRow("top-level request before folders")
        << R"({"id":"c2","folders":[{"id":"f","requests":[{"id":"in-folder"}]}],"requests":[{"id":"top"}]})"_ba
        << false << "top";
    QTest::newRow("folder's own request before its sub-folders")
        << R"({"id":"c2","folders":[{"id":"f","folders":[{"id":"g","requests":[{"id":"deep"}]}],"requests":[{"id":"own"}]}]})"_ba
        << false << "own";
    QTest::newRow("depth first: sub-folder before the next folder")
        << R"({"id":"c2","folders":[{"id":"f","folders":[{"id":"e"},{"id":"g","requests":[{"id":"deep"}]}]},{"id":"h","requests":[{"id":"later"}]}]})"_ba
        << false << "deep";
}

void tst_AppState::addCollectionFromJson()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, newId);
    QFETCH(QString, activeId);

    CountingAppState state;
    addCollections(state, kTree);
    state.activeCollection = state.collections[0];
    state.activeRequest = state.collections[0]->requests[0];

    const Json json = Json::parse(input.toStdString());
    state.addCollectionFromJson(json);

    QCOMPARE(state.collections.size(), 2u);
    QCOMPARE(state.collections[0]->id, "c1");
    const auto added = state.collections[1];
    if (newId) {
        QVERIFY(QString::fromStdString(added->id).startsWith("collection-"));
    } else {
        QCOMPARE(added->id, json["id"].get<std::string>());
    }
    QCOMPARE(state.activeCollection, added);
    if (activeId.isEmpty()) {
        QVERIFY(!state.activeRequest);
    } else {
        QVERIFY(state.activeRequest);
        QCOMPARE(QString::fromStdString(state.activeRequest->id), activeId);
        // The very object of the tree, not a copy.
        QCOMPARE(state.activeRequest, state.findRequestById(activeId.toStdString()));
    }
    QCOMPARE(state.events, QStringList({"save", "save done", "notify"}));
}

void tst_AppState::addCollectionFromJsonFailureChangesNothing()
{
    CountingAppState state;
    addCollections(state, kTree);
    state.activeCollection = state.collections[0];
    state.activeRequest = state.collections[0]->requests[0];
    const QByteArray before = collectionsOf(state);

    QVERIFY_THROWS_EXCEPTION(
        JsonTypeError,
        state.addCollectionFromJson(Json::parse(
            R"({"id":"c2","requests":[{"id":"a"}],"folders":[{"requests":[{"headers":{"h":5}}]}]})")));
    QCOMPARE(collectionsOf(state), before);
    QCOMPARE(state.activeCollection, state.collections[0]);
    QCOMPARE(state.activeRequest, state.collections[0]->requests[0]);
    QVERIFY(state.events.isEmpty());
}

void tst_AppState::toJson()
{
    AppState state;
    QCOMPARE(dumped(state.toJson()),
             R"({"collections":[],"activeCollectionId":null,"activeRequest":null,"response":{"statusCode":null,"headers":{},"body":""},"loading":false,"pluginData":{}})"_ba);

    addCollections(state, R"([{"id":"c1","requests":[{"id":"r1"}]}])");
    state.activeCollection = state.collections[0];
    state.activeRequest = state.collections[0]->requests[0];
    state.response = ApiResponse(200, {{"B", "1"}, {"A", "2"}}, "ok");
    state.loading = true;
    state.pluginData["z"] = 1;
    state.pluginData["a"] = Json{{"secret", "kept"}};
    QCOMPARE(dumped(state.toJson()),
             R"({"collections":[{"id":"c1","name":"Collection","requests":[{"id":"r1","name":"Request","method":"GET","url":"","headers":{},"body":""}],"folders":[]}],)"
             R"("activeCollectionId":"c1",)"
             R"("activeRequest":{"id":"r1","name":"Request","method":"GET","url":"","headers":{},"body":""},)"
             R"("response":{"statusCode":200,"headers":{"B":"1","A":"2"},"body":"ok"},)"
             R"("loading":true,"pluginData":{"z":1,"a":{"secret":"kept"}}})"_ba);
}

QTEST_GUILESS_MAIN(tst_AppState)
#include "tst_app_state.moc"

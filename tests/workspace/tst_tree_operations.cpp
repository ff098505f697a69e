/*
 * Checks how AppState finds, creates, moves, saves and deletes requests, folders and collections,
 * and what is active afterwards. Typically a test loads a small tree from JSON into a
 * CountingAppState, sets the active collection and request directly, runs one operation and
 * compares the tree as a line of text, the active ids and the log of save and notify events. Setup
 * adds nothing to that log, so it holds the operation's events alone. The fake clock stands still
 * during an operation, which makes new ids predictable. holdSaves() and release() split a save
 * into its start and its end, to show what happens in between.
 */
#include "common/Failure.h"
#include "common/Json.h"
#include "workspace/AppState.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"

#include <QCoroTask>
#include <QTest>

#include <functional>
#include <map>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;
using ostrevan::testing::CountingAppState;
using ostrevan::testing::FakeClock;

namespace {

// Far ahead of the real clock, so clock ids made earlier in the process never exceed it.
constexpr std::int64_t kFakeNow = 4'000'000'000'000'000;

// c1: r1 r2, folder fA (r3, folder fB (r4)); c2: r5, folder fC (r6); c3: folder fD (r7).
const char *const kTree = R"([
  {"id":"c1","requests":[{"id":"r1","name":"R1","headers":{"A":"1","B":"2"}},{"id":"r2","name":"R2"}],
   "folders":[{"id":"fA","requests":[{"id":"r3"}],"folders":[{"id":"fB","requests":[{"id":"r4"}]}]}]},
  {"id":"c2","requests":[{"id":"r5"}],"folders":[{"id":"fC","requests":[{"id":"r6"}]}]},
  {"id":"c3","folders":[{"id":"fD","requests":[{"id":"r7"}]}]}
])";
// This is treeShape() of kTree as loaded. Rows that expect no change use it as their shape, and
// the addFolder and moveRequestToTarget tests branch on equality with it to check that nothing was
// logged.
const QString kTreeShape = u"c1: r1 r2 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3: fD{r7}"_s;

void loadTree(AppState &state, const char *collectionsJson = kTree)
{
    // Appends straight to the list instead of going through an AppState operation, so no event is
    // logged and nothing becomes active.
    for (const Json &collection : Json::parse(collectionsJson))
        state.collections.push_back(ApiCollection::fromJson(collection));
}

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

// Recurses with the requests first and the sub-folders after them, each in stored order. For fB
// the inner call gives "fB{r4}", and the outer one then gives "fA{r3 fB{r4}}". An empty folder
// still shows, as "fB{}".
QString folderShape(const ApiFolder &folder)
{
    QStringList parts;
    for (const auto &request : folder.requests)
        parts << q(request->id);
    for (const auto &sub : folder.folders)
        parts << folderShape(*sub);
    return q(folder.id) + "{" + parts.join(' ') + "}";
}

// The tree in request order: "collection: requests folders{requests sub-folders}".
QString treeShape(const AppState &state)
{
    QStringList collections;
    for (const auto &collection : state.collections) {
        QStringList parts;
        for (const auto &request : collection->requests)
            parts << q(request->id);
        for (const auto &folder : collection->folders)
            parts << folderShape(*folder);
        // The blank after the colon is added only when something follows it, so a collection left
        // empty ends in a bare colon, as in "x: | y:".
        collections << q(collection->id) + ":" + (parts.isEmpty() ? "" : " " + parts.join(' '));
    }
    return collections.join(" | ");
}

// An empty string stands for no active collection, as it does in the tables and in activate().
QString activeCollectionId(const AppState &state)
{
    return state.activeCollection ? q(state.activeCollection->id) : QString();
}

QString activeRequestId(const AppState &state)
{
    return state.activeRequest ? q(state.activeRequest->id) : QString();
}

// Sets the active collection and request by id; an empty id means none.
void activate(AppState &state, const QString &collectionId, const QString &requestId)
{
    // The two ids are looked up independently, so a test can activate a request that lies outside
    // the active collection, such as c2 with r1. The fields are set directly and no notification
    // enters the log. A mistyped id ends as null, just like an empty one.
    state.activeCollection =
        collectionId.isEmpty() ? nullptr : state.findCollectionById(collectionId.toStdString());
    state.activeRequest =
        requestId.isEmpty() ? nullptr : state.findRequestById(requestId.toStdString());
}

// The tables write the top level as an empty string, while AppState takes it as an absent folder
// id. An unknown id such as "nope" is passed on unchanged, since that is a case of its own.
std::optional<std::string> folderArg(const QString &folderId)
{
    if (folderId.isEmpty())
        return std::nullopt;
    return folderId.toStdString();
}

// Holds how a delete coroutine ended. `finished` is needed because `result` is false both before
// the end and when nothing was deleted. `error` stays empty unless an exception was caught, and
// `result` then keeps its false.
struct DeleteOutcome
{
    bool finished = false;
    bool result = false;
    QString error;
};

// A QCoro task starts at once and runs up to its first suspension, so the request is already out
// of the tree when this returns with the save still open. The id is taken by value so that it
// lives in the coroutine frame during the wait. `state` and `outcome` are references and must
// outlive the task.
QCoro::Task<> runDelete(AppState &state, std::string id, DeleteOutcome &outcome)
{
    try {
        outcome.result = co_await state.deleteRequest(id);
    } catch (const std::exception &error) {
        outcome.error = q(failureText(error));
    }
    // Reached after a caught exception as well, so a test waiting for `finished` sees a failed
    // delete end instead of running into its timeout.
    outcome.finished = true;
}

// The shape with %1 standing for an id made during the test.
QString withId(const QString &shape, const QString &id)
{
    // QString::arg() prints a warning when the text has no marker, hence the check. Shapes without
    // a new object pass through as they are.
    return shape.contains("%1"_L1) ? shape.arg(id) : shape;
}

// The log of an operation whose save completes without being held. With saves held, "save done" is
// missing until release(), and most operations then log "save" and "notify" alone.
const QStringList kSavedThenNotified = {"save", "save done", "notify"};

} // namespace

class tst_TreeOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before each test function and each data row, while the clock lives as long
    // as the test object. Moving it on by a second keeps the ids of one row apart from those of
    // the row before: the first row runs at 4'000'000'001'000'000 microseconds, the second at
    // 4'000'000'002'000'000.
    void init() { clock.advanceMillis(1000); }

    void lookups_data();
    void lookups();
    void saveAndNotifyOrder_data();
    void saveAndNotifyOrder();
    void createCollection_data();
    void createCollection();
    void createRequestWithoutActiveCollection();
    void createRequestInActiveCollection();
    void createRequestReaddsDetachedActiveCollection();
    void addFolder_data();
    void addFolder();
    void addFolderNestsNoDeeperThanTheBound();
    void selectRequest();
    void removeFolder_data();
    void removeFolder();
    void deleteRequest_data();
    void deleteRequest();
    void deleteRequestByTheRequestsOwnId_data();
    void deleteRequestByTheRequestsOwnId();
    void deleteRequestAwaitsItsSave();
    void deleteRequestSaveFailure();
    void moveRequestToTarget_data();
    void moveRequestToTarget();
    void saveRequestToTarget_data();
    void saveRequestToTarget();
    void saveActiveRequestLeavesItInPlace();
    void cloneRequest();
    void headers();
    void duplicateRequestIdsActOnTheFirst_data();
    void duplicateRequestIdsActOnTheFirst();
    void duplicateFolderIdsActOnTheFirst();

private:
    FakeClock clock{kFakeNow};
};

void tst_TreeOperations::lookups_data()
{
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("top level") << "r2" << R"({"collectionId":"c1","folderId":null})"_ba;
    QTest::newRow("in a folder") << "r3" << R"({"collectionId":"c1","folderId":"fA"})"_ba;
    // The location names the folder that holds the request directly, so r4 gives fB and not the
    // outer fA.
    QTest::newRow("innermost folder") << "r4" << R"({"collectionId":"c1","folderId":"fB"})"_ba;
    QTest::newRow("later collection") << "r6" << R"({"collectionId":"c2","folderId":"fC"})"_ba;
    // An unknown id gives a bare null instead of an object with null members. The test also reads
    // this text as the sign that findRequestById() must find nothing.
    QTest::newRow("missing") << "nope" << "null"_ba;
}

void tst_TreeOperations::lookups()
{
    QFETCH(QString, requestId);
    QFETCH(QByteArray, location);
    CountingAppState state;
    loadTree(state);
    QCOMPARE(QByteArray::fromStdString(state.findRequestLocation(requestId.toStdString()).dump()),
             location);
    const auto request = state.findRequestById(requestId.toStdString());
    QCOMPARE(request != nullptr, location != "null");
    if (request)
        QCOMPARE(q(request->id), requestId);

    QCOMPARE(q(state.findCollectionById("c2")->id), "c2");
    // Collection and folder ids are separate: the id of a folder finds no collection, and further
    // down the id of a collection finds no folder.
    QVERIFY(!state.findCollectionById("fA"));
    QCOMPARE(q(state.findFolderById("fB")->id), "fB");
    QVERIFY(!state.findFolderById("c1"));
    QVERIFY(state.events.isEmpty());
}

void tst_TreeOperations::saveAndNotifyOrder_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("events"); // while saves are held open

    const QStringList none;
    const QStringList saveThenNotify = {"save", "notify"};
    QTest::newRow("lookups") << "lookups" << none;
    QTest::newRow("cloneRequest") << "cloneRequest" << none;
    QTest::newRow("selectRequest") << "selectRequest" << QStringList{"notify"};
    QTest::newRow("selectRequest, missing") << "selectRequest missing" << none;
    QTest::newRow("createCollection") << "createCollection" << saveThenNotify;
    QTest::newRow("createCollectionWithName") << "createCollectionWithName" << saveThenNotify;
    // Of the operations in this table that save, this is the only one that notifies first.
    QTest::newRow("createRequest") << "createRequest" << QStringList{"notify", "save"};
    QTest::newRow("addFolder") << "addFolder" << saveThenNotify;
    QTest::newRow("addFolder, parent") << "addFolder parent" << saveThenNotify;
    QTest::newRow("addFolder, missing collection") << "addFolder missing collection" << none;
    QTest::newRow("addFolder, missing parent") << "addFolder missing parent" << none;
    QTest::newRow("removeFolder") << "removeFolder" << saveThenNotify;
    QTest::newRow("removeFolder, missing") << "removeFolder missing" << none;
    QTest::newRow("moveRequestToTarget") << "moveRequestToTarget" << saveThenNotify;
    QTest::newRow("moveRequestToTarget, missing request") << "move missing request" << none;
    QTest::newRow("moveRequestToTarget, missing collection") << "move missing collection" << none;
    QTest::newRow("moveRequestToTarget, missing folder") << "move missing folder" << none;
    QTest::newRow("saveRequestToTarget") << "saveRequestToTarget" << saveThenNotify;
    QTest::newRow("saveRequestToTarget, missing collection") << "save missing collection" << none;
    QTest::newRow("saveRequestToTarget, missing folder") << "save missing folder" << none;
    QTest::newRow("addHeader") << "addHeader" << saveThenNotify;
    QTest::newRow("addHeader, no active request") << "addHeader inactive" << none;
    QTest::newRow("removeHeader") << "removeHeader" << saveThenNotify;
    // Removing a name that is not there still saves and notifies. Only a missing active request
    // makes the call do nothing.
    QTest::newRow("removeHeader, absent name") << "removeHeader absent" << saveThenNotify;
    QTest::newRow("removeHeader, no active request") << "removeHeader inactive" << none;
}

void tst_TreeOperations::saveAndNotifyOrder()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, events);

    // The lambdas below capture this by reference, so it has to be declared before the map and
    // outlive it.
    const ApiRequest given("g", "G", "POST", "u", {}, "");
    const std::map<QString, std::function<void(AppState &)>> operations = {
        {"lookups",
         [](AppState &s) {
             s.findCollectionById("c1");
             s.findFolderById("fB");
             s.findRequestById("r4");
             s.findRequestLocation("r4");
             AppState::firstRequestInCollection(*s.collections[2]);
         }},
        {"cloneRequest", [](AppState &s) { AppState::cloneRequest(*s.activeRequest, "Copy"); }},
        {"selectRequest", [](AppState &s) { s.selectRequest("r6"); }},
        {"selectRequest missing", [](AppState &s) { s.selectRequest("nope"); }},
        {"createCollection", [](AppState &s) { s.createCollection(); }},
        {"createCollectionWithName", [](AppState &s) { s.createCollectionWithName("N"); }},
        {"createRequest", [](AppState &s) { s.createRequest(); }},
        {"addFolder", [](AppState &s) { s.addFolder("c2", "F"); }},
        {"addFolder parent", [](AppState &s) { s.addFolder("c2", "F", "fB"); }},
        {"addFolder missing collection", [](AppState &s) { s.addFolder("nope", "F", "fB"); }},
        {"addFolder missing parent", [](AppState &s) { s.addFolder("c1", "F", "nope"); }},
        {"removeFolder", [](AppState &s) { s.removeFolder("fB"); }},
        {"removeFolder missing", [](AppState &s) { s.removeFolder("nope"); }},
        {"moveRequestToTarget", [](AppState &s) { s.moveRequestToTarget("c2", "fC", "r3"); }},
        {"move missing request", [](AppState &s) { s.moveRequestToTarget("c2", "fC", "nope"); }},
        {"move missing collection",
         [](AppState &s) { s.moveRequestToTarget("nope", std::nullopt, "r3"); }},
        {"move missing folder", [](AppState &s) { s.moveRequestToTarget("c2", "nope", "r3"); }},
        {"saveRequestToTarget",
         [&given](AppState &s) { s.saveRequestToTarget("c2", "fC", false, given); }},
        {"save missing collection",
         [&given](AppState &s) { s.saveRequestToTarget("nope", std::nullopt, true, given); }},
        {"save missing folder",
         [&given](AppState &s) { s.saveRequestToTarget("c2", "nope", true, given); }},
        {"addHeader", [](AppState &s) { s.addHeader("C", "3"); }},
        {"addHeader inactive", [](AppState &s) { s.addHeader("C", "3"); }},
        {"removeHeader", [](AppState &s) { s.removeHeader("A"); }},
        {"removeHeader absent", [](AppState &s) { s.removeHeader("Z"); }},
        {"removeHeader inactive", [](AppState &s) { s.removeHeader("A"); }},
    };
    // The column text must match a key of the map exactly. A row without an entry fails here
    // instead of passing untested.
    const auto found = operations.find(operation);
    QVERIFY(found != operations.end());

    CountingAppState state;
    loadTree(state);
    // The suffix "inactive" in the operation's name is what leaves the active request unset. Those
    // rows run the same call as their active counterparts, and c1 is the active collection either
    // way.
    activate(state, "c1", operation.endsWith("inactive") ? QString() : u"r1"_s);
    // Taken before the call so that rows expecting no events can also prove that neither the
    // active request nor the state's JSON changed.
    const auto activeBefore = state.activeRequest;
    const QByteArray before = QByteArray::fromStdString(state.toJson().dump());
    // Has to come before the operation, or its save could finish and put "save done" into the log
    // compared below.
    state.holdSaves();
    found->second(state);

    // A save held open shows that the notification did not wait for it.
    QCOMPARE(state.events, events);
    if (events.isEmpty()) {
        QCOMPARE(state.activeRequest, activeBefore);
        QCOMPARE(QByteArray::fromStdString(state.toJson().dump()), before);
    }
    state.release();
    // Waits until each counted save has logged its end, so that none is still open when `state`
    // goes out of scope.
    QTRY_COMPARE(state.events.count("save done"), state.saves());
}

void tst_TreeOperations::createCollection_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("name");
    QTest::newRow("createCollection") << false << "My Collection";
    QTest::newRow("createCollectionWithName keeps the name untrimmed") << true << "  Spaced  ";
}

void tst_TreeOperations::createCollection()
{
    QFETCH(bool, named);
    QFETCH(QString, name);
    CountingAppState state;
    loadTree(state);
    activate(state, "c1", "r1");
    if (named)
        state.createCollectionWithName(name.toStdString());
    else
        state.createCollection();

    QCOMPARE(state.collections.size(), 4u);
    const auto created = state.collections.back();
    QCOMPARE(q(created->name), name);
    QVERIFY(q(created->id).startsWith("collection-"));
    // A new collection is not empty: it comes with one request, and that request becomes active
    // together with it.
    QCOMPARE(created->requests.size(), 1u);
    QCOMPARE(q(created->requests[0]->name), "New Request");
    QVERIFY(created->folders.empty());
    QCOMPARE(state.activeCollection, created);
    QCOMPARE(state.activeRequest, created->requests[0]);
    QCOMPARE(state.events, kSavedThenNotified);
}

// Without an active collection, createRequest() first makes one, which brings a "New Request" of
// its own, and then appends the request that was asked for. That is why the new collection holds
// two and the second is active.
void tst_TreeOperations::createRequestWithoutActiveCollection()
{
    CountingAppState state;
    loadTree(state);
    state.createRequest();

    QCOMPARE(state.collections.size(), 4u);
    const auto created = state.collections.back();
    QCOMPARE(state.activeCollection, created);
    QCOMPARE(q(created->name), "My Collection");
    QCOMPARE(created->requests.size(), 2u);
    QCOMPARE(q(created->requests[0]->name), "New Request");
    QCOMPARE(q(created->requests[1]->name), "New Request");
    QCOMPARE(state.activeRequest, created->requests[1]);
    // Made within one millisecond, the two ids still differ.
    QVERIFY(created->requests[0]->id != created->requests[1]->id);
    // One save and one notification cover both the new collection and the new request.
    QCOMPARE(state.events, QStringList({"notify", "save", "save done"}));
}

void tst_TreeOperations::createRequestInActiveCollection()
{
    CountingAppState state;
    loadTree(state);
    // r1 lies in c1, so the result shows that the active collection decides where the new request
    // goes, not the collection of the active request.
    activate(state, "c2", "r1");
    state.createRequest();

    QCOMPARE(state.collections.size(), 3u);
    QCOMPARE(state.activeCollection, state.collections[1]);
    const auto &requests = state.collections[1]->requests;
    QCOMPARE(requests.size(), 2u);
    QCOMPARE(state.activeRequest, requests[1]);
    QCOMPARE(q(requests[1]->name), "New Request");
    // createRequest() makes its id from milliseconds, whereas folders and cloned requests use
    // microseconds. At 4'000'000'001'000'000 microseconds the request id would be
    // 4'000'000'001'000.
    QCOMPARE(q(requests[1]->id), QString::number(clock.nowMicros() / 1000));
}

void tst_TreeOperations::createRequestReaddsDetachedActiveCollection()
{
    CountingAppState state;
    loadTree(state);
    const auto detached = ApiCollection::fromJson(Json::parse(R"({"id":"gone"})"));
    // The active collection is not in the list here. createRequest() must append that very object
    // as the fourth collection, or the new request would sit in a collection the tree does not
    // hold.
    state.activeCollection = detached;
    state.createRequest();

    QCOMPARE(state.collections.size(), 4u);
    QCOMPARE(state.collections.back(), detached);
    QCOMPARE(detached->requests.size(), 1u);
    QCOMPARE(state.activeRequest, detached->requests[0]);
}

void tst_TreeOperations::addFolder_data()
{
    QTest::addColumn<QString>("collectionId");
    QTest::addColumn<QString>("parentId"); // empty: top level
    QTest::addColumn<QString>("shape");    // %1: the new folder's id
    QTest::newRow("top level") << "c2" << ""
                               << "c1: r1 r2 fA{r3 fB{r4}} | c2: r5 fC{r6} %1{} | c3: fD{r7}";
    QTest::newRow("into a parent, after its sub-folders")
        << "c1" << "fA" << "c1: r1 r2 fA{r3 fB{r4} %1{}} | c2: r5 fC{r6} | c3: fD{r7}";
    // The collection id has to exist but need not be the parent's own collection: the call names
    // c3, and the new folder still lands under fB in c1.
    QTest::newRow("parent in another collection")
        << "c3" << "fB" << "c1: r1 r2 fA{r3 fB{r4 %1{}}} | c2: r5 fC{r6} | c3: fD{r7}";
    // The existing parent does not make up for an unknown collection id; nothing is added.
    QTest::newRow("missing collection, existing parent") << "nope" << "fB" << kTreeShape;
    QTest::newRow("missing parent") << "c1" << "nope" << kTreeShape;
}

void tst_TreeOperations::addFolder()
{
    QFETCH(QString, collectionId);
    QFETCH(QString, parentId);
    QFETCH(QString, shape);
    CountingAppState state;
    loadTree(state);
    state.addFolder(collectionId.toStdString(), " Name ", folderArg(parentId));

    // The clock has not moved since init(), so the new folder's id is known without asking the
    // state for it.
    const QString newId = QString::number(clock.nowMicros());
    QCOMPARE(treeShape(state), withId(shape, newId));
    // The unchanged tree means that the folder was refused, and a refused call must neither save
    // nor notify.
    if (shape == kTreeShape) {
        QVERIFY(state.events.isEmpty());
        return;
    }
    const auto folder = state.findFolderById(newId.toStdString());
    QVERIFY(folder);
    QCOMPARE(q(folder->name), " Name ");
    QCOMPARE(state.events, kSavedThenNotified);
}

void tst_TreeOperations::addFolderNestsNoDeeperThanTheBound()
{
    CountingAppState state;
    state.collections.push_back(ApiCollection::fromJson(Json{{"id", "c"}}));
    std::string parent;
    // Builds a chain in which each folder lies in the one before, and goes one step past the bound
    // on purpose. If the bound were 3, steps 1 to 3 would find their folder and step 4 would not.
    for (int depth = 1; depth <= maxFolderDepth + 1; ++depth) {
        // Folder ids are the clock's microseconds, so one tick per step gives each folder an id of
        // its own that the loop can predict.
        clock.advanceMicros(1);
        // `parent` is empty only in the first step, which puts the first folder at the top level.
        state.addFolder("c", "F", parent.empty() ? std::nullopt : std::optional(parent));
        const std::string id = std::to_string(clock.nowMicros());
        QCOMPARE(bool(state.findFolderById(id)), depth <= maxFolderDepth);
        parent = id;
    }
    // The deepest tree the model holds is one its readers take back.
    QVERIFY(ApiCollection::fromJson(state.collections[0]->toJson()));
}

void tst_TreeOperations::selectRequest()
{
    CountingAppState state;
    loadTree(state);
    // Starts in c2 so that the change to c1, where r4 lies, becomes visible.
    activate(state, "c2", "r5");
    state.selectRequest("r4");
    QCOMPARE(activeCollectionId(state), "c1");
    // The stored object itself becomes active.
    QCOMPARE(state.activeRequest, state.findFolderById("fB")->requests[0]);
    // Selecting changes no stored request, so listeners are told but no save is started.
    QCOMPARE(state.events, QStringList{"notify"});

    // An unknown id keeps the current selection instead of clearing it.
    state.selectRequest("nope");
    QCOMPARE(activeRequestId(state), "r4");
    QCOMPARE(treeShape(state), kTreeShape);
}

// An active request that is still in the tree stays active. Otherwise the first request of the
// active collection takes over, or none if that collection has no request left. The removed
// folder's collection becomes active only when no collection was active before.
void tst_TreeOperations::removeFolder_data()
{
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<QString>("collectionBefore");
    QTest::addColumn<QString>("requestBefore");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("collectionAfter");
    QTest::addColumn<QString>("requestAfter");

    // r4 lies in fB inside fA and so goes with the outer folder. r1 is then the first request of
    // c1.
    QTest::newRow("active request in a sub-folder")
        << "fA" << "c1" << "r4" << "c1: r1 r2 | c2: r5 fC{r6} | c3: fD{r7}" << "c1" << "r1";
    QTest::newRow("active request outside stays")
        << "fA" << "c1" << "r2" << "c1: r1 r2 | c2: r5 fC{r6} | c3: fD{r7}" << "c1" << "r2";
    QTest::newRow("nested folder alone")
        << "fB" << "c1" << "r3" << "c1: r1 r2 fA{r3} | c2: r5 fC{r6} | c3: fD{r7}" << "c1"
        << "r3";
    QTest::newRow("replacement comes from the active collection, not the folder's")
        << "fC" << "c1" << "r6" << "c1: r1 r2 fA{r3 fB{r4}} | c2: r5 | c3: fD{r7}" << "c1"
        << "r1";
    // c3 had its only request in fD. c1 and c2 still hold requests but are passed over, which
    // differs from deleteRequest(), where the search goes on to other collections.
    QTest::newRow("active collection left without requests: none, others not searched")
        << "fD" << "c3" << "r7" << "c1: r1 r2 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3:" << "c3" << "";
    QTest::newRow("no active collection: the folder's collection")
        << "fC" << "" << "" << "c1: r1 r2 fA{r3 fB{r4}} | c2: r5 | c3: fD{r7}" << "c2" << "r5";
    // No request was active before, yet r5 becomes active: the first request also fills a
    // selection that was empty from the start.
    QTest::newRow("set active collection stays")
        << "fB" << "c2" << "" << "c1: r1 r2 fA{r3} | c2: r5 fC{r6} | c3: fD{r7}" << "c2" << "r5";
}

void tst_TreeOperations::removeFolder()
{
    QFETCH(QString, folderId);
    QFETCH(QString, collectionBefore);
    QFETCH(QString, requestBefore);
    QFETCH(QString, shape);
    QFETCH(QString, collectionAfter);
    QFETCH(QString, requestAfter);
    CountingAppState state;
    loadTree(state);
    activate(state, collectionBefore, requestBefore);
    state.removeFolder(folderId.toStdString());

    QCOMPARE(treeShape(state), shape);
    QCOMPARE(activeCollectionId(state), collectionAfter);
    QCOMPARE(activeRequestId(state), requestAfter);
    // Compares pointers, not ids, so an active request that is only a copy of the stored one
    // fails.
    if (state.activeRequest)
        QCOMPARE(state.activeRequest, state.findRequestById(requestAfter.toStdString()));
    QCOMPARE(state.events, kSavedThenNotified);
}

// When the active request is deleted, its replacement is the first request left in the collection
// it was in, then the first request of the first collection that has one, and otherwise none.
// Within a collection, top-level requests come before those in folders.
void tst_TreeOperations::deleteRequest_data()
{
    QTest::addColumn<QByteArray>("tree"); // empty: the common tree
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("collectionBefore");
    QTest::addColumn<QString>("requestBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("collectionAfter");
    QTest::addColumn<QString>("requestAfter");

    QTest::newRow("missing id") << QByteArray() << "nope" << "c1" << "r1" << false << kTreeShape
                                << "c1" << "r1";
    QTest::newRow("not the active request")
        << QByteArray() << "r2" << "c1" << "r1" << true
        << "c1: r1 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3: fD{r7}" << "c1" << "r1";
    QTest::newRow("active: next first request of its collection")
        << QByteArray() << "r1" << "c1" << "r1" << true
        << "c1: r2 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3: fD{r7}" << "c1" << "r2";
    QTest::newRow("active in a folder")
        << QByteArray() << "r4" << "c1" << "r4" << true
        << "c1: r1 r2 fA{r3 fB{}} | c2: r5 fC{r6} | c3: fD{r7}" << "c1" << "r1";
    // The replacement follows the deleted request and not the active collection: r6 lay in c2, so
    // c2 and r5 become active although c1 was active before.
    QTest::newRow("active outside the active collection: its own collection")
        << QByteArray() << "r6" << "c1" << "r6" << true
        << "c1: r1 r2 fA{r3 fB{r4}} | c2: r5 fC{} | c3: fD{r7}" << "c2" << "r5";
    QTest::newRow("collection left empty: first collection with a request")
        << QByteArray() << "r7" << "c3" << "r7" << true
        << "c1: r1 r2 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3: fD{}" << "c1" << "r1";
    // x is left empty and y holds nothing, so the search passes both and finds b inside the folder
    // of z. The active collection moves along to z.
    QTest::newRow("collection left empty: a later collection")
        << R"([{"id":"x","requests":[{"id":"a"}]},{"id":"y"},{"id":"z","folders":[{"id":"f","requests":[{"id":"b"}]}]}])"_ba
        << "a" << "x" << "a" << true << "x: | y: | z: f{b}" << "z" << "b";
    QTest::newRow("only request of the only collection")
        << R"([{"id":"x","requests":[{"id":"a"}]}])"_ba << "a" << "x" << "a" << true << "x:"
        << "x" << "";
    QTest::newRow("no request left anywhere: the deleted one's collection stays active")
        << R"([{"id":"x"},{"id":"y","requests":[{"id":"a"}]}])"_ba << "a" << "x" << "a" << true
        << "x: | y:" << "y" << "";
}

void tst_TreeOperations::deleteRequest()
{
    QFETCH(QByteArray, tree);
    QFETCH(QString, requestId);
    QFETCH(QString, collectionBefore);
    QFETCH(QString, requestBefore);
    QFETCH(bool, result);
    QFETCH(QString, shape);
    QFETCH(QString, collectionAfter);
    QFETCH(QString, requestAfter);
    CountingAppState state;
    if (tree.isEmpty())
        loadTree(state);
    else
        loadTree(state, tree.constData());
    activate(state, collectionBefore, requestBefore);

    DeleteOutcome outcome;
    auto task = runDelete(state, requestId.toStdString(), outcome);
    // The delete may be suspended in its save, so the event loop has to run until the coroutine
    // reports its end.
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.result, result);
    QCOMPARE(treeShape(state), shape);
    QCOMPARE(activeCollectionId(state), collectionAfter);
    QCOMPARE(activeRequestId(state), requestAfter);
    // An unknown id gives false, and then nothing is saved and no listener is called.
    QCOMPARE(state.events, result ? kSavedThenNotified : QStringList());
}

void tst_TreeOperations::deleteRequestByTheRequestsOwnId_data()
{
    QTest::addColumn<bool>("activeIsACopy"); // else another request is active
    QTest::addColumn<QString>("requestAfter");
    // The active request is a copy outside the tree with the same id: the deleted one counts
    // as the active request, so its collection's next request takes over.
    QTest::newRow("active copy with the same id") << true << "r2";
    QTest::newRow("another request active") << false << "r5";
}

// What a tree view does: the id passed is the member of the very request that goes, and
// nothing but the tree holds that request.
void tst_TreeOperations::deleteRequestByTheRequestsOwnId()
{
    QFETCH(bool, activeIsACopy);
    QFETCH(QString, requestAfter);
    CountingAppState state;
    loadTree(state);
    if (activeIsACopy)
        activate(state, "c1", "");
    else
        activate(state, "c2", "r5");
    // The pointer to the stored r1 is a temporary that ends with this statement. Only the separate
    // copy stays behind in activeRequest, so the tree remains the sole holder of the original.
    if (activeIsACopy)
        state.activeRequest = state.findRequestById("r1")->copy();
    // No other pointer, not even a weak one, may keep the request's memory: its removal must
    // free it, as in the window.
    DeleteOutcome outcome;
    // `state` and `outcome` come in as parameters because parameters are kept in the coroutine
    // frame. Captures would live in the lambda object, a temporary that is gone after this
    // statement while the coroutine may still be suspended.
    auto task = [](AppState &state, DeleteOutcome &outcome) -> QCoro::Task<> {
        outcome.result = co_await state.deleteRequest(state.collections[0]->requests[0]->id);
        outcome.finished = true;
    }(state, outcome);
    QTRY_VERIFY(outcome.finished);

    QVERIFY(outcome.result);
    QCOMPARE(treeShape(state), "c1: r2 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3: fD{r7}");
    QCOMPARE(activeRequestId(state), requestAfter);
    QCOMPARE(state.events, kSavedThenNotified);
}

void tst_TreeOperations::deleteRequestAwaitsItsSave()
{
    CountingAppState state;
    loadTree(state);
    activate(state, "c1", "r1");
    state.holdSaves();

    DeleteOutcome outcome;
    auto task = runDelete(state, "r1", outcome);
    // Removed at once, but the listeners hear of it only when the save has completed.
    QVERIFY(!state.findRequestById("r1"));
    QCOMPARE(activeRequestId(state), "r2");
    QCOMPARE(state.events, QStringList{"save"});
    // Gives the event loop 20 ms in which a delete that did not wait for its save would finish and
    // notify. The checks are then made again.
    QTest::qWait(20);
    QVERIFY(!outcome.finished);
    QCOMPARE(state.events, QStringList{"save"});

    state.release();
    QTRY_VERIFY(outcome.finished);
    QVERIFY(outcome.result);
    QCOMPARE(state.events, kSavedThenNotified);
}

void tst_TreeOperations::deleteRequestSaveFailure()
{
    CountingAppState state;
    loadTree(state);
    activate(state, "c1", "r1");
    state.holdSaves();
    // The failure is armed before the delete starts but shows only once the held save is released.
    // Until then the log reads "save", as for a save that will succeed.
    state.failNextSave = true;

    DeleteOutcome outcome;
    auto task = runDelete(state, "r1", outcome);
    QCOMPARE(state.events, QStringList{"save"});
    state.release();
    QTRY_VERIFY(outcome.finished);

    // The request stays removed, so listeners are told, and the failure reaches the caller.
    QCOMPARE(outcome.error, "Exception: save failed");
    // A failed save logs no "save done", which is how this log differs from that of a successful
    // delete.
    QCOMPARE(state.events, QStringList({"save", "notify"}));
    QCOMPARE(treeShape(state), "c1: r2 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3: fD{r7}");
    QCOMPARE(activeRequestId(state), "r2");
}

void tst_TreeOperations::moveRequestToTarget_data()
{
    QTest::addColumn<QString>("collectionId");
    QTest::addColumn<QString>("folderId"); // empty: top level
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("shape"); // the common tree: nothing moved

    QTest::newRow("into a folder of another collection")
        << "c2" << "fC" << "r1" << "c1: r2 fA{r3 fB{r4}} | c2: r5 fC{r6 r1} | c3: fD{r7}";
    QTest::newRow("out of a folder to another collection's top level")
        << "c2" << "" << "r4" << "c1: r1 r2 fA{r3 fB{}} | c2: r5 r4 fC{r6} | c3: fD{r7}";
    QTest::newRow("out of a folder to its own collection's top level")
        << "c1" << "" << "r3" << "c1: r1 r2 r3 fA{fB{r4}} | c2: r5 fC{r6} | c3: fD{r7}";
    // The request is taken out of its list and appended at the end of the target list, so even a
    // move within one list changes the order: r1 r2 becomes r2 r1.
    QTest::newRow("within its own list: to the end")
        << "c1" << "" << "r1" << "c1: r2 r1 fA{r3 fB{r4}} | c2: r5 fC{r6} | c3: fD{r7}";
    // An unknown target must leave r3 in fA. A request taken out before the target is known to
    // exist would be lost.
    QTest::newRow("missing folder changes nothing") << "c1" << "nope" << "r3" << kTreeShape;
    QTest::newRow("missing collection changes nothing") << "nope" << "" << "r3" << kTreeShape;
    QTest::newRow("missing collection, existing folder, changes nothing")
        << "nope" << "fC" << "r3" << kTreeShape;
    QTest::newRow("missing request changes nothing") << "c2" << "fC" << "nope" << kTreeShape;
}

void tst_TreeOperations::moveRequestToTarget()
{
    QFETCH(QString, collectionId);
    QFETCH(QString, folderId);
    QFETCH(QString, requestId);
    QFETCH(QString, shape);
    CountingAppState state;
    loadTree(state);
    // c3 and r7 are neither source nor target in any row, so a successful move has to change the
    // active pair and a refused one has to leave it alone.
    activate(state, "c3", "r7");
    // Fetched before the move so that the same object can be recognised afterwards. It is null for
    // the unknown id, but that row returns before the pointer is used.
    const auto request = state.findRequestById(requestId.toStdString());
    state.moveRequestToTarget(collectionId.toStdString(), folderArg(folderId),
                              requestId.toStdString());

    QCOMPARE(treeShape(state), shape);
    if (shape == kTreeShape) {
        QCOMPARE(activeCollectionId(state), "c3");
        QCOMPARE(activeRequestId(state), "r7");
        QVERIFY(state.events.isEmpty());
        return;
    }
    QCOMPARE(activeCollectionId(state), collectionId);
    // The very object moves; nothing is copied.
    QCOMPARE(state.activeRequest, request);
    QCOMPARE(state.findRequestById(requestId.toStdString()), request);
    QCOMPARE(state.events, kSavedThenNotified);
}

void tst_TreeOperations::saveRequestToTarget_data()
{
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("savedId"); // empty: a new request
    QTest::addColumn<QString>("shape");   // %1: the new request's id

    QTest::newRow("flag off: a copy beside the same-named ones")
        << "" << false << "" << "t: a b c %1 f{d} g{e}";
    // Both a and b are named "Same". Only a, the first of them, is overwritten, and b keeps its
    // content.
    QTest::newRow("flag on: the first same-named is overwritten")
        << "" << true << "a" << "t: a b c f{d} g{e}";
    // The name is searched for in the target folder's own list only: d is overwritten although a
    // and b come earlier in the tree.
    QTest::newRow("flag on in a folder: overwritten there") << "f" << true << "d"
                                                            << "t: a b c f{d} g{e}";
    QTest::newRow("flag off in a folder") << "f" << false << "" << "t: a b c f{d %1} g{e}";
    // g holds only "Other", so there is nothing to overwrite and a copy is added, even though
    // "Same" exists elsewhere in the tree.
    QTest::newRow("flag on, no same-named request: a copy")
        << "g" << true << "" << "t: a b c f{d} g{e %1}";
}

void tst_TreeOperations::saveRequestToTarget()
{
    QFETCH(QString, folderId);
    QFETCH(bool, overwrite);
    QFETCH(QString, savedId);
    QFETCH(QString, shape);
    CountingAppState state;
    loadTree(state, R"([{"id":"t",
        "requests":[{"id":"a","name":"Same"},{"id":"b","name":"Same"},{"id":"c","name":"Other"}],
        "folders":[{"id":"f","requests":[{"id":"d","name":"Same"}]},
                   {"id":"g","requests":[{"id":"e","name":"Other"}]}]}])");
    ApiRequest given("src", "Same", "POST", "new-url", {{"H", "1"}}, "new-body");

    state.saveRequestToTarget("t", folderArg(folderId), overwrite, given);

    const QString newId = QString::number(clock.nowMicros());
    QCOMPARE(treeShape(state), withId(shape, newId));
    // Overwriting keeps the id of the stored request, and a copy takes its id from the clock. The
    // given request's own id, "src", is used in neither case.
    const QString expectedId = savedId.isEmpty() ? newId : savedId;
    const auto saved = state.findRequestById(expectedId.toStdString());
    QVERIFY(saved);
    QCOMPARE(state.activeRequest, saved);
    QCOMPARE(activeCollectionId(state), "t");
    // The comparison is made on dumped text, so the order of the keys counts as well as their
    // values.
    QCOMPARE(QByteArray::fromStdString(saved->toJson().dump()),
             uR"({"id":"%1","name":"Same","method":"POST","url":"new-url","headers":{"H":"1"},"body":"new-body"})"_s
                 .arg(expectedId)
                 .toUtf8());
    // The other same-named requests are untouched, and so is the given request.
    for (const char *id : {"a", "b", "d"}) {
        // The tree above names no method, so an untouched request reads "GET". One overwritten by
        // mistake would have taken "POST" from the given request.
        if (expectedId != QLatin1String(id))
            QCOMPARE(q(state.findRequestById(id)->method), "GET");
    }
    QCOMPARE(q(given.id), "src");
    // The saved headers are a copy of their own.
    given.headers.set("H", "changed");
    QCOMPARE(saved->headers, (HeaderMap{{"H", "1"}}));
    QCOMPARE(state.events, kSavedThenNotified);
}

// Saving the active request to another place adds a copy there and does not move it. r1 stays in
// c1 as the same object, while the copy in fC becomes active under its new id, with the name
// carried over.
void tst_TreeOperations::saveActiveRequestLeavesItInPlace()
{
    CountingAppState state;
    loadTree(state);
    activate(state, "c1", "r1");
    const auto original = state.activeRequest;
    state.saveRequestToTarget("c2", "fC", false, *state.activeRequest);

    const QString newId = QString::number(clock.nowMicros());
    QCOMPARE(treeShape(state),
             u"c1: r1 r2 fA{r3 fB{r4}} | c2: r5 fC{r6 %1} | c3: fD{r7}"_s.arg(newId));
    QCOMPARE(state.findRequestById("r1"), original);
    QCOMPARE(activeCollectionId(state), "c2");
    QCOMPARE(activeRequestId(state), newId);
    QCOMPARE(q(state.activeRequest->name), "R1");
}

void tst_TreeOperations::cloneRequest()
{
    const ApiRequest source("s", "Source", "DELETE", "u", {{"A", "1"}}, "b");
    const auto clone = AppState::cloneRequest(source, "Copy");
    QCOMPARE(q(clone->id), QString::number(clock.nowMicros()));
    QCOMPARE(QByteArray::fromStdString(clone->toJson().dump()),
             uR"({"id":"%1","name":"Copy","method":"DELETE","url":"u","headers":{"A":"1"},"body":"b"})"_s
                 .arg(q(clone->id))
                 .toUtf8());
    // Changing the clone must not reach the source, so the two may not share one header map.
    clone->headers.set("A", "2");
    QCOMPARE(source.headers, (HeaderMap{{"A", "1"}}));
    // Two clones within one microsecond still get different ids.
    QVERIFY(AppState::cloneRequest(source, "Again")->id != clone->id);
}

void tst_TreeOperations::headers()
{
    CountingAppState state;
    loadTree(state);
    activate(state, "c1", "r1");
    // Refers to the headers inside the tree's own r1 and not to those of activeRequest, so the
    // comparisons show that the stored data changed. The reference holds because r1 stays in the
    // tree throughout.
    const auto &stored = state.collections[0]->requests[0]->headers;

    // The name A is already there, so its value is replaced and no second A appears.
    state.addHeader("A", "9");
    QCOMPARE(stored, (HeaderMap{{"A", "9"}, {"B", "2"}}));
    state.addHeader("C", "3");
    QCOMPARE(stored, (HeaderMap{{"A", "9"}, {"B", "2"}, {"C", "3"}}));
    state.removeHeader("B");
    QCOMPARE(stored, (HeaderMap{{"A", "9"}, {"C", "3"}}));
    state.removeHeader("Z");
    QCOMPARE(stored, (HeaderMap{{"A", "9"}, {"C", "3"}}));
    // Four calls give four complete rounds of save and notify, the removal of the absent Z
    // included.
    QCOMPARE(state.events, kSavedThenNotified + kSavedThenNotified + kSavedThenNotified +
                               kSavedThenNotified);
}

void tst_TreeOperations::duplicateRequestIdsActOnTheFirst_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("activeName"); // empty: the active request is not checked

    // "dup" three times in request order: in folder f of d1, in folder g of d1, top level of d2.
    const QString tree = u"d1: x f{dup} g{dup} | d2: dup"_s;
    QTest::newRow("selectRequest") << "select" << tree << "first";
    QTest::newRow("deleteRequest") << "delete" << u"d1: x f{} g{dup} | d2: dup"_s << "";
    QTest::newRow("moveRequestToTarget") << "move" << u"d1: x f{} g{dup} | d2: dup dup"_s
                                         << "first";
}

void tst_TreeOperations::duplicateRequestIdsActOnTheFirst()
{
    QFETCH(QString, operation);
    QFETCH(QString, shape);
    QFETCH(QString, activeName);
    CountingAppState state;
    loadTree(state, R"([
      {"id":"d1","requests":[{"id":"x"}],"folders":[
        {"id":"f","requests":[{"id":"dup","name":"first"}]},
        {"id":"g","requests":[{"id":"dup","name":"second"}]}]},
      {"id":"d2","requests":[{"id":"dup","name":"third"}]}])");
    QCOMPARE(QByteArray::fromStdString(state.findRequestLocation("dup").dump()),
             R"({"collectionId":"d1","folderId":"f"})"_ba);
    QCOMPARE(q(state.findRequestById("dup")->name), "first");

    if (operation == "select") {
        state.selectRequest("dup");
        QCOMPARE(activeCollectionId(state), "d1");
    } else if (operation == "delete") {
        // waitFor() runs an event loop until the delete has ended, so the tree can be checked
        // right away. With "first" gone, the same id now finds "second".
        QVERIFY(QCoro::waitFor(state.deleteRequest("dup")));
        QCOMPARE(q(state.findRequestById("dup")->name), "second");
    } else {
        // "first" leaves folder f and is appended to d2 behind "third". The next lookup finds
        // "second" in folder g, because d1 is searched before d2.
        state.moveRequestToTarget("d2", std::nullopt, "dup");
        QCOMPARE(q(state.collections[1]->requests[0]->name), "third");
        QCOMPARE(q(state.collections[1]->requests[1]->name), "first");
        QCOMPARE(q(state.findRequestById("dup")->name), "second");
    }
    QCOMPARE(treeShape(state), shape);
    if (!activeName.isEmpty())
        QCOMPARE(q(state.activeRequest->name), activeName);
}

void tst_TreeOperations::duplicateFolderIdsActOnTheFirst()
{
    // Folder order is pre-order: a folder comes before its sub-folders and its later siblings.
    CountingAppState state;
    loadTree(state, R"([
      {"id":"d1","folders":[
        {"id":"p","folders":[{"id":"q","name":"a"}]},
        {"id":"q","name":"b"}]},
      {"id":"d2","folders":[{"id":"q","name":"c","folders":[{"id":"q","name":"c-inner"}]}]}])");

    QStringList removed;
    // The loop ends only because each pass removes the folder it has just found. The first pass
    // takes "a" inside p, the second takes "b", the sibling after p, and the third takes "c" in
    // d2. The fourth lookup finds nothing.
    while (const auto folder = state.findFolderById("q")) {
        removed << q(folder->name);
        state.removeFolder("q");
    }
    // Removing "c" takes its same-named sub-folder with it.
    QCOMPARE(removed, QStringList({"a", "b", "c"}));
    QCOMPARE(treeShape(state), "d1: p{} | d2:");
}

QTEST_GUILESS_MAIN(tst_TreeOperations)
#include "tst_tree_operations.moc"

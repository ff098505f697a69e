#include "actions/ActionRuntime.h"
#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "requestviews/CollectionsTree.h"
#include "requestviews/CollectionsTreeProps.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/UiTargetRegistry.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QTest>

#include <set>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

template <typename T> QCoro::Task<T> ready(T value)
{
    co_return value;
}

const Json treeLayout = Json{{"type", "column"},
                             {"id", "root"},
                             {"children", {{{"type", "requestList"}, {"id", "requestList"}}}}};

ApiRequestPtr request(const std::string &id, const std::string &name)
{
    return std::make_shared<ApiRequest>(id, name, "GET", "https://example.test/" + id,
                                        HeaderMap(), std::string());
}

// Collection "c1" (request "r1", folder "f1" holding folder "f2" with request "r2") and
// collection "c2" (request "r3").
void fillWorkspace(AppState &appState)
{
    auto f2 = std::make_shared<ApiFolder>("f2", "Inner", std::vector<ApiFolderPtr>{},
                                          std::vector<ApiRequestPtr>{request("r2", "Two")});
    auto f1 = std::make_shared<ApiFolder>("f1", "Outer", std::vector<ApiFolderPtr>{f2},
                                          std::vector<ApiRequestPtr>{});
    auto c1 = std::make_shared<ApiCollection>("c1", "First",
                                              std::vector<ApiRequestPtr>{request("r1", "One")},
                                              std::vector<ApiFolderPtr>{f1});
    auto c2 = std::make_shared<ApiCollection>("c2", "Second",
                                              std::vector<ApiRequestPtr>{request("r3", "Three")},
                                              std::vector<ApiFolderPtr>{});
    appState.collections = {c1, c2};
    appState.activeCollection = c1;
    appState.activeRequest = c1->requests.front();
}

void collect(const ViewNode &view, const std::string &kind, std::vector<const ViewNode *> &found)
{
    if (view.kind == kind)
        found.push_back(&view);
    for (const ViewNode &child : view.children)
        collect(child, kind, found);
}

QString recordText(const std::string &id, const char *key)
{
    const Json *record = UiTargetRegistry::shared().find(id);
    return record ? QString::fromStdString(lenientText(*record, key)) : u"<none>"_s;
}

// The ids of the tile records, in registry order.
QString tileIds()
{
    QStringList ids;
    for (const auto &[id, record] : UiTargetRegistry::shared().records().items()) {
        for (const char *prefix : {"collection.", "folder.", "request."})
            if (id.rfind(prefix, 0) == 0)
                ids << QString::fromStdString(id);
    }
    return ids.join(u',');
}

} // namespace

// The collections tree without widgets: what a build registers and draws, the tile actions
// with scripted dialogs, and the quick save.
class tst_CollectionsTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void registersEveryTileAlsoInsideClosedOnes();
    void openStatesAreSavedAndSurviveARestart();
    void hiddenTileLeavesItsSubtreeUnregistered();
    void overridesChangeWhatTheTileShows();
    void closedTilesFollowTheModel_data();
    void closedTilesFollowTheModel();
    void recordsFollowTheTreeOrder();
    void tileTargetsAreNotTriggerable_data();
    void tileTargetsAreNotTriggerable();
    void deleteCollection_data();
    void deleteCollection();
    void deleteFolderDropsTheStatesBelowIt();
    void deleteRequestAsksWithTheShownName();
    void newFolderAndSubfolder_data();
    void newFolderAndSubfolder();
    void selectingARequestMakesItActive();
    void quickSave_data();
    void quickSave();
    void ownChildrenComeFirstWithAGap();

private:
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::string> messages;
    std::vector<std::string> asked;
    bool confirmAnswer = true;
    std::optional<std::string> nameAnswer;
    ViewNode last;

    const ViewNode &render()
    {
        last = renderer->build(treeLayout);
        return last;
    }
    CollectionsTree &tree() { return renderer->composition.requestViews.collectionsTree; }
    // The ids of the highlighted request rows, with every tile open.
    QStringList selectedRows()
    {
        renderer->elementStates().setOpenState("collectionsAccordion", true);
        appState->pluginData["collectionExpansionState"] = Json{{"c1", true}, {"c2", true}};
        appState->pluginData["folderExpansionState"] = Json{{"f1", true}, {"f2", true}};
        render();
        std::vector<const ViewNode *> rows;
        collect(last, "requestRow", rows);
        QStringList ids;
        for (const ViewNode *row : rows)
            if (row->props.as<RequestRowProps>().selected)
                ids << QString::fromStdString(row->props.as<RequestRowProps>().id);
        return ids;
    }
    void makeRenderer()
    {
        manager = std::make_unique<PluginManager>(*appState);
        renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
        renderer->composition.actions.ports.showTransientMessage =
            [this](std::string text, std::chrono::milliseconds) { messages.push_back(text); };
        CollectionsTreeDialogs &dialogs = tree().dialogs;
        dialogs.confirmDelete = [this](std::string title, std::string text) {
            asked.push_back(title + ": " + text);
            return ready(confirmAnswer);
        };
        dialogs.askFolderName = [this](std::string title) {
            asked.push_back(title);
            return ready(nameAnswer);
        };
    }
};

void tst_CollectionsTree::init()
{
    appState = std::make_unique<CountingAppState>();
    fillWorkspace(*appState);
    messages.clear();
    asked.clear();
    confirmAnswer = true;
    nameAnswer.reset();
    makeRenderer();
}

void tst_CollectionsTree::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_CollectionsTree::registersEveryTileAlsoInsideClosedOnes()
{
    render();
    const UiTargetRegistry &registry = UiTargetRegistry::shared();
    for (const char *id : {"collectionsAccordion", "collection.c1", "folder.f1", "folder.f2",
                           "request.r1", "request.r2", "collection.c2", "request.r3"})
        QVERIFY2(registry.contains(id), id);
    QCOMPARE(recordText("collectionsAccordion", "label"), u"Collections"_s);
    QCOMPARE(recordText("collection.c1", "type"), u"collectionTile"_s);
    QCOMPARE(recordText("folder.f2", "name"), u"Inner"_s);
    QCOMPARE(recordText("request.r2", "url"), u"https://example.test/r2"_s);
    QCOMPARE(recordText("request.r1", "id"), u"request.r1"_s);
    // The accordion starts closed: no tile has a widget to draw.
    std::vector<const ViewNode *> tiles;
    collect(last, "treeTile", tiles);
    QCOMPARE(tiles.size(), std::size_t(0));
}

void tst_CollectionsTree::openStatesAreSavedAndSurviveARestart()
{
    awaitTask(tree().setTileOpen("collection", "c1", true));
    awaitTask(tree().setTileOpen("folder", "f1", true));
    QCOMPARE(jsonText(appState->pluginData["collectionExpansionState"]), u"{\"c1\":true}"_s);
    QCOMPARE(jsonText(appState->pluginData["folderExpansionState"]), u"{\"f1\":true}"_s);
    QCOMPARE(appState->saves(), 2);

    // A restart: a new workspace from the saved snapshot, a new renderer.
    const Json snapshot = appState->exportSnapshot();
    renderer.reset();
    manager.reset();
    appState = std::make_unique<CountingAppState>();
    appState->applySnapshot(snapshot);
    makeRenderer();
    render();
    QVERIFY(lenientFlag(*UiTargetRegistry::shared().find("collection.c1"), "expanded"));
    QVERIFY(lenientFlag(*UiTargetRegistry::shared().find("folder.f1"), "expanded"));
    QVERIFY(!lenientFlag(*UiTargetRegistry::shared().find("folder.f2"), "expanded"));
    QVERIFY(!lenientFlag(*UiTargetRegistry::shared().find("collection.c2"), "expanded"));

    awaitTask(tree().setTileOpen("collection", "c1", false));
    QCOMPARE(jsonText(appState->pluginData["collectionExpansionState"]), u"{}"_s);
}

void tst_CollectionsTree::hiddenTileLeavesItsSubtreeUnregistered()
{
    renderer->runtimeUi().setHidden("collection.c1", true);
    render();
    const UiTargetRegistry &registry = UiTargetRegistry::shared();
    for (const char *id : {"collection.c1", "folder.f1", "folder.f2", "request.r1", "request.r2"})
        QVERIFY2(!registry.contains(id), id);
    QVERIFY(registry.contains("collection.c2"));
    QVERIFY(registry.contains("request.r3"));
}

void tst_CollectionsTree::overridesChangeWhatTheTileShows()
{
    appState->pluginData["collectionExpansionState"] = Json{{"c2", true}};
    renderer->runtimeUi().setNodeOverrides("request.r3", Json{{"name", "Renamed"}, {"selected", true}});
    renderer->elementStates().setOpenState("collectionsAccordion", true);
    render();
    std::vector<const ViewNode *> rows;
    collect(last, "requestRow", rows);
    QCOMPARE(rows.size(), std::size_t(1)); // only the open collection's request has a row
    QCOMPARE(rows.front()->props.as<RequestRowProps>().title, std::string("Renamed"));
    QVERIFY(rows.front()->props.as<RequestRowProps>().selected);
    QCOMPARE(rows.front()->props.as<RequestRowProps>().subtitle,
             std::string("GET https://example.test/r3"));

    awaitTask(
        tree().tileAction("deleteRequest", "r3", rows.front()->props.as<RequestRowProps>().title));
    QCOMPARE(asked, std::vector<std::string>{"Delete Request: Delete \"Renamed\"?"});
}

// Tiles inside closed ones keep the records of the last build while nothing they show changed.
void tst_CollectionsTree::closedTilesFollowTheModel_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // the member as JSON text; "<none>": no record
    QTest::newRow("nothing") << u"nothing"_s << u"request.r2"_s << u"name"_s << u"\"Two\""_s;
    QTest::newRow("renamed") << u"rename"_s << u"request.r2"_s << u"label"_s
                             << u"\"Renamed\""_s;
    QTest::newRow("other method") << u"method"_s << u"request.r2"_s << u"method"_s
                                  << u"\"POST\""_s;
    QTest::newRow("other url") << u"url"_s << u"request.r2"_s << u"url"_s
                               << u"\"https://example.test/moved\""_s;
    QTest::newRow("override") << u"override"_s << u"request.r2"_s << u"name"_s
                              << u"\"Shown\""_s;
    QTest::newRow("override removed") << u"override removed"_s << u"request.r2"_s << u"name"_s
                                      << u"\"Two\""_s;
    QTest::newRow("opened inside a closed folder") << u"open f2"_s << u"folder.f2"_s
                                                   << u"expanded"_s << u"true"_s;
    QTest::newRow("hidden closed folder") << u"hide f1"_s << u"request.r2"_s << u"name"_s
                                          << u"<none>"_s;
    QTest::newRow("hidden closed folder, its sibling") << u"hide f1"_s << u"request.r1"_s
                                                       << u"name"_s << u"\"One\""_s;
}

void tst_CollectionsTree::closedTilesFollowTheModel()
{
    QFETCH(QString, change);
    QFETCH(QString, id);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    render();
    const ApiRequestPtr two = appState->findRequestById("r2");
    RuntimeUiMutationController &runtimeUi = renderer->runtimeUi();
    if (change == u"rename"_s) {
        two->name = "Renamed";
    } else if (change == u"method"_s) {
        two->method = "POST";
    } else if (change == u"url"_s) {
        two->url = "https://example.test/moved";
    } else if (change.startsWith(u"override"_s)) {
        runtimeUi.setNodeOverrides("request.r2", Json{{"name", "Shown"}});
        if (change == u"override removed"_s) {
            render();
            runtimeUi.clearNodeOverrides("request.r2");
        }
    } else if (change == u"open f2"_s) {
        appState->pluginData["folderExpansionState"] = Json{{"f2", true}};
    } else if (change == u"hide f1"_s) {
        runtimeUi.setHidden("folder.f1", true);
    }
    // The build after the change makes the record anew, the one after that takes it over.
    for (int build = 0; build < 2; ++build) {
        render();
        const Json *record = UiTargetRegistry::shared().find(id.toStdString());
        const Json *member = record ? findMember(*record, key.toStdString()) : nullptr;
        QCOMPARE(member ? jsonText(*member) : u"<none>"_s, expected);
        QCOMPARE(recordText(id.toStdString(), "targetId"), expected == u"<none>"_s ? expected : id);
    }
}

void tst_CollectionsTree::recordsFollowTheTreeOrder()
{
    render();
    QCOMPARE(tileIds(), u"collection.c1,folder.f1,folder.f2,request.r2,request.r1,"
                        "collection.c2,request.r3"_s);
    // "r1" moves behind "r3" into "c2", which opens (its requests are drawn now).
    const ApiRequestPtr one = appState->collections[0]->requests.front();
    appState->collections[0]->requests.clear();
    appState->collections[1]->requests.push_back(one);
    appState->collections[1]->requests.front()->name = "Third";
    appState->pluginData["collectionExpansionState"] = Json{{"c2", true}};
    for (int build = 0; build < 2; ++build) {
        render();
        QCOMPARE(tileIds(), u"collection.c1,folder.f1,folder.f2,request.r2,collection.c2,"
                            "request.r3,request.r1"_s);
        QCOMPARE(recordText("request.r3", "name"), u"Third"_s);
        QCOMPARE(recordText("request.r1", "url"), u"https://example.test/r1"_s);
        QCOMPARE(recordText("folder.f2", "name"), u"Inner"_s);
    }
    // Back: the closed tiles come where they were.
    appState->collections[1]->requests.pop_back();
    appState->collections[0]->requests.push_back(one);
    appState->pluginData["collectionExpansionState"] = Json::object();
    render();
    QCOMPARE(tileIds(), u"collection.c1,folder.f1,folder.f2,request.r2,request.r1,"
                        "collection.c2,request.r3"_s);
    QCOMPARE(recordText("request.r1", "id"), u"request.r1"_s);
}

void tst_CollectionsTree::tileTargetsAreNotTriggerable_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("request") << u"request.r1"_s;
    QTest::newRow("folder") << u"folder.f1"_s;
    QTest::newRow("collection") << u"collection.c2"_s;
}

void tst_CollectionsTree::tileTargetsAreNotTriggerable()
{
    QFETCH(QString, id);
    render();
    QString failure;
    try {
        awaitTask(renderer->composition.actions.triggering.triggerUiTargetById(id.toStdString()));
    } catch (const Failure &caught) {
        failure = QString::fromStdString(caught.message());
    }
    QCOMPARE(failure, u"UI target is not triggerable: "_s + id);
}

void tst_CollectionsTree::deleteCollection_data()
{
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("remaining"); // collection names after it
    QTest::addColumn<QString>("active");    // active collection / active request
    QTest::newRow("cancelled") << u"c1"_s << false << u"First,Second"_s << u"First/One"_s;
    QTest::newRow("active one") << u"c1"_s << true << u"Second"_s << u"Second/Three"_s;
    QTest::newRow("not the active one") << u"c2"_s << true << u"First"_s << u"First/One"_s;
    QTest::newRow("the only one") << u"both"_s << true << u"My Collection"_s
                                  << u"My Collection/New Request"_s;
}

void tst_CollectionsTree::deleteCollection()
{
    QFETCH(QString, deleted);
    QFETCH(bool, confirm);
    QFETCH(QString, remaining);
    QFETCH(QString, active);
    confirmAnswer = confirm;
    appState->pluginData["collectionExpansionState"] = Json{{"c1", true}, {"c2", true}};
    if (deleted == u"both"_s) {
        awaitTask(tree().tileAction("deleteCollection", "c1", "First"));
        awaitTask(tree().tileAction("deleteCollection", "c2", "Second"));
    } else {
        // Delete "c2" while "c1" is active: the first collection becomes active all the same.
        if (deleted == u"c2"_s)
            appState->selectRequest("r3");
        awaitTask(tree().tileAction("deleteCollection", deleted.toStdString(), "Shown"));
        QCOMPARE(asked.front(), std::string("Delete Collection: Delete \"Shown\"?"));
    }
    QStringList names;
    for (const ApiCollectionPtr &collection : appState->collections)
        names << QString::fromStdString(collection->name);
    QCOMPARE(names.join(u','), remaining);
    QVERIFY(appState->activeCollection && appState->activeRequest);
    QCOMPARE(QString::fromStdString(appState->activeCollection->name + "/" +
                                    appState->activeRequest->name),
             active);
    if (confirm) {
        QVERIFY(appState->activeRequest == appState->activeCollection->requests.front());
        QVERIFY(!appState->pluginData["collectionExpansionState"].contains(
            deleted == u"both"_s ? "c2" : deleted.toStdString()));
        QCOMPARE(appState->events.last(), u"notify"_s);
    } else {
        QCOMPARE(appState->saves(), 0);
    }
}

void tst_CollectionsTree::deleteFolderDropsTheStatesBelowIt()
{
    appState->addFolder("c2", "Other");
    const std::string other = appState->collections[1]->folders.front()->id;
    appState->pluginData["folderExpansionState"] =
        Json{{"f1", true}, {"f2", true}, {other, true}};
    awaitTask(tree().tileAction("deleteFolder", "f1", "Outer"));
    QCOMPARE(asked, std::vector<std::string>{"Delete Folder: Delete \"Outer\" and its contents?"});
    QCOMPARE(jsonText(appState->pluginData["folderExpansionState"]),
             QString::fromStdString("{\"" + other + "\":true}"));
    QVERIFY(!appState->findFolderById("f1"));
    QVERIFY(!appState->findFolderById("f2"));
}

void tst_CollectionsTree::deleteRequestAsksWithTheShownName()
{
    confirmAnswer = false;
    awaitTask(tree().tileAction("deleteRequest", "r3", "Three"));
    QVERIFY(appState->findRequestById("r3"));
    confirmAnswer = true;
    awaitTask(tree().tileAction("deleteRequest", "r3", "Three"));
    QVERIFY(!appState->findRequestById("r3"));
    QCOMPARE(asked.size(), std::size_t(2));
}

void tst_CollectionsTree::newFolderAndSubfolder_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("answer"); // "<none>": Cancel
    QTest::addColumn<QString>("expected"); // the new folder's name and parent, or "" for none
    QTest::newRow("folder") << u"newFolder"_s << u"c2"_s << u"  Docs  "_s << u"Docs in c2"_s;
    QTest::newRow("subfolder") << u"newSubfolder"_s << u"f2"_s << u"Deep"_s << u"Deep in f2"_s;
    QTest::newRow("blank") << u"newFolder"_s << u"c2"_s << u"   "_s << QString();
    QTest::newRow("cancel") << u"newSubfolder"_s << u"f1"_s << u"<none>"_s << QString();
}

void tst_CollectionsTree::newFolderAndSubfolder()
{
    QFETCH(QString, action);
    QFETCH(QString, id);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    if (answer != u"<none>"_s)
        nameAnswer = answer.toStdString();
    awaitTask(tree().tileAction(action.toStdString(), id.toStdString(), std::string()));
    QCOMPARE(asked, std::vector<std::string>{action == u"newFolder"_s ? "New Folder"
                                                                      : "New Subfolder"});
    std::vector<ApiFolderPtr> *folders = id == u"c2"_s
                                             ? &appState->collections[1]->folders
                                             : &appState->findFolderById(id.toStdString())->folders;
    if (expected.isEmpty()) {
        QVERIFY(folders->empty() || id == u"f1"_s);
        QCOMPARE(appState->saves(), 0);
        return;
    }
    QCOMPARE(folders->size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(folders->front()->name + " in ") + id, expected);
    QVERIFY(!appState->pluginData.contains("folderExpansionState"));
}

void tst_CollectionsTree::selectingARequestMakesItActive()
{
    awaitTask(tree().tileAction("select", "r2", "Two"));
    QCOMPARE(appState->activeRequest->id, std::string("r2"));
    QCOMPARE(appState->activeCollection->id, std::string("c1"));
    QCOMPARE(selectedRows(), QStringList{u"r2"_s});
}

void tst_CollectionsTree::quickSave_data()
{
    QTest::addColumn<QString>("workspace"); // "filled", "no active request", "no collections"
    QTest::addColumn<int>("saves");         // quick saves in a row
    QTest::addColumn<QString>("firstNames"); // the first collection's top-level request names
    QTest::addColumn<QString>("message");
    QTest::newRow("filled") << u"filled"_s << 1 << u"One,One"_s
                            << u"Saved \"One\" to collection."_s;
    QTest::newRow("twice") << u"filled"_s << 2 << u"One,One,One"_s
                           << u"Saved \"One\" to collection."_s;
    QTest::newRow("no active request") << u"no active request"_s << 1 << u"One"_s
                                       << u"Create or select a request before saving."_s;
    QTest::newRow("no collections") << u"no collections"_s << 1 << u"New Request,One"_s
                                    << u"Saved \"One\" to collection."_s;
}

void tst_CollectionsTree::quickSave()
{
    QFETCH(QString, workspace);
    QFETCH(int, saves);
    QFETCH(QString, firstNames);
    QFETCH(QString, message);
    const ApiRequestPtr active = appState->activeRequest;
    if (workspace == u"no active request"_s)
        appState->activeRequest = nullptr;
    if (workspace == u"no collections"_s) {
        appState->collections.clear();
        appState->activeCollection = nullptr;
    }
    const ApiCollectionPtr activeCollection = appState->activeCollection;
    for (int i = 0; i < saves; ++i)
        awaitTask(renderer->composition.actions.ports.saveActiveRequestToCollection());
    QCOMPARE(QString::fromStdString(messages.back()), message);
    QStringList names;
    std::set<std::string> ids;
    for (const ApiRequestPtr &stored : appState->collections.front()->requests) {
        names << QString::fromStdString(stored->name);
        ids.insert(stored->id);
    }
    QCOMPARE(names.join(u','), firstNames);
    QCOMPARE(ids.size(), std::size_t(names.size()));
    if (workspace == u"filled"_s) {
        // The active request and collection stay; the copy is not highlighted.
        QVERIFY(appState->activeRequest == active);
        QVERIFY(appState->activeCollection == activeCollection);
        const ApiRequestPtr copy = appState->collections.front()->requests.back();
        QVERIFY(copy != active);
        QCOMPARE(copy->url, active->url);
        QCOMPARE(selectedRows(), QStringList{QString::fromStdString(active->id)});
    }
}

void tst_CollectionsTree::ownChildrenComeFirstWithAGap()
{
    renderer->elementStates().setOpenState("collectionsAccordion", true);
    Json layout = treeLayout;
    layout["children"][0]["children"] =
        Json::array({Json{{"type", "button"}, {"id", "newCollection"}, {"text", "New Collection"}}, 7});
    last = renderer->build(layout);
    std::vector<const ViewNode *> expanders;
    collect(last, "expander", expanders);
    QCOMPARE(expanders.size(), std::size_t(1));
    const ViewNode &content = expanders.front()->children.at(0);
    QCOMPARE(content.children.size(), std::size_t(3));
    QCOMPARE(content.children[0].targetId, std::string("newCollection"));
    QCOMPARE(content.children[1].kind, std::string("spacer"));
    QCOMPARE(content.children[2].children.size(), std::size_t(2)); // the two collections

    render();
    expanders.clear();
    collect(last, "expander", expanders);
    QCOMPARE(expanders.front()->children.at(0).children.size(), std::size_t(1)); // no gap
}

QTEST_GUILESS_MAIN(tst_CollectionsTree)
#include "tst_collections_tree.moc"

#include "actions/ActionRuntime.h"
#include "support/ComposedRenderer.h"
#include "plugins/PluginManager.h"
#include "requestviews/CollectionDialogs.h"
#include "runtime/RuntimeRendererState.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"
#include "workspace/ApiCollection.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

template <typename T> QCoro::Task<T> ready(T value)
{
    co_return value;
}

// Alpha: "Top" at its root, Outer / Inner / "Deep"; Beta: Other (empty).
const Json workspace = Json::array(
    {{{"id", "c1"},
      {"name", "Alpha"},
      {"requests", {{{"id", "r1"}, {"name", "Top"}, {"url", "http://a/top"}}}},
      {"folders",
       {{{"id", "f1"},
         {"name", "Outer"},
         {"folders",
          {{{"id", "f2"},
            {"name", "Inner"},
            {"requests", {{{"id", "r2"}, {"name", "Deep"}, {"url", "http://a/deep"}}}}}}}}}}},
     {{"id", "c2"}, {"name", "Beta"}, {"folders", {{{"id", "f3"}, {"name", "Other"}}}}}});

const TargetTreeTile *findTile(const std::vector<TargetTreeTile> &tiles, TargetTreeTile::Kind kind,
                               const std::string &id)
{
    for (const TargetTreeTile &tile : tiles) {
        const std::string &own = kind == TargetTreeTile::Kind::Collection ? tile.collectionId
                                                                          : tile.folderId;
        if (tile.kind == kind && own == id)
            return &tile;
        if (const TargetTreeTile *found = findTile(tile.children, kind, id))
            return found;
    }
    return nullptr;
}

// "c1+ f1- ..." : every collection and folder tile with its open state, in drawing order.
void describe(const std::vector<TargetTreeTile> &tiles, QStringList &into)
{
    for (const TargetTreeTile &tile : tiles) {
        if (tile.kind == TargetTreeTile::Kind::Collection)
            into << QString::fromStdString(tile.collectionId) + (tile.open ? u"+"_s : u"-"_s);
        else if (tile.kind == TargetTreeTile::Kind::Folder)
            into << QString::fromStdString(tile.folderId) + (tile.open ? u"+"_s : u"-"_s);
        describe(tile.children, into);
    }
}

QString openStates(const std::vector<TargetTreeTile> &tiles)
{
    QStringList parts;
    describe(tiles, parts);
    return parts.join(u' ');
}

QString place(const CollectionTarget &target)
{
    return QString::fromStdString(target.collectionId.value_or("-") + "/" +
                                  target.folderId.value_or("-"));
}

} // namespace

// The Move Request, Save Request and collection-name dialogs without widgets: the target tree,
// its open states, the summary and the flows, with the dialogs scripted.
class tst_CollectionDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void initialTarget_data();
    void initialTarget();
    void emptyWorkspaceCreateCollectionThenSave();
    void nestedSaveTargetOpensItsPathAndScrolls();
    void saveOverwrite_data();
    void saveOverwrite();
    void pickingAnotherTarget_data();
    void pickingAnotherTarget();
    void moveToAnotherCollection();
    void cancelledDialogsChangeNothing();
    void saveWithoutActiveRequestOpensNothing();
    void createCollectionWithNameDialog_data();
    void createCollectionWithNameDialog();
    void portsReachTheDialogs();

private:
    void load(const Json &collections)
    {
        appState->collections.clear();
        for (const Json &collection : collections)
            appState->collections.push_back(ApiCollection::fromJson(collection));
    }
    ApiRequestPtr request(const std::string &id) const { return appState->findRequestById(id); }
    std::vector<std::string> requestNames(const std::string &collectionId,
                                          const std::string &folderId = "") const
    {
        std::vector<std::string> names;
        const auto &list = folderId.empty()
                               ? appState->findCollectionById(collectionId)->requests
                               : appState->findFolderById(folderId)->requests;
        for (const ApiRequestPtr &each : list)
            names.push_back(each->name);
        return names;
    }

    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    // What the scripted Move/Save dialog does with its picker before it closes with the answer.
    std::function<QCoro::Task<bool>(CollectionTargetPickerPtr)> chooser;
    std::optional<std::string> nameAnswer;
    int namesAsked = 0;
    int dialogsShown = 0;
};

void tst_CollectionDialogs::init()
{
    appState = std::make_unique<CountingAppState>();
    load(workspace);
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    nameAnswer.reset();
    namesAsked = 0;
    dialogsShown = 0;
    chooser = [](CollectionTargetPickerPtr) { return ready(false); };
    CollectionDialogPorts &dialogs = renderer->composition.requestViews.collectionDialogs.dialogs;
    dialogs.askCollectionName = [this] {
        ++namesAsked;
        return ready(nameAnswer);
    };
    dialogs.chooseTarget = [this](CollectionTargetPickerPtr picker) {
        ++dialogsShown;
        return chooser(std::move(picker));
    };
}

void tst_CollectionDialogs::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_CollectionDialogs::initialTarget_data()
{
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("active"); // the active collection, "" for none
    QTest::addColumn<QString>("expected");
    QTest::newRow("collection root") << "r1" << "c2" << "c1/-";
    QTest::newRow("two folders down") << "r2" << "" << "c1/f2";
    QTest::newRow("nowhere: the active collection") << "gone" << "c2" << "c2/-";
    QTest::newRow("nowhere, nothing active") << "gone" << "" << "-/-";
}

void tst_CollectionDialogs::initialTarget()
{
    QFETCH(QString, requestId);
    QFETCH(QString, active);
    QFETCH(QString, expected);
    appState->activeCollection = appState->findCollectionById(active.toStdString());
    QCOMPARE(place(initialCollectionTarget(*appState, requestId.toStdString())), expected);
}

void tst_CollectionDialogs::emptyWorkspaceCreateCollectionThenSave()
{
    load(Json::array());
    appState->activeCollection = nullptr;
    appState->activeRequest = std::make_shared<ApiRequest>();
    appState->activeRequest->id = "loose";
    appState->activeRequest->name = "Loose";
    nameAnswer = "  Team  ";
    appState->events.clear();
    QStringList seen;
    chooser = [&](CollectionTargetPickerPtr picker) -> QCoro::Task<bool> {
        seen << u"%1 tiles, %2, %3 %4"_s.arg(picker->tree().size())
                    .arg(QString::fromStdString(picker->summaryText()),
                         QString::fromStdString(picker->confirmText()),
                         picker->canConfirm() ? u"enabled"_s : u"disabled"_s);
        auto creating = picker->createCollection();
        const bool created = co_await creating;
        seen << (created ? u"created"_s : u"not created"_s);
        const std::vector<TargetTreeTile> tiles = picker->tree();
        seen << u"%1 tiles, %2, %3 %4"_s.arg(tiles.size())
                    .arg(QString::fromStdString(picker->summaryText()),
                         QString::fromStdString(picker->confirmText()),
                         picker->canConfirm() ? u"enabled"_s : u"disabled"_s);
        // The new collection is the target, its root row marked, but it is not active yet.
        seen << (tiles.front().children.front().isTarget ? u"root marked"_s : u"root not marked"_s);
        seen << (appState->activeCollection ? u"active"_s : u"not active"_s);
        co_return true;
    };
    awaitTask(renderer->composition.requestViews.collectionDialogs.saveRequestToCollectionDialog());
    QCOMPARE(seen, (QStringList{u"0 tiles, Saving to: Collection root, Save disabled"_s,
                                u"created"_s, u"1 tiles, Saving to: Team, Save enabled"_s,
                                u"root marked"_s, u"not active"_s}));
    QCOMPARE(namesAsked, 1);
    QCOMPARE(appState->collections.size(), std::size_t(1));
    const ApiCollectionPtr team = appState->collections.front();
    QCOMPARE(team->name, "Team");
    QVERIFY(team->id.starts_with("collection-"));
    // Saved as it was created; the confirmed save adds the copy, which becomes active.
    QCOMPARE(appState->events.mid(0, 3), (QStringList{"save", "save done", "notify"}));
    QCOMPARE(requestNames(team->id), (std::vector<std::string>{"Loose"}));
    QCOMPARE(appState->activeCollection, team);
    QCOMPARE(appState->activeRequest, team->requests.front());
    QVERIFY(appState->activeRequest->id != "loose");
}

void tst_CollectionDialogs::nestedSaveTargetOpensItsPathAndScrolls()
{
    appState->activeRequest = request("r2");
    CollectionTargetPicker picker(*appState, TargetDialogKind::Save,
                                  initialCollectionTarget(*appState, "r2"));
    const std::vector<TargetTreeTile> tiles = picker.tree();
    QCOMPARE(openStates(tiles), u"c1+ f1+ f2+ c2- f3-"_s);
    const TargetTreeTile *inner = findTile(tiles, TargetTreeTile::Kind::Folder, "f2");
    QVERIFY(inner && inner->isTarget);
    QCOMPARE(inner->subtitle, "Current save target");
    QCOMPARE(inner->depth, 2);
    QCOMPARE(inner->children.front().title, "Save here");
    QCOMPARE(inner->children.front().subtitle, "Inner");
    QVERIFY(inner->children.front().isTarget);
    QCOMPARE(findTile(tiles, TargetTreeTile::Kind::Folder, "f1")->subtitle, "");
    QCOMPARE(tiles.front().children.front().subtitle, "Save to collection root");
    QVERIFY(!tiles.front().children.front().isTarget);
    QCOMPARE(picker.summaryText(), "Saving to: Alpha / Inner");

    // The first drawing scrolls once; redrawing does not scroll again.
    QVERIFY(picker.takeScrollRequest());
    QVERIFY(!picker.takeScrollRequest());
    picker.tree();
    QVERIFY(!picker.takeScrollRequest());
    // A root row does not scroll, a "Save here" row does.
    picker.select("c2", std::nullopt);
    QVERIFY(!picker.takeScrollRequest());
    QCOMPARE(picker.summaryText(), "Saving to: Beta");
    picker.select("c2", std::string("f3"));
    QVERIFY(picker.takeScrollRequest());
    QCOMPARE(picker.summaryText(), "Saving to: Beta / Other");

    // The Move dialog never scrolls and says "Move".
    CollectionTargetPicker move(*appState, TargetDialogKind::Move,
                                initialCollectionTarget(*appState, "r2"));
    const std::vector<TargetTreeTile> moveTiles = move.tree();
    QCOMPARE(openStates(moveTiles), u"c1+ f1+ f2+ c2- f3-"_s);
    QCOMPARE(findTile(moveTiles, TargetTreeTile::Kind::Folder, "f2")->subtitle, "");
    QCOMPARE(findTile(moveTiles, TargetTreeTile::Kind::Folder, "f2")->children.front().title,
             "Move here");
    QCOMPARE(moveTiles.front().children.front().subtitle, "Move to collection root");
    QVERIFY(!move.takeScrollRequest());
    move.select("c2", std::string("f3"));
    QVERIFY(!move.takeScrollRequest());
    QCOMPARE(move.confirmText(), "Move");
}

void tst_CollectionDialogs::saveOverwrite_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("into"); // collection/folder, "-" for the root
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<int>("deepCount"); // requests named "Deep" in the target list afterwards
    QTest::addColumn<bool>("sameObject"); // the active request is the original r2
    QTest::newRow("off, own place: a duplicate") << false << "c1/f2" << "Save" << 2 << false;
    QTest::newRow("on, own place: overwritten") << true << "c1/f2" << "Overwrite" << 1 << true;
    QTest::newRow("on, no such name there: a copy") << true << "c2/f3" << "Overwrite" << 1 << false;
    QTest::newRow("off, another root: a copy") << false << "c2/-" << "Save" << 1 << false;
}

void tst_CollectionDialogs::saveOverwrite()
{
    QFETCH(bool, overwrite);
    QFETCH(QString, into);
    QFETCH(QString, confirm);
    QFETCH(int, deepCount);
    QFETCH(bool, sameObject);
    const ApiRequestPtr deep = request("r2");
    appState->activeRequest = deep;
    deep->url = "http://a/edited";
    const std::string collectionId = into.section(u'/', 0, 0).toStdString();
    const std::string folderId = into.section(u'/', 1, 1) == u"-"_s
                                     ? std::string()
                                     : into.section(u'/', 1, 1).toStdString();
    QString confirmed;
    chooser = [&](CollectionTargetPickerPtr picker) {
        picker->setOverwrite(overwrite);
        picker->select(collectionId, folderId.empty() ? std::nullopt
                                                      : std::optional<std::string>(folderId));
        confirmed = QString::fromStdString(picker->confirmText());
        return ready(true);
    };
    awaitTask(renderer->composition.requestViews.collectionDialogs.saveRequestToCollectionDialog());
    QCOMPARE(confirmed, confirm);
    const std::vector<std::string> names = requestNames(collectionId, folderId);
    QCOMPARE(int(std::count(names.begin(), names.end(), "Deep")), deepCount);
    QCOMPARE(appState->activeRequest == deep, sameObject);
    QCOMPARE(appState->activeRequest->name, "Deep");
    QCOMPARE(appState->activeRequest->url, "http://a/edited");
    QCOMPARE(appState->activeCollection, appState->findCollectionById(collectionId));
    // A new copy is at the end of its list.
    const auto &list = folderId.empty() ? appState->findCollectionById(collectionId)->requests
                                        : appState->findFolderById(folderId)->requests;
    QCOMPARE(list.back(), appState->activeRequest);
}

void tst_CollectionDialogs::pickingAnotherTarget_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("afterPick");
    // The user opened Outer and Beta by hand, then picks Beta / Other.
    QTest::newRow("move keeps what the user did") << false << u"c1+ f1+ f2- c2+ f3-"_s;
    QTest::newRow("save opens the way to the new target") << true << u"c1- f1- f2- c2+ f3+"_s;
}

void tst_CollectionDialogs::pickingAnotherTarget()
{
    QFETCH(bool, save);
    QFETCH(QString, afterPick);
    // The collections tree's own open states are not the dialogs' business.
    const Json treeStates{{"collectionExpansionState", {{"c2", true}}},
                          {"folderExpansionState", {{"f2", true}}}};
    appState->pluginData = treeStates;
    CollectionTargetPicker picker(*appState, save ? TargetDialogKind::Save : TargetDialogKind::Move,
                                  initialCollectionTarget(*appState, "r1"));
    std::vector<TargetTreeTile> tiles = picker.tree();
    QCOMPARE(openStates(tiles), u"c1+ f1- f2- c2- f3-"_s);
    picker.setOpen(findTile(tiles, TargetTreeTile::Kind::Folder, "f1")->identity, true);
    picker.setOpen(findTile(tiles, TargetTreeTile::Kind::Collection, "c2")->identity, true);
    QCOMPARE(openStates(picker.tree()), u"c1+ f1+ f2- c2+ f3-"_s);
    picker.select("c2", std::string("f3"));
    QCOMPARE(openStates(picker.tree()), afterPick);
    QCOMPARE(jsonText(appState->pluginData), jsonText(treeStates));
}

void tst_CollectionDialogs::moveToAnotherCollection()
{
    appState->activeCollection = appState->findCollectionById("c1");
    appState->activeRequest = request("r2");
    const ApiRequestPtr top = request("r1");
    QString initial;
    bool rootMarked = false;
    chooser = [&](CollectionTargetPickerPtr picker) {
        initial = place(picker->target());
        rootMarked = picker->tree().front().children.front().isTarget;
        picker->select("c2", std::string("f3"));
        return ready(true);
    };
    awaitTask(renderer->composition.requestViews.collectionDialogs.moveRequestDialog("r1"));
    QCOMPARE(initial, u"c1/-"_s);
    QVERIFY(rootMarked);
    QVERIFY(appState->findCollectionById("c1")->requests.empty());
    QCOMPARE(appState->findFolderById("f3")->requests,
             (std::vector<ApiRequestPtr>{top}));
    QCOMPARE(appState->activeCollection, appState->findCollectionById("c2"));
    QCOMPARE(appState->activeRequest, top);
}

void tst_CollectionDialogs::cancelledDialogsChangeNothing()
{
    appState->activeRequest = request("r1");
    const QString before = jsonText(appState->toJson());
    appState->events.clear();
    chooser = [](CollectionTargetPickerPtr picker) {
        picker->select("c2", std::string("f3"));
        return ready(false);
    };
    awaitTask(renderer->composition.requestViews.collectionDialogs.moveRequestDialog("r1"));
    awaitTask(renderer->composition.requestViews.collectionDialogs.saveRequestToCollectionDialog());
    QCOMPARE(dialogsShown, 2);
    QCOMPARE(jsonText(appState->toJson()), before);
    QVERIFY(appState->events.isEmpty());
}

void tst_CollectionDialogs::saveWithoutActiveRequestOpensNothing()
{
    appState->activeRequest = nullptr;
    awaitTask(renderer->composition.requestViews.collectionDialogs.saveRequestToCollectionDialog());
    QCOMPARE(dialogsShown, 0);
}

void tst_CollectionDialogs::createCollectionWithNameDialog_data()
{
    QTest::addColumn<std::optional<std::string>>("answer");
    QTest::addColumn<QString>("created"); // "" for none
    QTest::newRow("trimmed name") << std::optional<std::string>("  Payments ") << "Payments";
    QTest::newRow("blank name") << std::optional<std::string>("   ") << "";
    QTest::newRow("cancelled") << std::optional<std::string>() << "";
}

void tst_CollectionDialogs::createCollectionWithNameDialog()
{
    QFETCH(std::optional<std::string>, answer);
    QFETCH(QString, created);
    nameAnswer = answer;
    appState->activeCollection = appState->findCollectionById("c1");
    appState->activeRequest = request("r1");
    awaitTask(renderer->composition.requestViews.collectionDialogs.createCollectionWithNameDialog());
    QCOMPARE(namesAsked, 1);
    if (created.isEmpty()) {
        QCOMPARE(appState->collections.size(), std::size_t(2));
        QCOMPARE(appState->activeRequest, request("r1"));
        return;
    }
    QCOMPARE(appState->collections.size(), std::size_t(3));
    const ApiCollectionPtr made = appState->collections.back();
    QCOMPARE(QString::fromStdString(made->name), created);
    QCOMPARE(appState->activeCollection, made);
    QCOMPARE(made->requests.size(), std::size_t(1));
    QCOMPARE(appState->activeRequest, made->requests.front());
    QCOMPARE(made->requests.front()->name, "New Request");
}

void tst_CollectionDialogs::portsReachTheDialogs()
{
    appState->activeRequest = request("r1");
    ActionRuntimePorts &ports = renderer->composition.actions.ports;
    awaitTask(ports.moveRequestDialog("r2"));
    awaitTask(ports.saveRequestToCollectionDialog());
    QCOMPARE(dialogsShown, 2);
    awaitTask(ports.createCollectionWithNameDialog());
    QCOMPARE(namesAsked, 1);
}

QTEST_GUILESS_MAIN(tst_CollectionDialogs)
#include "tst_collection_dialogs.moc"

#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"
#include "support/CountingAppState.h"
#include "support/ScriptedCommandManager.h"
#include "requestviews/widgets/CollectionDialogWidgets.h"
#include "workspace/ApiCollection.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QCoro::Task<> runDetached(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

} // namespace

// The collection-name, Save Request and Move Request dialogs drawn in a window, opened by the
// buttons and the port that reach them.
class tst_CollectionDialogsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void newCollectionButtonNamesACollection();
    void saveDialogCreatesItsFirstCollection();
    void saveDialogScrollsToANestedTarget();
    void moveDialogMovesAndKeepsOpenStates();
    void moveDialogTakesAClickedTile_data();
    void moveDialogTakesAClickedTile();

private:
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;

    void show(const Json &children)
    {
        navigator = std::make_unique<Navigator>();
        renderer = new RuntimeRenderer(
            Json{{"type", "column"}, {"id", "root"}, {"children", children}}, *appState, *manager,
            nullptr, windowRendererComposer());
        navigator->setHome(renderer);
        navigator->resize(900, 800);
        navigator->show();
        navigator->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
        QTRY_VERIFY(!renderer->renderPending());
    }
    template <typename T> T *topDialog() const
    {
        DialogRoute *route = navigator->topRoute();
        return route ? qobject_cast<T *>(route->content()) : nullptr;
    }
    void press(const char *target)
    {
        QWidget *button = renderer->host().widgetForTarget(target);
        QVERIFY(button);
        QPushButton *push = qobject_cast<QPushButton *>(button);
        if (!push)
            push = button->findChild<QPushButton *>();
        QVERIFY(push);
        push->click();
    }
    void clickRow(CollectionTargetDialog *dialog, QTreeWidgetItem *item)
    {
        QVERIFY(item);
        dialog->tree()->scrollToItem(item);
        const QRect rect = dialog->tree()->visualItemRect(item);
        QTest::mouseClick(dialog->tree()->viewport(), Qt::LeftButton, {}, rect.center());
        QApplication::processEvents();
    }
    void load(const Json &collections)
    {
        appState->collections.clear();
        for (const Json &collection : collections)
            appState->collections.push_back(ApiCollection::fromJson(collection));
    }
};

void tst_CollectionDialogsWidgets::init()
{
    appState = std::make_unique<CountingAppState>();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
}

void tst_CollectionDialogsWidgets::cleanup()
{
    navigator.reset();
    QTest::qWait(1);
    renderer = nullptr;
    manager.reset();
    appState.reset();
}

void tst_CollectionDialogsWidgets::newCollectionButtonNamesACollection()
{
    show(Json::array({{{"type", "button"},
                       {"id", "newCollection"},
                       {"label", "New Collection"},
                       {"command", "core.collection.new"}}}));
    press("newCollection");
    QTRY_VERIFY(topDialog<CreateCollectionDialog>());
    auto *dialog = topDialog<CreateCollectionDialog>();
    QCOMPARE(dialog->titleLabel()->text(), u"New Collection"_s);
    QVERIFY(dialog->findChild<QPushButton *>(u"createCollectionCancel"_s));
    // Blanks: Enter does nothing and the dialog stays.
    QTest::keyClicks(dialog->nameField(), u"   "_s);
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    QApplication::processEvents();
    QCOMPARE(navigator->dialogCount(), 1);
    QTest::keyClicks(dialog->nameField(), u" Ops "_s);
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    QTRY_COMPARE(navigator->dialogCount(), 0);
    QTRY_COMPARE(appState->collections.size(), std::size_t(1));
    QCOMPARE(appState->collections.front()->name, "Ops");
    QCOMPARE(appState->activeCollection, appState->collections.front());

    // Cancel creates nothing.
    press("newCollection");
    QTRY_VERIFY(topDialog<CreateCollectionDialog>());
    topDialog<CreateCollectionDialog>()->nameField()->setText(u"Never"_s);
    topDialog<CreateCollectionDialog>()->findChild<QPushButton *>(u"createCollectionCancel"_s)->click();
    QTRY_COMPARE(navigator->dialogCount(), 0);
    QApplication::processEvents();
    QCOMPARE(appState->collections.size(), std::size_t(1));
}

void tst_CollectionDialogsWidgets::saveDialogCreatesItsFirstCollection()
{
    appState->activeRequest = std::make_shared<ApiRequest>();
    appState->activeRequest->id = "loose";
    appState->activeRequest->name = "Loose";
    show(Json::array({{{"type", "button"},
                       {"id", "save"},
                       {"label", "Save"},
                       {"command", "core.request.saveToCollection"}}}));
    press("save");
    QTRY_VERIFY(topDialog<CollectionTargetDialog>());
    CollectionTargetDialog *dialog = topDialog<CollectionTargetDialog>();
    QCOMPARE(dialog->titleLabel()->text(), u"Save Request"_s);
    QCOMPARE(dialog->summaryLabel()->text(), u"Saving to: Collection root"_s);
    QCOMPARE(dialog->tree()->topLevelItemCount(), 0);
    QCOMPARE(dialog->confirmButton()->text(), u"Save"_s);
    QVERIFY(!dialog->confirmButton()->isEnabled());
    QCOMPARE(dialog->overwriteSwitch()->text(), u"Overwrite existing request"_s);

    dialog->createCollectionButton()->click();
    QTRY_VERIFY(topDialog<CreateCollectionDialog>());
    QCOMPARE(navigator->dialogCount(), 2);
    topDialog<CreateCollectionDialog>()->nameField()->setText(u"  Team "_s);
    topDialog<CreateCollectionDialog>()->findChild<QPushButton *>(u"createCollectionCreate"_s)->click();
    QTRY_COMPARE(navigator->dialogCount(), 1);
    QTRY_COMPARE(dialog->summaryLabel()->text(), u"Saving to: Team"_s);
    QCOMPARE(dialog->tree()->topLevelItemCount(), 1);
    QVERIFY(dialog->confirmButton()->isEnabled());
    QVERIFY(!appState->activeCollection);

    dialog->overwriteSwitch()->click();
    QCOMPARE(dialog->confirmButton()->text(), u"Overwrite"_s);
    dialog->overwriteSwitch()->click();
    QCOMPARE(dialog->confirmButton()->text(), u"Save"_s);
    dialog->confirmButton()->click();
    QTRY_COMPARE(navigator->dialogCount(), 0);
    const ApiCollectionPtr team = appState->collections.front();
    QTRY_COMPARE(team->requests.size(), std::size_t(1));
    QCOMPARE(team->requests.front()->name, "Loose");
    QCOMPARE(appState->activeRequest, team->requests.front());
}

void tst_CollectionDialogsWidgets::saveDialogScrollsToANestedTarget()
{
    // Enough collections above the target that it starts out of view.
    Json collections = Json::array();
    for (int i = 0; i < 40; ++i)
        collections.push_back({{"id", "filler" + std::to_string(i)}, {"name", "Filler"}});
    collections.push_back(
        {{"id", "c1"},
         {"name", "Alpha"},
         {"folders",
          {{{"id", "f1"},
            {"name", "Outer"},
            {"folders",
             {{{"id", "f2"},
               {"name", "Inner"},
               {"requests", {{{"id", "r2"}, {"name", "Deep"}}}}}}}}}}});
    load(collections);
    appState->activeRequest = appState->findRequestById("r2");
    show(Json::array());
    bool done = false;
    auto running = runDetached(compositionOf(*renderer).actions.ports.saveRequestToCollectionDialog(),
                               &done);
    QTRY_VERIFY(topDialog<CollectionTargetDialog>());
    CollectionTargetDialog *dialog = topDialog<CollectionTargetDialog>();
    QSignalSpy scrolled(dialog, &CollectionTargetDialog::scrolledToTarget);
    QCOMPARE(dialog->summaryLabel()->text(), u"Saving to: Alpha / Inner"_s);
    QVERIFY(dialog->tileItem("c1", "")->isExpanded());
    QVERIFY(dialog->tileItem("c1", "f1")->isExpanded());
    QTreeWidgetItem *inner = dialog->tileItem("c1", "f2");
    QVERIFY(inner->isExpanded());
    QVERIFY(inner->text(0).contains(u"Current save target"_s));
    QVERIFY(!dialog->tileItem("filler0", "")->isExpanded());
    QTRY_COMPARE(scrolled.count(), 1);
    QScrollBar *bar = dialog->tree()->verticalScrollBar();
    QTRY_VERIFY(bar->value() > 0);
    // Settled with the target a quarter of the way down.
    QTest::qWait(400);
    const int top = dialog->tree()->visualItemRect(dialog->tileItem("c1", "f2")).top();
    const int quarter = int(dialog->tree()->viewport()->height() * 0.25);
    QVERIFY2(std::abs(top - quarter) <= 2 || bar->value() == bar->maximum(),
             qPrintable(u"top %1, quarter %2"_s.arg(top).arg(quarter)));
    QCOMPARE(scrolled.count(), 1);

    dialog->findChild<QPushButton *>(u"collectionTargetCancel"_s)->click();
    QTRY_VERIFY(done);
    QCOMPARE(appState->findFolderById("f2")->requests.size(), std::size_t(1));
}

void tst_CollectionDialogsWidgets::moveDialogMovesAndKeepsOpenStates()
{
    load(Json::array(
        {{{"id", "c1"},
          {"name", "Alpha"},
          {"requests", {{{"id", "r1"}, {"name", "Top"}}}},
          {"folders", {{{"id", "f1"}, {"name", "Outer"}}}}},
         {{"id", "c2"}, {"name", "Beta"}, {"folders", {{{"id", "f3"}, {"name", "Other"}}}}}}));
    appState->pluginData = Json{{"collectionExpansionState", {{"c1", true}}}};
    show(Json::array());
    bool done = false;
    auto running = runDetached(compositionOf(*renderer).actions.ports.moveRequestDialog("r1"),
                               &done);
    QTRY_VERIFY(topDialog<CollectionTargetDialog>());
    CollectionTargetDialog *dialog = topDialog<CollectionTargetDialog>();
    QCOMPARE(dialog->titleLabel()->text(), u"Move Request"_s);
    QCOMPARE(dialog->confirmButton()->text(), u"Move"_s);
    QVERIFY(!dialog->summaryLabel());
    QVERIFY(dialog->rowItem("c1", "")->text(0).contains(u"Move to collection root"_s));
    // The user opens Outer and Beta by hand, then picks Beta / Other.
    dialog->tileItem("c1", "f1")->setExpanded(true);
    dialog->tileItem("c2", "")->setExpanded(true);
    dialog->tileItem("c2", "f3")->setExpanded(true);
    QVERIFY(dialog->rowItem("c2", "f3")->text(0).startsWith(u"Move here"_s));
    clickRow(dialog, dialog->rowItem("c2", "f3"));
    QTRY_VERIFY(dialog->tileItem("c2", "f3")->font(0).bold());
    QVERIFY(dialog->tileItem("c1", "")->isExpanded());
    QVERIFY(dialog->tileItem("c1", "f1")->isExpanded());
    QVERIFY(dialog->tileItem("c2", "")->isExpanded());

    dialog->confirmButton()->click();
    QTRY_VERIFY(done);
    QCOMPARE(appState->findFolderById("f3")->requests.size(), std::size_t(1));
    QCOMPARE(appState->activeRequest->id, "r1");
    QCOMPARE(appState->activeCollection, appState->findCollectionById("c2"));
    // The collections tree's own open states are untouched.
    QCOMPARE(appState->pluginData.at("collectionExpansionState").dump(), Json({{"c1", true}}).dump());
    QVERIFY(!findMember(appState->pluginData, "folderExpansionState"));
}

void tst_CollectionDialogsWidgets::moveDialogTakesAClickedTile_data()
{
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QString>("folder"); // the clicked tile: a folder's, else the collection's
    QTest::addColumn<QString>("lands");  // where the request goes: a folder id, or "root"
    QTest::newRow("a folder tile") << u"c1"_s << u"f1"_s << u"f1"_s;
    QTest::newRow("a folder tile of another collection") << u"c2"_s << u"f3"_s << u"f3"_s;
    QTest::newRow("a collection tile") << u"c2"_s << u""_s << u"root"_s;
}

void tst_CollectionDialogsWidgets::moveDialogTakesAClickedTile()
{
    QFETCH(QString, collection);
    QFETCH(QString, folder);
    QFETCH(QString, lands);
    load(Json::array(
        {{{"id", "c1"},
          {"name", "Alpha"},
          {"requests", {{{"id", "r1"}, {"name", "Top"}}}},
          {"folders", {{{"id", "f1"}, {"name", "Outer"}}}}},
         {{"id", "c2"}, {"name", "Beta"}, {"folders", {{{"id", "f3"}, {"name", "Other"}}}}}}));
    show(Json::array());
    bool done = false;
    auto running = runDetached(compositionOf(*renderer).actions.ports.moveRequestDialog("r1"),
                               &done);
    QTRY_VERIFY(topDialog<CollectionTargetDialog>());
    CollectionTargetDialog *dialog = topDialog<CollectionTargetDialog>();
    dialog->tileItem("c2", "")->setExpanded(true);
    // A click on the tile's row itself, not on its "Move here" row.
    clickRow(dialog, dialog->tileItem(collection.toStdString(), folder.toStdString()));
    QTRY_VERIFY(dialog->tileItem(collection.toStdString(), folder.toStdString())->font(0).bold());
    dialog->confirmButton()->click();
    QTRY_VERIFY(done);
    const ApiCollectionPtr target = appState->findCollectionById(collection.toStdString());
    const std::vector<ApiRequestPtr> &requests =
        lands == u"root"_s ? target->requests
                           : appState->findFolderById(lands.toStdString())->requests;
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests.front()->id, "r1");
    QCOMPARE(appState->activeCollection, target);
}

QTEST_MAIN(tst_CollectionDialogsWidgets)
#include "tst_collection_dialogs_widgets.moc"

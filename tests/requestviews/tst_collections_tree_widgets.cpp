#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "plugins/BaseAppDefinition.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"
#include "support/CountingAppState.h"
#include "support/ScriptedCommandManager.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The collections tree drawn in a window with a route stack.
class tst_CollectionsTreeWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void treeShowsAndATileClickSelects();
    void headerClickOpensAFolderAndKeepsTheRowWidgets();
    void blankFolderNameKeepsThePromptOpen();
    void sidebarButtonsKeepTheirHeight();

private:
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;

    void settle()
    {
        QTRY_VERIFY(!renderer->renderPending());
        QApplication::processEvents();
    }
    template <typename T> T *find(const QString &name) const
    {
        return navigator->findChild<T *>(name);
    }
};

void tst_CollectionsTreeWidgets::init()
{
    setLastGlobalInputAt(0);
    appState = std::make_unique<CountingAppState>();
    appState->createCollectionWithName("Work");
    ApiCollectionPtr collection = appState->collections.front();
    collection->requests.push_back(std::make_shared<ApiRequest>(
        "r-second", "Second", "POST", "https://example.test/b", HeaderMap(), std::string()));
    appState->addFolder(collection->id, "Folder");
    collection->folders.front()->requests.push_back(std::make_shared<ApiRequest>(
        "r-inner", "Inner", "GET", "https://example.test/i", HeaderMap(), std::string()));
    appState->pluginData["collectionExpansionState"] = Json{{collection->id, true}};
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    navigator = std::make_unique<Navigator>();
    const Json layout{{"type", "column"},
                      {"id", "root"},
                      {"children", {{{"type", "requestList"}, {"id", "requestList"}}}}};
    renderer = new RuntimeRenderer(layout, *appState, *manager, nullptr, windowRendererComposer());
    renderer->state().elementStates().setOpenState("collectionsAccordion", true);
    navigator->setHome(renderer);
    navigator->resize(500, 700);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
    settle();
}

void tst_CollectionsTreeWidgets::cleanup()
{
    navigator.reset();
    QTest::qWait(1);
    renderer = nullptr;
    manager.reset();
    appState.reset();
}

void tst_CollectionsTreeWidgets::treeShowsAndATileClickSelects()
{
    QWidget *row = renderer->host().widgetForTarget("request.r-second");
    QVERIFY(row);
    QTRY_VERIFY(row->isVisible());
    // The closed folder has no row for its request.
    QVERIFY(!renderer->host().widgetForTarget("request.r-inner"));
    QStringList texts;
    for (QLabel *label : row->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.contains(u"Second"_s), qPrintable(texts.join(u'|')));
    QVERIFY(texts.contains(u"POST https://example.test/b"_s));
    QVERIFY(appState->activeRequest->id != "r-second");

    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    QTRY_COMPARE(appState->activeRequest->id, std::string("r-second"));
    settle();
    // The same row, now highlighted.
    QCOMPARE(renderer->host().widgetForTarget("request.r-second"), row);
    QVERIFY(row->palette().color(QPalette::Window).alpha() > 0);
}

void tst_CollectionsTreeWidgets::headerClickOpensAFolderAndKeepsTheRowWidgets()
{
    QWidget *second = renderer->host().widgetForTarget("request.r-second");
    const std::string folderId = appState->collections.front()->folders.front()->id;
    QWidget *header = find<QWidget>(QString::fromStdString("folderTile:" + folderId));
    QVERIFY(header);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(30, header->height() / 2));
    QTRY_VERIFY(renderer->host().widgetForTarget("request.r-inner"));
    settle();
    QVERIFY(appState->pluginData["folderExpansionState"] == (Json{{folderId, true}}));
    // The other rows are the same widgets as before.
    QCOMPARE(renderer->host().widgetForTarget("request.r-second"), second);
}

void tst_CollectionsTreeWidgets::blankFolderNameKeepsThePromptOpen()
{
    const std::string collectionId = appState->collections.front()->id;
    QWidget *newFolder = find<QWidget>(QString::fromStdString("newFolder:" + collectionId));
    QVERIFY(newFolder);
    QTest::mouseClick(newFolder, Qt::LeftButton, {}, QPoint(20, newFolder->height() / 2));
    QTRY_VERIFY(navigator->topRoute());
    QLineEdit *field = find<QLineEdit>(u"folderNameField"_s);
    QVERIFY(field);
    field->setText(u"   "_s);
    find<QPushButton>(u"folderNameCreate"_s)->click();
    QApplication::processEvents();
    QVERIFY(navigator->topRoute());
    field->setText(u" Docs "_s);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(appState->collections.front()->folders.size(), std::size_t(2));
    QCOMPARE(appState->collections.front()->folders.back()->name, std::string("Docs"));
}

QTEST_MAIN(tst_CollectionsTreeWidgets)
#include "tst_collections_tree_widgets.moc"

// The base sidebar: "New Request" above the tree and the tree's own "New Collection" keep the
// height of a standard button, their captions not cut.
void tst_CollectionsTreeWidgets::sidebarButtonsKeepTheirHeight()
{
    const Json definition = baseAppDefinition();
    Json sidebar;
    for (const Json &region : definition.at("layout").at("children"))
        if (region.at("id") == "leftSidebar")
            sidebar = region;
    QVERIFY(sidebar.is_object());
    renderer->setLayoutNode(sidebar);
    settle();
    for (const char *target : {"newRequestButton", "newCollectionButton"}) {
        QWidget *host = renderer->host().widgetForTarget(target);
        QVERIFY2(host, target);
        auto *button = host->findChild<QPushButton *>();
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        QVERIFY2(button->height() >= button->sizeHint().height(), target);
        // Room for the caption's line and some above and below it.
        QVERIFY2(button->height() >= button->fontMetrics().height() + 12,
                 qPrintable(QString::number(button->height())));
    }
}

#include "app/widgets/PluginDrivenApp.h"
#include "plugins/PluginManager.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"
#include "shell/widgets/RuntimeShell.h"
#include "shell/widgets/TargetVisibilityDialog.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_TargetVisibilityWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensWithTheEntriesAndAFocusedFilter();
    void filterNarrowsTheRows();
    void toggleHidesTheTargetInTheWindow();
    void storedAliasesShowAsHiddenAndAreStoredCanonical();
    void showAllAndClose();

private:
    void click(QWidget *control)
    {
        const QPoint at = control->mapTo(app.get(), control->rect().center());
        QTest::mouseClick(app->windowHandle(), Qt::LeftButton, {}, at);
    }
    TargetVisibilityDialog *openDialog()
    {
        click(app->findChild<QToolButton *>(u"targetVisibilityButton"_s));
        auto *dialog = app->findChild<TargetVisibilityDialog *>();
        return dialog;
    }
    QWidget *row(TargetVisibilityDialog *dialog, const QString &id)
    {
        for (QWidget *candidate : dialog->findChildren<QWidget *>(u"targetVisibilityRow"_s)) {
            if (candidate->property("targetId").toString() == id && !candidate->isHidden())
                return candidate;
        }
        return nullptr;
    }
    static bool shownInWindow(RuntimeRenderer *renderer, const char *targetId)
    {
        QWidget *widget = renderer->host().widgetForTarget(targetId);
        return widget && widget->isVisible();
    }
    QStringList hiddenStored() const
    {
        QStringList ids;
        if (const Json *hidden = findMember(state->pluginData, "runtimeHiddenTargets"))
            for (const Json &id : *hidden)
                ids << QString::fromStdString(id.get<std::string>());
        return ids;
    }

    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<PluginDrivenApp> app;
};

void tst_TargetVisibilityWidgets::init()
{
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<PluginManager>(*state);
    app = std::make_unique<PluginDrivenApp>(*state, *manager);
    app->resize(1200, 800);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QTest::qWait(20);
    state->events.clear();
}

void tst_TargetVisibilityWidgets::cleanup()
{
    app.reset();
    manager.reset();
    state.reset();
}

void tst_TargetVisibilityWidgets::opensWithTheEntriesAndAFocusedFilter()
{
    auto *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(Navigator::of(app.get())->dialogCount(), 1);
    QCOMPARE(dialog->findChild<QLabel *>(u"targetVisibilityTitle"_s)->text(), u"Show / Hide UI"_s);
    QCOMPARE(dialog->filterField()->placeholderText(), u"Filter ids or classes"_s);
    QTRY_VERIFY(dialog->filterField()->hasFocus());
    // The base definition's regions lead, in the fixed order.
    const QStringList ids = dialog->shownIds();
    QVERIFY(ids.size() > 5);
    QCOMPARE(ids.mid(0, 5), (QStringList{"leftSidebar", "mainPanel", "rightPanel", "requestList",
                                         "pluginList"}));
    if (const QByteArray png = qgetenv("OSTREVAN_GRAB"); !png.isEmpty())
        app->grab().save(QString::fromLocal8Bit(png));
}

void tst_TargetVisibilityWidgets::filterNarrowsTheRows()
{
    auto *dialog = openDialog();
    QVERIFY(dialog);
    QTest::keyClicks(dialog->filterField(), u"SIDEBAR"_s);
    QVERIFY(!dialog->shownIds().isEmpty());
    for (const QString &id : dialog->shownIds())
        QVERIFY2(id.contains(u"sidebar"_s, Qt::CaseInsensitive), qPrintable(id));
    QVERIFY(!dialog->findChild<QLabel *>(u"targetVisibilityNone"_s));

    dialog->filterField()->setText(u"no such target"_s);
    QVERIFY(dialog->shownIds().isEmpty());
    QCOMPARE(dialog->findChild<QLabel *>(u"targetVisibilityNone"_s)->text(), u"No matching ids"_s);
}

void tst_TargetVisibilityWidgets::toggleHidesTheTargetInTheWindow()
{
    RuntimeRenderer *renderer = app->shell()->renderer();
    QTRY_VERIFY(shownInWindow(renderer, "rightPanel"));
    auto *dialog = openDialog();
    QVERIFY(dialog);
    QSignalSpy rebuilds(manager.get(), &PluginManager::appDefinitionChanged);
    state->events.clear();

    click(row(dialog, u"rightPanel"_s));

    QTRY_COMPARE(rebuilds.count(), 1);
    QCOMPARE(hiddenStored(), QStringList{"rightPanel"});
    QCOMPARE(state->events, (QStringList{"notify", "save", "save done"}));
    QTRY_VERIFY(row(dialog, u"rightPanel"_s) &&
                row(dialog, u"rightPanel"_s)->property("targetHidden").toBool());
    QTRY_VERIFY(!shownInWindow(renderer, "rightPanel"));
    QTest::qWait(50);
    QCOMPARE(rebuilds.count(), 1);

    // A second tap shows it again.
    click(row(dialog, u"rightPanel"_s));
    QTRY_COMPARE(rebuilds.count(), 2);
    QCOMPARE(hiddenStored(), QStringList{});
    QTRY_VERIFY(shownInWindow(renderer, "rightPanel"));
}

void tst_TargetVisibilityWidgets::storedAliasesShowAsHiddenAndAreStoredCanonical()
{
    state->pluginData["runtimeHiddenTargets"] = Json::array({"SEND", "Main Panel"});
    state->pluginData["uiTargetRegistry"] = json(R"({"sendButton":{"id":"sendButton"}})");
    auto *dialog = openDialog();
    QVERIFY(dialog);
    QVERIFY(row(dialog, u"sendButton"_s)->property("targetHidden").toBool());
    QVERIFY(row(dialog, u"mainPanel"_s)->property("targetHidden").toBool());
    QVERIFY(!row(dialog, u"leftSidebar"_s)->property("targetHidden").toBool());

    click(row(dialog, u"sendButton"_s));
    QTRY_COMPARE(hiddenStored(), QStringList{"mainPanel"});
}

void tst_TargetVisibilityWidgets::showAllAndClose()
{
    state->pluginData["runtimeHiddenTargets"] = Json::array({"leftSidebar", "rightPanel"});
    auto *dialog = openDialog();
    QVERIFY(dialog);
    QSignalSpy rebuilds(manager.get(), &PluginManager::appDefinitionChanged);
    click(dialog->findChild<QPushButton *>(u"targetVisibilityShowAll"_s));
    QTRY_COMPARE(rebuilds.count(), 1);
    QCOMPARE(hiddenStored(), QStringList{});
    QTRY_VERIFY(!row(dialog, u"leftSidebar"_s)->property("targetHidden").toBool());

    click(dialog->findChild<QPushButton *>(u"targetVisibilityClose"_s));
    QTRY_COMPARE(Navigator::of(app.get())->dialogCount(), 0);
}

QTEST_MAIN(tst_TargetVisibilityWidgets)
#include "tst_target_visibility_widgets.moc"

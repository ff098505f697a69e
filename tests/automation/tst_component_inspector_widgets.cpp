/*
 * Drives the component inspector through real widgets: a small layout is drawn inside a navigator,
 * a context menu event opens the popup, and its last action brings up the dialog. The tests then
 * edit a property or the raw JSON there and check the result in the app state, in the redrawn
 * control and in the snackbar. init() builds the whole fixture anew and cleanup() takes it down,
 * so an edit made by one test does not reach the next. Dialogs are looked up below the navigator,
 * popups below the renderer.
 */
#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "automation/widgets/ComponentInspectDialog.h"
#include "common/GlobalInput.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/FakeClipboard.h"
#include "support/JsonText.h"
#include "uikit/widgets/Navigator.h"
#include "uikit/widgets/Snackbar.h"
#include "workspace/AppState.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// Json values compared as their compact text, which a failure shows.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonText(actual), jsonText(expected))

// The inspector in a shown window: the context menus of drawn controls, the dialog, and an
// Update that the control shows at once.
class tst_ComponentInspectorWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void textFieldsKeepTheirOwnItemsBesideInspect();
    void inspectOpensTheDialogAndUpdateShowsAtOnce();
    void rawSaveAndCopyAllFromTheDialog();

private:
    // The manager and the renderer are built on a reference to this state, so it has to outlive
    // both.
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<Navigator> navigator;
    std::unique_ptr<FakeClipboard> board;
    // Handed to the navigator by setHome() and not deleted here; cleanup() nulls it once the
    // navigator is gone.
    RuntimeRenderer *renderer = nullptr;

    QMenu *rightClick(QWidget *widget);
    ComponentInspectDialog *inspect(const char *targetId);
    // The target's widget may be the label itself or a wrapper around one. A missing widget gives
    // an empty string, so a polling QTRY_COMPARE can go on until the label is there.
    QString noteText()
    {
        QWidget *widget = renderer->host().widgetForTarget("note");
        auto *label = qobject_cast<QLabel *>(widget);
        if (!label && widget)
            label = widget->findChild<QLabel *>();
        return label ? label->text() : QString();
    }
    // Looked up anew on each call, because a redraw may replace the widget and leave a kept
    // pointer dangling. Null when the target has no widget.
    QPushButton *sendButton()
    {
        QWidget *widget = renderer->host().widgetForTarget("sendButton");
        return widget ? widget->findChild<QPushButton *>() : nullptr;
    }
};

void tst_ComponentInspectorWidgets::init()
{
    // The input time and the shared binds live outside the fixture, so they are reset by hand
    // before a test builds on them.
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    // Passed to no object here, yet the copy test finds the dialog's text in its content, so it
    // must exist before anything is copied.
    board = std::make_unique<FakeClipboard>();
    appState = std::make_unique<AppState>();
    // Has to come first: the next line dereferences activeRequest. The URL set there is what the
    // bound input shows.
    appState->createRequest();
    appState->activeRequest->url = "https://example.test/start";
    manager = std::make_unique<PluginManager>(*appState);
    navigator = std::make_unique<Navigator>();
    renderer =
        new RuntimeRenderer(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    navigator->setHome(renderer);
    navigator->resize(900, 700);
    navigator->show();
    QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
    // The input sits inside a row with its own id, so a test can tell whether the field or the row
    // around it was inspected. The button has a targetId but no bind, and the note has a fixed
    // value.
    renderer->setLayoutNode(json(R"({"type":"column","id":"root","children":[
        {"type":"row","id":"requestRow","children":[
            {"type":"input","id":"urlInput","label":"URL","bind":"activeRequest.url"},
            {"type":"button","targetId":"sendButton","label":"Send"}]},
        {"type":"text","id":"note","value":"hello"}]})"));
    // Draws before init() returns, since the tests look up widgets by target straight away.
    renderer->renderNow();
}

void tst_ComponentInspectorWidgets::cleanup()
{
    // Menus are closed while the renderer they hang from still exists.
    for (QMenu *menu : renderer->findChildren<QMenu *>())
        menu->close();
    // Users go before what they use: the navigator with the renderer, then the manager, then the
    // state both refer to.
    navigator.reset();
    renderer = nullptr;
    manager.reset();
    appState.reset();
    board.reset();
    sharedControllerBinds().clear();
}

// Returns the inspect popup that a right click on the widget opens, or null if none appears. Older
// popups are deleted first, so findChild() cannot return one from an earlier click; menu pointers
// kept from before are invalid afterwards.
QMenu *tst_ComponentInspectorWidgets::rightClick(QWidget *widget)
{
    for (QMenu *open : renderer->findChildren<QMenu *>(u"runtimeInspectPopup"_s))
        delete open;
    // The local and global positions name the same spot. sendEvent() delivers at once, and an
    // ignored context menu event goes on to the parent widgets.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &event);
    return renderer->findChild<QMenu *>(u"runtimeInspectPopup"_s);
}

// Opens the dialog for a target through its context menu. Returns null if the widget, the menu or
// the dialog is missing, so callers verify the result before using it.
ComponentInspectDialog *tst_ComponentInspectorWidgets::inspect(const char *targetId)
{
    QWidget *target = renderer->host().widgetForTarget(targetId);
    if (!target)
        return nullptr;
    QMenu *menu = rightClick(target);
    if (!menu || menu->actions().isEmpty())
        return nullptr;
    // Inspect comes last, after any items a text field adds itself.
    menu->actions().last()->trigger();
    menu->close();
    // Lets work queued by the action run before the dialog is looked up.
    QCoreApplication::processEvents();
    return navigator->findChild<ComponentInspectDialog *>();
}

void tst_ComponentInspectorWidgets::textFieldsKeepTheirOwnItemsBesideInspect()
{
    QWidget *url = renderer->host().widgetForTarget("urlInput");
    QVERIFY(url);
    auto *line = url->findChild<QLineEdit *>();
    if (!line)
        line = qobject_cast<QLineEdit *>(url);
    QVERIFY(line);
    QMenu *menu = rightClick(line);
    QVERIFY(menu);
    QStringList items;
    // Mnemonics and shortcuts are stripped, so "&Copy\tCtrl+C" is compared as "Copy".
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            items << action->text().remove(u'&').section(u'\t', 0, 0);
    }
    QVERIFY2(items.contains(u"Copy"_s) && items.contains(u"Paste"_s), qPrintable(items.join(u",")));
    QCOMPARE(items.last(), u"Inspect"_s);
    // The field's own target is inspected, not the row around it.
    menu->actions().last()->trigger();
    menu->close();
    ComponentInspectDialog *dialog = nullptr;
    // The assignment is repeated on every poll, so dialog holds the found widget once the check
    // passes.
    QTRY_VERIFY((dialog = navigator->findChild<ComponentInspectDialog *>()));
    QCOMPARE(dialog->findChild<QLabel *>(u"inspectRow_Target"_s)->text(), u"urlInput"_s);
    navigator->pop();
    // The closed dialog may linger for a moment; waiting keeps later lookups from finding it.
    QTRY_VERIFY(!navigator->findChild<ComponentInspectDialog *>());

    // Over a button (no text field), the menu has the one item.
    QVERIFY(sendButton());
    menu = rightClick(sendButton());
    QVERIFY(menu);
    // The size counts separators too, so none may stand beside the one item.
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().at(0)->text(), u"Inspect"_s);
}

void tst_ComponentInspectorWidgets::inspectOpensTheDialogAndUpdateShowsAtOnce()
{
    // The URL field: an input with a label edits its label by default; its value is the bound
    // URL, and an Update of "value" writes the bind, which the field shows.
    ComponentInspectDialog *dialog = inspect("urlInput");
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), u"Component Inspect"_s);
    QCOMPARE(dialog->findChild<QLabel *>(u"inspectRow_Bind"_s)->text(), u"activeRequest.url"_s);
    QCOMPARE(dialog->propertyField()->text(), u"label"_s);
    // The layout node has no "value" of its own; the raw text carries the one read through the
    // bind.
    QCOMPARE_JSON(Json::parse(dialog->rawField()->toPlainText().toStdString()).at("value"),
                  Json("https://example.test/start"));
    dialog->propertyField()->setText(u"value"_s);
    dialog->valueField()->setText(u"https://example.test/next"_s);
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    QTRY_COMPARE(QString::fromStdString(appState->activeRequest->url),
                 u"https://example.test/next"_s);
    QTRY_COMPARE(renderer->host().widgetForTarget("urlInput")->findChild<QLineEdit *>()->text(),
                 u"https://example.test/next"_s);
    navigator->pop();
    QTRY_VERIFY(!navigator->findChild<ComponentInspectDialog *>());

    dialog = inspect("sendButton");
    QVERIFY(dialog);
    // Without a bind the row shows "-", and the edit goes out under a name made from the target
    // and the property. The layout wrote the caption as "label", but the dialog offers it as
    // "text".
    QCOMPARE(dialog->findChild<QLabel *>(u"inspectRow_Bus var"_s)->text(), u"ui.sendButton.text"_s);
    QCOMPARE(dialog->findChild<QLabel *>(u"inspectRow_Bind"_s)->text(), u"-"_s);
    QCOMPARE(dialog->propertyField()->text(), u"text"_s);
    QCOMPARE(dialog->valueField()->text(), u"Send"_s);
    dialog->valueField()->setText(u"Go"_s);
    // The spy must be connected before the key press, or the signal could be missed. Return in the
    // value field acts like the Update button.
    QSignalSpy finished(dialog, &ComponentInspectDialog::editFinished);
    QTest::keyClick(dialog->valueField(), Qt::Key_Return);
    QTRY_COMPARE(finished.count(), 1);
    QTRY_COMPARE(sendButton()->text(), u"Go"_s);
    QVERIFY(Snackbar::showing(renderer));
    QCOMPARE(Snackbar::showing(renderer)->text(),
             u"Updated text and published ui.sendButton.text"_s);
    QCOMPARE_JSON(Json::parse(dialog->rawField()->toPlainText().toStdString()).at("text"),
                  Json("Go"));
    // The rows keep what they showed at opening.
    QCOMPARE(dialog->findChild<QLabel *>(u"inspectRow_Value"_s)->text(), u"Send"_s);
}

void tst_ComponentInspectorWidgets::rawSaveAndCopyAllFromTheDialog()
{
    ComponentInspectDialog *dialog = inspect("note");
    QVERIFY(dialog);
    QTest::mouseClick(navigator->findChild<QPushButton *>(u"inspectCopyAll"_s), Qt::LeftButton);
    // Compared with the dialog's own sheet, so this checks that the text arrives, not how it is
    // worded.
    QCOMPARE(QString::fromStdString(board->content),
             QString::fromStdString(dialog->sheet().copyAllText));
    QCOMPARE(Snackbar::showing(renderer)->text(), u"Copied inspect info"_s);

    Json raw = Json::parse(dialog->rawField()->toPlainText().toStdString());
    raw["value"] = "bye";
    dialog->rawField()->setPlainText(QString::fromStdString(dumpJson(raw, 2)));
    QSignalSpy finished(dialog, &ComponentInspectDialog::editFinished);
    QTest::mouseClick(dialog->saveRawButton(), Qt::LeftButton);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(Snackbar::showing(renderer)->text(), u"Saved raw node (3 changes)"_s);
    QTRY_COMPARE(noteText(), u"bye"_s);

    QTest::mouseClick(navigator->findChild<QPushButton *>(u"inspectClose"_s), Qt::LeftButton);
    // The count drops at once on closing, while the widget itself may go later and is therefore
    // polled for.
    QCOMPARE(navigator->dialogCount(), 0);
    QTRY_VERIFY(!navigator->findChild<ComponentInspectDialog *>());
}

// The moc output is included below because the Q_OBJECT class is declared in a source file, not a
// header.
QTEST_MAIN(tst_ComponentInspectorWidgets)
#include "tst_component_inspector_widgets.moc"

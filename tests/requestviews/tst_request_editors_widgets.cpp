/*
 * Drives the body and headers editors through simulated mouse and key events in a shown window,
 * then compares the request they edit with expected text. Each data row starts from a fresh state,
 * request and renderer, shared by the tests as members. Editor widgets are looked up by target id,
 * dialog widgets by object name in the topmost route. Drawing and dialog work may finish later, so
 * a test waits for a condition before it reads a result.
 */
#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "theme/ThemeScope.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "requestviews/widgets/RequestEditorDialogWidgets.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The body and headers editors drawn in a window with a route stack.
class tst_RequestEditorsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    // Qt Test pairs a slot with its _data slot by name, and runs it once per row with init()
    // before and cleanup() after.
    void typingInAValueCellKeepsFocus_data();
    void typingInAValueCellKeepsFocus();
    void addDialogsOfTheCards_data();
    void addDialogsOfTheCards();
    void bodyJsonDialog_data();
    void bodyJsonDialog();
    void textButtonsShowTheirCaption_data();
    void textButtonsShowTheirCaption();
    void coreAddHeaderDialog_data();
    void coreAddHeaderDialog();

private:
    // The manager is built on this state, and the renderer on both, so the state has to be
    // destroyed last.
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    // Handed to the navigator by setHome() and not deleted by this class; valid only between
    // init() and cleanup().
    RuntimeRenderer *renderer = nullptr;
    std::vector<std::string> messages;

    ApiRequestPtr request() const { return appState->activeRequest; }
    // Spins the event loop until no draw is pending, then delivers events still queued. A timeout
    // returns from settle() alone: the row is marked failed, but the calling test runs on.
    void settle()
    {
        QTRY_VERIFY(!renderer->renderPending());
        QApplication::processEvents();
    }
    QWidget *target(const char *id) const { return renderer->host().widgetForTarget(id); }
    // Null while no route is on the stack, which lets tests use QTRY_VERIFY(dialog()) to wait for
    // a dialog to open.
    QWidget *dialog() const
    {
        DialogRoute *route = navigator->topRoute();
        return route ? route->content() : nullptr;
    }
    // Searches all descendants of the topmost dialog; null if no dialog is open or no child has
    // both this type and this name.
    template <typename T> T *inDialog(const QString &name) const
    {
        QWidget *top = dialog();
        return top ? top->findChild<T *>(name) : nullptr;
    }
    // Needs an open dialog, so callers wait for dialog() first.
    QStringList dialogLabels() const
    {
        QStringList texts;
        for (QLabel *label : dialog()->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }
};

void tst_RequestEditorsWidgets::init()
{
    // This value lives outside the objects rebuilt below, so it is set by hand to give every row
    // the same start.
    setLastGlobalInputAt(0);
    appState = std::make_unique<AppState>();
    appState->createRequest();
    // Compact on purpose of comparison: an edit writes the body back indented, so an untouched
    // body can be told from a rewritten one.
    request()->body = R"({"a":"x"})";
    request()->headers = HeaderMap{{"A", "x"}};
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    navigator = std::make_unique<Navigator>();
    const Json layout{{"type", "column"},
                      {"id", "root"},
                      {"children", {{{"type", "bodyEditor"}}, {{"type", "headersEditor"}}}}};
    renderer = new RuntimeRenderer(layout, *appState, *manager, nullptr, windowRendererComposer());
    navigator->setHome(renderer);
    messages.clear();
    // Collects messages in order and drops their duration, so a test can check both that one was
    // shown and that none was.
    compositionOf(*renderer).actions.ports.showTransientMessage =
        [this](std::string text, std::chrono::milliseconds) { messages.push_back(text); };
    navigator->resize(900, 800);
    navigator->show();
    navigator->activateWindow();
    // A widget has keyboard focus only in an active window, so the focus checks depend on this. If
    // it fails, Qt Test skips the test function for that row.
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
    settle();
}

void tst_RequestEditorsWidgets::cleanup()
{
    // Widgets go first, while the manager and state they refer to still exist.
    navigator.reset();
    // qWait() also runs deferred deletions, so objects released with deleteLater() are gone before
    // the manager and state are.
    QTest::qWait(1);
    renderer = nullptr;
    manager.reset();
    appState.reset();
}

void tst_RequestEditorsWidgets::typingInAValueCellKeepsFocus_data()
{
    QTest::addColumn<QString>("cellId");
    QTest::newRow("body") << u"kvTable.Field_a.value"_s;
    QTest::newRow("headers") << u"kvTable.Header_A.value"_s;
}

void tst_RequestEditorsWidgets::typingInAValueCellKeepsFocus()
{
    QFETCH(QString, cellId);
    const QByteArray id = cellId.toUtf8();
    auto *cell = qobject_cast<QLineEdit *>(target(id.constData()));
    QVERIFY(cell);
    QCOMPARE(cell->text(), u"x"_s);
    cell->setFocus();
    QTRY_VERIFY(cell->hasFocus());
    // Puts the cursor after the "x", so the keys append: "x", then "xy", then "xyz".
    cell->setCursorPosition(1);
    const int renders = renderer->renderCount();
    QString typed = u"x"_s;
    for (const QString &key : {u"y"_s, u"z"_s}) {
        QTest::keyClicks(cell, key);
        typed += key;
        settle();
        // Each keystroke writes through and draws again, into the same focused widget.
        QCOMPARE(target(id.constData()), cell);
        // Reached only if the lookup above still gave the same pointer, so a replaced widget is
        // never read here.
        QVERIFY(cell->hasFocus());
        QCOMPARE(cell->text(), typed);
        QCOMPARE(cell->cursorPosition(), int(typed.size()));
    }
    // At least one draw per key; more are allowed. Without this check the focus test could pass
    // with no redraw at all.
    QVERIFY(renderer->renderCount() >= renders + 2);
    // The cell id tells the rows apart: "Field" is in the body's id only.
    if (cellId.contains(u"Field"_s)) {
        QCOMPARE(QString::fromStdString(request()->body), u"{\n  \"a\": \"xyz\"\n}"_s);
    } else {
        QCOMPARE(QString::fromStdString(*request()->headers.find("A")), u"xyz"_s);
    }
}

void tst_RequestEditorsWidgets::addDialogsOfTheCards_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("headers");
    // Adding a body field also adds a Content-Type header, so the headers change in this row too.
    QTest::newRow("body field") << u"bodyEditor.addButton"_s << u"Add Body Field"_s
                                << u"{\n  \"a\": \"x\",\n  \"k\": \"v\"\n}"_s
                                << uR"({"A":"x","Content-Type":"application/json"})"_s;
    QTest::newRow("header") << u"headersEditor.addButton"_s << u"Add Header"_s << uR"({"a":"x"})"_s
                            << uR"({"A":"x","k":"v"})"_s;
}

void tst_RequestEditorsWidgets::addDialogsOfTheCards()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, headers);
    const QByteArray id = button.toUtf8();
    auto *press = qobject_cast<QAbstractButton *>(target(id.constData()));
    QVERIFY(press);
    // Cancel first: nothing changes.
    QTest::mouseClick(press, Qt::LeftButton);
    QTRY_VERIFY(dialog());
    QCOMPARE(qobject_cast<DialogFrame *>(dialog())->titleLabel()->text(), title);
    QVERIFY(dialogLabels().contains(u"Key"_s) && dialogLabels().contains(u"Value"_s));
    QTest::mouseClick(inDialog<QPushButton>(u"keyValueDialogCancel"_s), Qt::LeftButton);
    // The dialog may leave the stack after the click has returned, hence the wait.
    QTRY_COMPARE(navigator->dialogCount(), 0);
    QCOMPARE(QString::fromStdString(request()->body), uR"({"a":"x"})"_s);

    QTest::mouseClick(press, Qt::LeftButton);
    QTRY_VERIFY(dialog());
    QTest::keyClicks(inDialog<QLineEdit>(u"keyValueDialogKey"_s), u"k"_s);
    QTest::keyClicks(inDialog<QLineEdit>(u"keyValueDialogValue"_s), u"v"_s);
    QTest::mouseClick(inDialog<QPushButton>(u"keyValueDialogAdd"_s), Qt::LeftButton);
    // Both rows change the headers, so this wait really covers the add. The body and dialog count
    // are then compared once, without waiting.
    QTRY_COMPARE(jsonText(headersToJson(request()->headers)), headers);
    QCOMPARE(QString::fromStdString(request()->body), body);
    QCOMPARE(navigator->dialogCount(), 0);
    settle();
    // The new cell exists only after a redraw, so settle() comes first. The target prefix picks
    // the table: "bodyEditor.addButton" leads to Field_k, the other button to Header_k.
    QVERIFY(
        target(button.startsWith(u"body"_s) ? "kvTable.Field_k.value" : "kvTable.Header_k.value"));
}

void tst_RequestEditorsWidgets::bodyJsonDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("message");
    // A null message marks the row that must succeed, and also selects what the test waits for.
    QTest::newRow("object") << uR"({"b": 2})"_s << u"{\n  \"b\": 2\n}"_s << QString();
    QTest::newRow("array") << u"[1]"_s << uR"({"a":"x"})"_s
                           << u"Invalid body JSON: Exception: Body JSON must be an object"_s;
}

void tst_RequestEditorsWidgets::bodyJsonDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, body);
    QFETCH(QString, message);
    QTest::mouseClick(qobject_cast<QAbstractButton *>(target("bodyEditor.jsonButton")),
                      Qt::LeftButton);
    QTRY_VERIFY(dialog());
    auto *text = inDialog<QPlainTextEdit>(u"jsonTextDialogText"_s);
    QVERIFY(text);
    // The dialog opens with the body exactly as stored, not indented.
    QCOMPARE(text->toPlainText(), uR"({"a":"x"})"_s);
    QCOMPARE(text->placeholderText(), uR"({ "title": "Hello" })"_s);
    QVERIFY(dialogLabels().contains(u"Body JSON"_s));
    // Typing replaces the selection; without it the keys would be inserted into the old text.
    text->selectAll();
    QTest::keyClicks(text, typed);
    QTest::mouseClick(inDialog<QPushButton>(u"jsonTextDialogApply"_s), Qt::LeftButton);
    // Apply closes the dialog in both rows, even when the text is rejected.
    QTRY_COMPARE(navigator->dialogCount(), 0);
    // A rejected array leaves the body as it was, so waiting on the body would pass at once and
    // prove nothing; that row waits for the message instead.
    if (message.isNull())
        QTRY_COMPARE(QString::fromStdString(request()->body), body);
    else
        QTRY_COMPARE(messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(request()->body), body);
    // With no message the left side is an empty string, so the successful row also checks that
    // nothing was reported.
    QCOMPARE(messages.empty() ? QString() : QString::fromStdString(messages.front()), message);
}

void tst_RequestEditorsWidgets::textButtonsShowTheirCaption_data()
{
    QTest::addColumn<QByteArray>("targetId");
    QTest::addColumn<QString>("overridden"); // null: the button's own text
    QTest::addColumn<QString>("caption");
    QTest::newRow("headers JSON") << "headersEditor.jsonButton"_ba << QString() << u"JSON"_s;
    QTest::newRow("add header") << "headersEditor.addButton"_ba << QString() << u"Add Header"_s;
    QTest::newRow("body JSON") << "bodyEditor.jsonButton"_ba << QString() << u"JSON"_s;
    QTest::newRow("add body") << "bodyEditor.addButton"_ba << QString() << u"Add Body"_s;
    // Same button as the "body JSON" row, but the override replaces "JSON" with "Raw"; the colour
    // must stay the same.
    QTest::newRow("text set by an override") << "bodyEditor.jsonButton"_ba << u"Raw"_s << u"Raw"_s;
}

// Text buttons carry no fill: their captions are drawn in the primary colour, not in the white
// that the window's palette gives the captions of filled buttons.
void tst_RequestEditorsWidgets::textButtonsShowTheirCaption()
{
    QFETCH(QByteArray, targetId);
    QFETCH(QString, overridden);
    QFETCH(QString, caption);
    // The override only reaches the button through a redraw, so a refresh is scheduled and awaited
    // before the lookup.
    if (!overridden.isNull()) {
        renderer->state().setRuntimeNodeOverrides(targetId.toStdString(),
                                                  Json{{"text", overridden.toStdString()}});
        renderer->state().scheduleLocalRefresh();
        settle();
    }
    QWidget *widget = target(targetId.constData());
    QVERIFY(widget);
    // The target may be the button itself or a widget that contains it; both are accepted.
    auto *button = qobject_cast<QToolButton *>(widget);
    if (!button)
        button = widget->findChild<QToolButton *>();
    QVERIFY(button);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->palette().color(QPalette::ButtonText),
             QColor::fromRgba(ThemeScope::of().primary.argb));
}

void tst_RequestEditorsWidgets::coreAddHeaderDialog_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("add"); // else Cancel
    QTest::addColumn<QString>("headers");
    // The test types the value " v " in every row, so this one shows both name and value being
    // trimmed. In the next row the blank name alone stops the add.
    QTest::newRow("trimmed") << u" X-B "_s << true << uR"({"A":"x","X-B":"v"})"_s;
    QTest::newRow("blanks add nothing") << u"  "_s << true << uR"({"A":"x"})"_s;
    QTest::newRow("cancelled") << u"X-B"_s << false << uR"({"A":"x"})"_s;
}

void tst_RequestEditorsWidgets::coreAddHeaderDialog()
{
    QFETCH(QString, name);
    QFETCH(bool, add);
    QFETCH(QString, headers);
    bool done = false;
    // Takes its inputs as parameters, not captures: a coroutine copies parameters into its own
    // frame, while captures stay in the lambda object.
    auto run = [](RuntimeRenderer *drawn, bool *finished) -> QCoro::Task<> {
        auto trigger = compositionOf(*drawn).actions.triggering.triggerCoreUiTarget("core.headers.addButton");
        co_await trigger;
        *finished = true;
    };
    // Runs up to its first suspension and returns, leaving this test free to answer the dialog
    // that the coroutine is waiting on.
    auto triggering = run(renderer, &done);
    QTRY_VERIFY(dialog());
    QCOMPARE(qobject_cast<DialogFrame *>(dialog())->titleLabel()->text(), u"Add Header"_s);
    QVERIFY(dialogLabels().contains(u"Header name"_s));
    QVERIFY(dialogLabels().contains(u"Header value"_s));
    QTest::keyClicks(inDialog<QLineEdit>(u"keyValueDialogKey"_s), name);
    QTest::keyClicks(inDialog<QLineEdit>(u"keyValueDialogValue"_s), u" v "_s);
    QTest::mouseClick(
        inDialog<QPushButton>(add ? u"keyValueDialogAdd"_s : u"keyValueDialogCancel"_s),
        Qt::LeftButton);
    // Cancel must finish the coroutine as well. In the rows that add nothing the headers match
    // from the start, so only this wait makes the comparison below meaningful.
    QTRY_VERIFY(done);
    QCOMPARE(jsonText(headersToJson(request()->headers)), headers);
}

// The class is declared in a .cpp file, so its moc code is included here; without it the
// meta-object that lists the test slots would be undefined.
QTEST_MAIN(tst_RequestEditorsWidgets)
#include "tst_request_editors_widgets.moc"

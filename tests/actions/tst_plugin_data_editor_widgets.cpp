#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "actions/widgets/PluginDataEditorDialog.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/Navigator.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "workspace/AppState.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The plugin data editor in a window with a route stack, driven by its controls' object names.
class tst_PluginDataEditorWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void savesTheRowsAsTexts();
    void emptyEntryMergesIntoTheStoredOne();
    void editsAddsAndDeletes();
    void rawJsonApply();
    void cancelAfterApplyWritesNothing();
    void dismissWritesNothing_data();
    void dismissWritesNothing();
    void missingKeyFailsBeforeAnyDialog();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;
    std::vector<std::string> messages;
    std::optional<QCoro::Task<>> editing;
    bool finished = false;

    // Starts the editor of `action` through the node action runner; it stays open.
    void open(const QByteArray &action)
    {
        finished = false;
        // Captureless: the coroutine outlives this lambda object.
        auto run = [](RuntimeRenderer *drawn, bool *done, Json given) -> QCoro::Task<> {
            auto editor = drawn->state().actions().runAction(std::move(given));
            co_await editor;
            *done = true;
        };
        editing.emplace(run(renderer, &finished, json(action)));
    }
    QWidget *top() const
    {
        DialogRoute *route = navigator->topRoute();
        return route ? route->content() : nullptr;
    }
    PluginDataVariablesDialog *variables() const
    {
        return navigator->findChild<PluginDataVariablesDialog *>();
    }
    template<typename T = QWidget>
    T *named(const QString &name) const
    {
        QWidget *dialog = top();
        return dialog ? dialog->findChild<T *>(name) : nullptr;
    }
    void click(const QString &name)
    {
        auto *button = named<QAbstractButton>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void type(const QString &name, const QString &text)
    {
        auto *field = named<QLineEdit>(name);
        QVERIFY2(field, qPrintable(name));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    QStringList rowNames() const
    {
        QStringList names;
        for (QWidget *widget : variables()->findChildren<QWidget *>()) {
            if (widget->objectName().startsWith(u"env-row-"_s) && !widget->isHidden())
                names << widget->objectName();
        }
        names.sort();
        return names;
    }
    Json data(const char *key) const
    {
        const Json *value = findMember(appState->pluginData, key);
        return value ? *value : Json("<absent>");
    }
};

void tst_PluginDataEditorWidgets::init()
{
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    navigator = std::make_unique<Navigator>();
    renderer = new RuntimeRenderer(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    navigator->setHome(renderer);
    messages.clear();
    compositionOf(*renderer).actions.ports.showTransientMessage =
        [this](std::string text, std::chrono::milliseconds) { messages.push_back(text); };
    navigator->resize(1000, 800);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
}

void tst_PluginDataEditorWidgets::cleanup()
{
    navigator.reset();
    // The editors that were still open end now, before the workspace goes.
    QTest::qWait(1);
    editing.reset();
    renderer = nullptr;
    manager.reset();
    appState.reset();
    sharedControllerBinds().clear();
}

void tst_PluginDataEditorWidgets::savesTheRowsAsTexts()
{
    open(R"({"action":"editPluginData","key":"env","value":{"name":"Staging","variables":{"host":"a","port":8080}}})");
    QVERIFY(variables());
    QCOMPARE(navigator->dialogCount(), 1);
    QCOMPARE(variables()->titleLabel()->text(), u"Edit Staging"_s);
    QCOMPARE(rowNames(), (QStringList{u"env-row-0-host-a"_s, u"env-row-1-port-8080"_s}));
    QCOMPARE(named<QLineEdit>(u"env-key-1-port"_s)->text(), u"port"_s);
    QCOMPARE(named<QLineEdit>(u"env-value-1-8080"_s)->text(), u"8080"_s);
    QCOMPARE(named<QToolButton>(u"env-delete-0"_s)->toolTip(), u"Delete variable"_s);
    QVERIFY(!finished);

    click(u"pluginDataSave"_s);
    QTRY_VERIFY(finished);
    QCOMPARE(navigator->dialogCount(), 0);
    QCOMPARE(jsonText(data("env")),
             uR"({"name":"Staging","variables":{"host":"a","port":"8080"}})"_s);
}

void tst_PluginDataEditorWidgets::emptyEntryMergesIntoTheStoredOne()
{
    appState->setPluginData("env", json(R"({"name":"Old","other":1,"variables":{"a":"1"}})"));
    open(R"({"action":"editPluginData","key":"env"})");
    QCOMPARE(variables()->titleLabel()->text(), u"Edit Environment"_s);
    QCOMPARE(rowNames(), QStringList());
    click(u"pluginDataSave"_s);
    QTRY_VERIFY(finished);
    // Top-level fields stay; the variables are replaced whole.
    QCOMPARE(jsonText(data("env")), uR"({"name":"Old","other":1,"variables":{}})"_s);
}

void tst_PluginDataEditorWidgets::editsAddsAndDeletes()
{
    open(R"({"action":"editPluginData","key":"env","value":{"variables":{"x":"1","gone":"g"}}})");
    click(u"env-delete-1"_s);
    QCOMPARE(rowNames(), QStringList{u"env-row-0-x-1"_s});
    click(u"pluginDataAddVariable"_s);
    QCOMPARE(rowNames(), (QStringList{u"env-row-0-x-1"_s, u"env-row-1--"_s}));
    type(u"env-key-1-"_s, u" x "_s);
    type(u"env-value-1-"_s, u"2"_s);
    // Typing does not draw the rows again: the fields keep the names they were made with.
    QVERIFY(named<QLineEdit>(u"env-key-1-"_s));
    QCOMPARE(named<QLineEdit>(u"env-key-1-"_s)->text(), u" x "_s);
    click(u"pluginDataAddVariable"_s);
    type(u"env-key-2-"_s, u"   "_s);
    type(u"env-value-2-"_s, u"blank key"_s);
    // Row 1 was made afresh by the second add; row 2 keeps the name it was made with.
    QCOMPARE(rowNames(),
             (QStringList{u"env-row-0-x-1"_s, u"env-row-1- x -2"_s, u"env-row-2--"_s}));
    click(u"pluginDataSave"_s);
    QTRY_VERIFY(finished);
    QCOMPARE(jsonText(data("env")), uR"({"variables":{"x":"2"}})"_s);
}

void tst_PluginDataEditorWidgets::rawJsonApply()
{
    open(R"({"action":"editPluginData","key":"env","value":{"name":"S","variables":{"host":"a"}}})");
    click(u"pluginDataRawJson"_s);
    QCOMPARE(navigator->dialogCount(), 2);
    QCOMPARE(top()->objectName(), u"rawJsonDialog"_s);
    QCOMPARE(static_cast<DialogFrame *>(top())->titleLabel()->text(),
             u"Edit Raw Environment JSON"_s);
    auto *text = named<QPlainTextEdit>(u"rawJsonText"_s);
    QCOMPARE(text->toPlainText(),
             u"{\n  \"name\": \"S\",\n  \"variables\": {\n    \"host\": \"a\"\n  }\n}"_s);

    // A list is no entry: the message, and the rows stay.
    text->setPlainText(u"[1, 2]"_s);
    click(u"rawJsonApply"_s);
    QTRY_COMPARE(messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(messages.back()),
             u"Invalid JSON: Exception: JSON must be an object"_s);
    QCOMPARE(navigator->dialogCount(), 1);
    QCOMPARE(rowNames(), QStringList{u"env-row-0-host-a"_s});

    // The edited text is not kept: the view starts from the rows again.
    click(u"pluginDataRawJson"_s);
    text = named<QPlainTextEdit>(u"rawJsonText"_s);
    QVERIFY(text->toPlainText().contains(u"\"host\": \"a\""_s));
    text->setPlainText(u"{\"name\":\"Prod\",\"variables\":{\"a\":true}}"_s);
    click(u"rawJsonApply"_s);
    QTRY_COMPARE(variables()->titleLabel()->text(), u"Edit Prod"_s);
    QCOMPARE(rowNames(), QStringList{u"env-row-0-a-true"_s});
    QCOMPARE(messages.size(), std::size_t(1));

    // Without variables: no rows.
    click(u"pluginDataRawJson"_s);
    named<QPlainTextEdit>(u"rawJsonText"_s)->setPlainText(u"{\"name\":\"Bare\"}"_s);
    click(u"rawJsonApply"_s);
    QTRY_COMPARE(variables()->titleLabel()->text(), u"Edit Bare"_s);
    QCOMPARE(rowNames(), QStringList());

    click(u"pluginDataSave"_s);
    QTRY_VERIFY(finished);
    QCOMPARE(jsonText(data("env")), uR"({"name":"Bare","variables":{}})"_s);
}

void tst_PluginDataEditorWidgets::cancelAfterApplyWritesNothing()
{
    open(R"({"action":"editPluginData","key":"env","value":{"variables":{"a":"1"}}})");
    click(u"pluginDataRawJson"_s);
    named<QPlainTextEdit>(u"rawJsonText"_s)->setPlainText(u"{\"variables\":{\"b\":2}}"_s);
    click(u"rawJsonApply"_s);
    QTRY_COMPARE(rowNames(), QStringList{u"env-row-0-b-2"_s});
    // The raw view's own Cancel changes nothing either.
    click(u"pluginDataRawJson"_s);
    named<QPlainTextEdit>(u"rawJsonText"_s)->setPlainText(u"{}"_s);
    click(u"rawJsonCancel"_s);
    QCOMPARE(navigator->dialogCount(), 1);
    QCOMPARE(rowNames(), QStringList{u"env-row-0-b-2"_s});

    click(u"pluginDataCancel"_s);
    QTRY_VERIFY(finished);
    QCOMPARE(navigator->dialogCount(), 0);
    QCOMPARE(jsonText(data("env")), uR"("<absent>")"_s);
}

void tst_PluginDataEditorWidgets::dismissWritesNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("click outside") << false;
}

void tst_PluginDataEditorWidgets::dismissWritesNothing()
{
    QFETCH(bool, escape);
    open(R"({"action":"editPluginData","key":"env","value":{"variables":{"a":"1"}}})");
    QWidget *barrier = top()->parentWidget();
    if (escape)
        QTest::keyClick(barrier, Qt::Key_Escape);
    else
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_VERIFY(finished);
    QCOMPARE(navigator->dialogCount(), 0);
    QCOMPARE(jsonText(data("env")), uR"("<absent>")"_s);
}

void tst_PluginDataEditorWidgets::missingKeyFailsBeforeAnyDialog()
{
    QString failure;
    try {
        awaitTask(renderer->state().actions().runAction(
            json(R"({"action":"editPluginData","value":{"variables":{"a":"1"}}})")));
    } catch (const std::exception &error) {
        failure = QString::fromStdString(failureText(error));
    }
    QCOMPARE(failure, u"Exception: editPluginData requires a key"_s);
    QCOMPARE(navigator->dialogCount(), 0);
}

QTEST_MAIN(tst_PluginDataEditorWidgets)
#include "tst_plugin_data_editor_widgets.moc"

#include "plugins/PluginManager.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

Json layout()
{
    return Json{{"type", "column"},
                {"id", "root"},
                {"children", Json::array({{{"type", "keyValueEditor"},
                                           {"id", "editor"},
                                           {"label", "Settings"},
                                           {"bind", "pluginData.p.obj"}}})}};
}

} // namespace

class tst_KeyValueWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void typingInAValueCellKeepsFocusAndCursor();
    void enterInAKeyCellRenamesAndMovesOn();
    void addAndDeleteButtons();
    void compactTableJsonButton();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;

    QLineEdit *cell(const char *targetId)
    {
        return qobject_cast<QLineEdit *>(renderer->host().widgetForTarget(targetId));
    }
    QString object() const { return jsonText(appState->pluginData["p"]["obj"]); }
    // Lets the posted render run.
    void settle()
    {
        QTRY_VERIFY(!renderer->renderPending());
        QApplication::processEvents();
    }
};

void tst_KeyValueWidgets::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    appState->pluginData["p"] = Json{{"obj", {{"a", 1}, {"b", "x"}}}};
    renderer = std::make_unique<RuntimeRenderer>(layout(), *appState, *manager, nullptr, windowRendererComposer());
    renderer->resize(700, 400);
    renderer->show();
    renderer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(renderer.get()));
    settle();
}

void tst_KeyValueWidgets::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_KeyValueWidgets::typingInAValueCellKeepsFocusAndCursor()
{
    QLineEdit *value = cell("kvTable.Key_b.value");
    QVERIFY(value);
    QCOMPARE(value->text(), u"x"_s);
    value->setFocus();
    QTRY_VERIFY(value->hasFocus());
    value->setCursorPosition(1);
    const int renders = renderer->renderCount();
    QString typed = u"x"_s;
    for (const QString &key : {u"y"_s, u"z"_s, u"1"_s}) {
        QTest::keyClicks(value, key);
        typed += key;
        // Every keystroke writes the whole object and re-renders the renderer.
        QCOMPARE(object(), uR"({"a":1,"b":"%1"})"_s.arg(typed));
        settle();
        QCOMPARE(cell("kvTable.Key_b.value"), value);
        QCOMPARE(value->text(), typed);
        QCOMPARE(value->cursorPosition(), int(typed.size()));
        QVERIFY(value->hasFocus());
    }
    QVERIFY(renderer->renderCount() >= renders + 3);
    // A caret in the middle stays where the user put it.
    value->setCursorPosition(1);
    QTest::keyClicks(value, u"-"_s);
    settle();
    QCOMPARE(value->text(), u"x-yz1"_s);
    QCOMPARE(value->cursorPosition(), 2);
    QCOMPARE(object(), uR"({"a":1,"b":"x-yz1"})"_s);
}

void tst_KeyValueWidgets::enterInAKeyCellRenamesAndMovesOn()
{
    QLineEdit *key = cell("kvTable.Key_a.key");
    QVERIFY(key);
    key->setFocus();
    QTRY_VERIFY(key->hasFocus());
    key->selectAll();
    QTest::keyClicks(key, u"z"_s);
    // Typing in a key cell changes nothing until it is submitted.
    QCOMPARE(object(), uR"({"a":1,"b":"x"})"_s);
    QTest::keyClick(key, Qt::Key_Return);
    QVERIFY(!key->hasFocus());
    QCOMPARE(object(), uR"({"b":"x","z":1})"_s);
    settle();
    QVERIFY(cell("kvTable.Key_z.key"));
    QCOMPARE(cell("kvTable.Key_z.key")->text(), u"z"_s);
    QVERIFY(!cell("kvTable.Key_a.key"));
}

void tst_KeyValueWidgets::addAndDeleteButtons()
{
    QLineEdit *addKey = cell("kvTable.Key.add.key");
    QLineEdit *addValue = cell("kvTable.Key.add.value");
    QVERIFY(addKey && addValue);
    QCOMPARE(addKey->placeholderText(), u"Add Key"_s);
    QCOMPARE(addValue->placeholderText(), u"Value"_s);
    addKey->setFocus();
    QTest::keyClicks(addKey, u" c "_s);
    addValue->setFocus();
    QTest::keyClicks(addValue, u"3"_s);
    QToolButton *add = nullptr;
    QToolButton *firstDelete = nullptr;
    for (QToolButton *button : renderer->findChildren<QToolButton *>()) {
        if (button->toolTip() == u"Add"_s)
            add = button;
        else if (button->toolTip() == u"Delete"_s && !firstDelete)
            firstDelete = button;
    }
    QVERIFY(add && firstDelete);
    add->click();
    QCOMPARE(object(), uR"({"a":1,"b":"x","c":"3"})"_s);
    settle();
    QCOMPARE(addKey->text(), QString());
    QCOMPARE(addValue->text(), QString());
    QVERIFY(cell("kvTable.Key_c.value"));
    firstDelete->click();
    QCOMPARE(object(), uR"({"b":"x","c":"3"})"_s);
}

void tst_KeyValueWidgets::compactTableJsonButton()
{
    manager->answers["p.json"] = ScriptedCommandManager::Answer(Json());
    renderer->setLayoutNode(
        Json{{"type", "column"},
             {"id", "root"},
             {"children",
              Json::array({{{"type", "compactKeyValueTable"},
                            {"id", "compact"},
                            {"rows", Json::array({{{"key", "a"}, {"value", "1"}}, {{"key", ""}}})},
                            {"jsonCommand", " p.json "}}})}});
    renderer->renderNow();
    auto *json = renderer->findChild<QToolButton *>(u"keyValueJsonButton"_s);
    QVERIFY(json);
    QCOMPARE(json->text(), u"JSON"_s);
    json->click();
    QCOMPARE(manager->runIds(), (std::vector<std::string>{"p.json"}));
    QVERIFY(qobject_cast<QLineEdit *>(
        renderer->host().widgetForTarget("row0.value")->findChild<QLineEdit *>()));
    QVERIFY(renderer->host().widgetForTarget("row0DeleteButton"));
    QVERIFY(!renderer->host().widgetForTarget("row1DeleteButton"));
}

QTEST_MAIN(tst_KeyValueWidgets)
#include "tst_key_value_widgets.moc"

#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "actions/widgets/PluginFormDialog.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/Navigator.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "workspace/AppState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// Plugin forms in a window with a route stack, driven by their controls' object names.
class tst_PluginFormsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everyFieldTypeIsDrawnAndSubmitted();
    void withoutSubmitCommandSaveIsDisabled();
    void dismissalSubmitsNothing_data();
    void dismissalSubmitsNothing();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;
    std::optional<QCoro::Task<>> showing;
    bool finished = false;

    // Applies a showForm result as a queued command's result would be; the form stays open.
    void open(const QByteArray &action)
    {
        finished = false;
        // Captureless: the coroutine outlives this lambda object.
        auto run = [](RuntimeRenderer *drawn, bool *done, Json given) -> QCoro::Task<> {
            auto apply = compositionOf(*drawn).actions.interpreter.handlePluginActionResultAny(std::move(given));
            co_await apply;
            *done = true;
        };
        showing.emplace(run(renderer, &finished, json(action)));
    }
    QWidget *top() const
    {
        DialogRoute *route = navigator->topRoute();
        return route ? route->content() : nullptr;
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
    void type(QWidget *field, const QString &text)
    {
        QVERIFY(field);
        field->setFocus();
        if (auto *line = qobject_cast<QLineEdit *>(field))
            line->selectAll();
        QTest::keyClicks(field, text);
    }
    QStringList labels() const
    {
        QStringList texts;
        for (QLabel *label : top()->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }
    // The object name of the first row line of a map editor.
    QString firstRow(const QString &editor) const
    {
        for (QWidget *widget : top()->findChildren<QWidget *>()) {
            if (widget->objectName().startsWith(u"pluginFormRow-"_s + editor + u'-'))
                return widget->objectName().mid(QStringLiteral("pluginFormRow-").size());
        }
        return {};
    }
};

void tst_PluginFormsWidgets::init()
{
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    navigator = std::make_unique<Navigator>();
    renderer = new RuntimeRenderer(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    navigator->setHome(renderer);
    navigator->resize(1000, 900);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
}

void tst_PluginFormsWidgets::cleanup()
{
    navigator.reset();
    // The forms that were still open end now, before the workspace goes.
    QTest::qWait(1);
    showing.reset();
    renderer = nullptr;
    manager.reset();
    appState.reset();
    sharedControllerBinds().clear();
}

void tst_PluginFormsWidgets::everyFieldTypeIsDrawnAndSubmitted()
{
    manager->answers["p.save"] = json(R"({"__action":"setPluginData","key":"saved","value":true})");
    open(R"({"__action":"showForm","title":"Settings","submitCommand":"p.save","submitText":"Apply",
             "value":{"name":"Ann","flag":"true","env":{"a":1}},
             "fields":[
               {"name":"name","label":"Name"},
               {"name":"notes","type":"textarea","defaultValue":"n"},
               {"name":"port","type":"number","value":1},
               {"name":"secret","type":"hidden","value":{"k":[1]}},
               {"name":"flag","type":"checkbox","label":"Flag"},
               {"name":"mode","type":"select","options":["fast","slow"],"value":"other"},
               {"name":"none","type":"select","label":"Nothing"},
               {"name":"env","type":"mapEditor","label":"Env","addText":"Add Var"},
               {"name":"empty","type":"mapEditor"},
               {"name":"tint","type":"color","value":"red"}]})");
    QTRY_VERIFY(top());
    QCOMPARE(top()->findChild<QLabel *>(u"dialogTitle"_s)->text(), u"Settings"_s);
    QCOMPARE(named<QPushButton>(u"pluginFormSave"_s)->text(), u"Apply"_s);
    QVERIFY(named<QPushButton>(u"pluginFormSave"_s)->isEnabled());
    QCOMPARE(named<QLineEdit>(u"pluginFormText-name"_s)->text(), u"Ann"_s);
    QCOMPARE(named<QPlainTextEdit>(u"pluginFormTextarea-notes"_s)->toPlainText(), u"n"_s);
    QVERIFY(named<QCheckBox>(u"pluginFormCheckbox-flag"_s)->isChecked());
    QCOMPARE(named<QComboBox>(u"pluginFormSelect-mode"_s)->currentText(), u"fast"_s);
    QVERIFY(!top()->findChild<QWidget *>(u"pluginFormText-secret"_s));
    const QStringList shown = labels();
    QVERIFY(shown.contains(u"No options supplied for: Nothing"_s));
    QVERIFY(shown.contains(u"Unsupported field type: color"_s));
    QVERIFY(shown.contains(u"No entries added"_s));
    const QString envRow = firstRow(u"env"_s);
    QCOMPARE(named<QLineEdit>(u"pluginFormRowKey-"_s + envRow)->text(), u"a"_s);
    QCOMPARE(named<QLineEdit>(u"pluginFormRowValue-"_s + envRow)->text(), u"1"_s);
    QCOMPARE(named<QToolButton>(u"pluginFormRowDelete-"_s + envRow)->toolTip(), u"Delete row"_s);
    QCOMPARE(named<QPushButton>(u"pluginFormAddRow-env"_s)->text(), u"Add Var"_s);
    QCOMPARE(named<QPushButton>(u"pluginFormAddRow-empty"_s)->text(), u"Add Row"_s);

    type(named(u"pluginFormText-port"_s), u" 42 "_s);
    // On the box itself: a check box takes clicks on its box and its label only.
    auto *flag = named<QCheckBox>(u"pluginFormCheckbox-flag"_s);
    QTest::mouseClick(flag, Qt::LeftButton, {}, QPoint(6, flag->height() / 2));
    QTRY_VERIFY(!named<QCheckBox>(u"pluginFormCheckbox-flag"_s)->isChecked());
    named<QComboBox>(u"pluginFormSelect-mode"_s)->setCurrentIndex(1);
    Q_EMIT named<QComboBox>(u"pluginFormSelect-mode"_s)->activated(1);
    QTRY_COMPARE(named<QComboBox>(u"pluginFormSelect-mode"_s)->currentText(), u"slow"_s);
    click(u"pluginFormAddRow-empty"_s);
    const QString added = firstRow(u"empty"_s);
    QVERIFY(!added.isEmpty());
    type(named(u"pluginFormRowKey-"_s + added), u" k "_s);
    type(named(u"pluginFormRowValue-"_s + added), u"v"_s);
    click(u"pluginFormRowDelete-"_s + envRow);
    QVERIFY(!named(u"pluginFormRowKey-"_s + envRow));
    QCOMPARE(named<QLineEdit>(u"pluginFormRowKey-"_s + added)->text(), u" k "_s);

    click(u"pluginFormSave"_s);
    QCOMPARE(navigator->dialogCount(), 0);
    QVERIFY(manager->runs.empty());
    QTRY_VERIFY(finished);
    QCOMPARE(manager->runIds(), std::vector<std::string>{"p.save"});
    QCOMPARE(jsonText(manager->runs[0].second),
             QString::fromUtf8(R"({"values":{"name":"Ann","notes":"n","port":42,"tint":"red",)"
                               R"("secret":{"k":[1]},"flag":false,"mode":"slow","none":"",)"
                               R"("env":{},"empty":{"k":"v"}}})"));
    QCOMPARE(jsonText(appState->pluginData["saved"]), u"true"_s);
}

void tst_PluginFormsWidgets::withoutSubmitCommandSaveIsDisabled()
{
    open(R"({"action":"showForm","fields":[{"name":"a"}]})");
    QTRY_VERIFY(top());
    QCOMPARE(named<QPushButton>(u"pluginFormSave"_s)->text(), u"Save"_s);
    QVERIFY(!named<QPushButton>(u"pluginFormSave"_s)->isEnabled());
    QCOMPARE(top()->findChild<QLabel *>(u"dialogTitle"_s)->text(), u"Plugin Form"_s);
    click(u"pluginFormCancel"_s);
    QTRY_VERIFY(finished);
    QCOMPARE(navigator->dialogCount(), 0);
    QVERIFY(manager->runs.empty());
}

void tst_PluginFormsWidgets::dismissalSubmitsNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("click outside") << false;
    QTest::newRow("escape") << true;
}

void tst_PluginFormsWidgets::dismissalSubmitsNothing()
{
    QFETCH(bool, escape);
    manager->answers["p.save"] = Json();
    open(R"({"__action":"showForm","submitCommand":"p.save","fields":[{"name":"a"}]})");
    QTRY_VERIFY(top());
    QWidget *barrier = top()->parentWidget();
    if (escape)
        QTest::keyClick(barrier, Qt::Key_Escape);
    else
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_VERIFY(finished);
    QTest::qWait(200);
    QVERIFY(manager->runs.empty());
}

QTEST_MAIN(tst_PluginFormsWidgets)
#include "tst_plugin_forms_widgets.moc"

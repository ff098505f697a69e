#include "actions/ActionRuntime.h"
#include "support/ComposedRenderer.h"
#include "actions/PluginForm.h"
#include "common/Text.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "support/AwaitTask.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The form's dialog as the test drives it: it keeps the form and stays open until answered.
struct FormDialog
{
    std::shared_ptr<PluginForm> form;
    int shown = 0;
    std::optional<bool> answer;
    std::coroutine_handle<> waiting;
    struct Awaiter
    {
        FormDialog &dialog;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { dialog.waiting = handle; }
        bool await_resume() const noexcept { return dialog.answer.value_or(false); }
    };
    QCoro::Task<bool> show(std::shared_ptr<PluginForm> shownForm)
    {
        form = std::move(shownForm);
        ++shown;
        co_return co_await Awaiter{*this};
    }
    // true: Save; false: Cancel; none: a click outside.
    void close(std::optional<bool> how)
    {
        answer = how;
        if (waiting)
            std::exchange(waiting, {}).resume();
    }
};

} // namespace

class tst_PluginForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void submittedValues_data();
    void submittedValues();
    void formSettings_data();
    void formSettings();
    void mapEditorRowsKeepTheirIds();

    void saveRunsTheCommandAfterTheWait();
    void cancelAndDismissalSubmitNothing_data();
    void cancelAndDismissalSubmitNothing();
    void noFieldsListShowsNothing();
    void goneRendererDuringTheWait();
    void submitFailureReachesTheCaller();

private:
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    FormDialog dialog;

    // Starts the form of a showForm action through the older interpreter.
    QCoro::Task<> start(const QByteArray &action)
    {
        return renderer->composition.actions.legacy.handlePluginActionResult(json(action));
    }
};

void tst_PluginForms::init()
{
    sharedControllerBinds().clear();
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    renderer->composition.actions.forms.setTimers(*timers);
    dialog = {};
    renderer->composition.actions.ports.showPluginForm = [this](std::shared_ptr<PluginForm> form) {
        return dialog.show(std::move(form));
    };
}

void tst_PluginForms::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_PluginForms::submittedValues_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QByteArray>("value");   // the form's map of initial values
    QTest::addColumn<QByteArray>("typed");   // field name -> the text typed into it
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("text as typed, type text by default")
        << R"([{"name":"a"},{"name":"b","type":"textarea"}])"_ba << "{}"_ba
        << R"({"a":" x ","b":"l1\nl2"})"_ba << R"({"a":" x ","b":"l1\nl2"})"_ba;
    QTest::newRow("initial values: form value, then defaultValue, then value")
        << R"([{"name":"a","defaultValue":"d","value":"v"},{"name":"b","defaultValue":"d","value":"v"},
              {"name":"c","value":"v"},{"name":"d"},{"name":"e","defaultValue":7}])"_ba
        << R"({"a":null})"_ba << "{}"_ba << R"({"a":"","b":"d","c":"v","d":"","e":"7"})"_ba;
    QTest::newRow("number: integer, float, letters, blank")
        << R"([{"name":"i","type":"number"},{"name":"f","type":"number"},{"name":"t","type":"number"},
              {"name":"n","type":"number"},{"name":"e","type":"number"},{"name":"b","type":"number"}])"_ba
        << "{}"_ba << R"({"i":" 42 ","f":"4.5","t":" 4.5x ","n":"-7","e":"1e3","b":""})"_ba
        << R"({"i":42,"f":4.5,"t":" 4.5x ","n":-7,"e":1000.0,"b":""})"_ba;
    QTest::newRow("number: no hex, no infinity")
        << R"([{"name":"h","type":"number"},{"name":"inf","type":"number"}])"_ba << "{}"_ba
        << R"({"h":"0x1F","inf":"inf"})"_ba << R"({"h":"0x1F","inf":"inf"})"_ba;
    QTest::newRow("checkbox: the boolean true or the text true")
        << R"([{"name":"a","type":"checkbox"},{"name":"b","type":"checkbox"},
              {"name":"c","type":"checkbox"},{"name":"d","type":"checkbox"}])"_ba
        << R"({"a":"true","b":true,"c":1,"d":"TRUE"})"_ba << "{}"_ba
        << R"({"a":true,"b":true,"c":false,"d":false})"_ba;
    QTest::newRow("select: an option, else the first, else empty")
        << R"([{"name":"a","type":"select","options":["x","y"]},
              {"name":"b","type":"select","options":["x","y"]},
              {"name":"c","type":"select","items":["p","q"],"value":"q"},
              {"name":"d","type":"select"}])"_ba
        << R"({"a":"y","b":"z"})"_ba << "{}"_ba << R"({"a":"y","b":"x","c":"q","d":""})"_ba;
    QTest::newRow("select with options that are not texts uses their text forms")
        << R"([{"name":"a","type":"select","options":[1,true,{"k":2}]},
              {"name":"b","type":"select","options":[1,2],"value":2}])"_ba
        << "{}"_ba << "{}"_ba << R"({"a":"1","b":"2"})"_ba;
    QTest::newRow("hidden: the initial value unchanged")
        << R"([{"name":"m","type":"hidden"},{"name":"n","type":"hidden","value":[1]},{"name":"z","type":"hidden"}])"_ba
        << R"({"m":{"k":[1,2]}})"_ba << "{}"_ba << R"({"m":{"k":[1,2]},"n":[1],"z":null})"_ba;
    QTest::newRow("map editor: values as text")
        << R"([{"name":"m","type":"mapEditor"},{"name":"e","type":"mapEditor","value":"no map"}])"_ba
        << R"({"m":{"a":1,"b":null,"c":"t"}})"_ba << "{}"_ba
        << R"({"m":{"a":"1","b":"","c":"t"},"e":{}})"_ba;
    QTest::newRow("unsupported type submits its initial text")
        << R"([{"name":"c","type":"color","value":5}])"_ba << "{}"_ba << "{}"_ba << R"({"c":"5"})"_ba;
    QTest::newRow("a checkbox beats a text field of the same name")
        << R"([{"name":"a"},{"name":"a","type":"checkbox"}])"_ba << R"({"a":"true"})"_ba
        << R"({"a":"typed"})"_ba << R"({"a":true})"_ba;
    QTest::newRow("entries that are no maps and nameless fields have no value")
        << R"([3,"x",null,{"type":"text"},{"name":""},{"name":"k"}])"_ba << "{}"_ba << "{}"_ba
        << R"({"k":""})"_ba;
}

void tst_PluginForms::submittedValues()
{
    QFETCH(QByteArray, fields);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, expected);
    Json action = Json{{"fields", json(fields)}, {"value", json(value)}};
    std::optional<PluginForm> form = PluginForm::fromAction(action);
    QVERIFY(form);
    const Json texts = json(typed);
    for (const auto &[name, text] : texts.items())
        form->setText(name, text.get<std::string>());
    QCOMPARE(jsonText(form->values()), jsonText(json(expected)));
}

void tst_PluginForms::formSettings_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("settings"); // title|submitText|submitCommand|width x height

    QTest::newRow("defaults") << R"({"fields":[]})"_ba << u"Plugin Form|Save|-|620x420"_s;
    QTest::newRow("given") << R"({"fields":[],"title":"T","submitText":"Go","submitCommand":"p.save",
                                  "width":300,"height":200.5})"_ba
                           << u"T|Go|p.save|300x200.5"_s;
    QTest::newRow("blank command and sizes that are no numbers")
        << R"({"fields":[],"submitCommand":"  ","width":"300","height":null})"_ba
        << u"Plugin Form|Save|-|620x420"_s;
}

void tst_PluginForms::formSettings()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, settings);
    const std::optional<PluginForm> form = PluginForm::fromAction(json(action));
    QVERIFY(form);
    const QString shown = QString::fromStdString(form->title() + "|" + form->submitText() + "|" +
                                                 form->submitCommand().value_or("-") + "|") +
                          QString::number(form->width()) + u'x' + QString::number(form->height());
    QCOMPARE(shown, settings);
    QVERIFY(!PluginForm::fromAction(json(R"({"fields":{"a":{}}})")));
}

void tst_PluginForms::mapEditorRowsKeepTheirIds()
{
    std::optional<PluginForm> form =
        PluginForm::fromAction(json(R"({"fields":[{"name":"m","type":"mapEditor"}]})"));
    QVERIFY(form);
    // Rows made at once still get ids of their own.
    for (int index = 0; index < 4; ++index)
        form->addRow("m");
    std::vector<std::string> ids;
    for (const MapEditorRow &row : form->rows("m"))
        ids.push_back(row.id);
    QCOMPARE(std::set<std::string>(ids.begin(), ids.end()).size(), std::size_t(4));
    form->setRowKey("m", ids[0], " a ");
    form->setRowValue("m", ids[0], "first");
    form->setRowKey("m", ids[1], "  ");
    form->setRowValue("m", ids[1], "blank key");
    form->setRowKey("m", ids[2], "a");
    form->setRowValue("m", ids[2], " later ");
    form->setRowKey("m", ids[3], "b");
    form->removeRow("m", ids[3]);
    QCOMPARE(form->rows("m").size(), std::size_t(3));
    QCOMPARE(form->rows("m")[2].id, ids[2]);
    QCOMPARE(jsonText(form->values()), QString::fromUtf8(R"({"m":{"a":" later "}})"));
}

void tst_PluginForms::saveRunsTheCommandAfterTheWait()
{
    manager->answers["p.save"] = json(R"({"__action":"setPluginData","key":"saved","value":1})");
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        auto form = start(R"({"__action":"showForm","submitCommand":"p.save",
                              "fields":[{"name":"n","type":"number"}]})");
        co_await form;
        done = true;
    };
    auto task = run();
    QCOMPARE(dialog.shown, 1);
    dialog.form->setText("n", "3");
    dialog.close(true);
    timers->advanceMicros(149'000);
    QVERIFY(manager->runs.empty());
    QVERIFY(!done);
    timers->advanceMicros(1'000);
    QCOMPARE(manager->runIds(), std::vector<std::string>{"p.save"});
    QCOMPARE(jsonText(manager->runs[0].second), QString::fromUtf8(R"({"values":{"n":3}})"));
    // The result is applied by the older interpreter before the form ends.
    QVERIFY(done);
    QCOMPARE(jsonText(appState->pluginData["saved"]), u"1"_s);
}

void tst_PluginForms::cancelAndDismissalSubmitNothing_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("answer"); // 1 Save, 0 Cancel, -1 a click outside
    const QByteArray withCommand = R"({"__action":"showForm","submitCommand":"p.save","fields":[]})";
    QTest::newRow("cancel") << withCommand << 0;
    QTest::newRow("click outside") << withCommand << -1;
    QTest::newRow("save without a submit command")
        << R"({"action":"showForm","fields":[{"name":"a"}]})"_ba << 1;
}

void tst_PluginForms::cancelAndDismissalSubmitNothing()
{
    QFETCH(QByteArray, action);
    QFETCH(int, answer);
    manager->answers["p.save"] = Json();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        auto form = start(action);
        co_await form;
        done = true;
    };
    auto task = run();
    QCOMPARE(dialog.shown, 1);
    if (answer == 1)
        QVERIFY(!dialog.form->submitCommand());
    dialog.close(answer < 0 ? std::nullopt : std::optional<bool>(answer == 1));
    timers->advanceMicros(1'000'000);
    QVERIFY(done);
    QVERIFY(manager->runs.empty());
    QCOMPARE(timers->pendingCount(), std::size_t(0));
}

void tst_PluginForms::noFieldsListShowsNothing()
{
    awaitTask(start(R"({"__action":"showForm","submitCommand":"p.save","fields":"a"})"));
    awaitTask(start(R"({"__action":"showForm","submitCommand":"p.save"})"));
    QCOMPARE(dialog.shown, 0);
}

void tst_PluginForms::goneRendererDuringTheWait()
{
    manager->answers["p.save"] = Json();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        auto form = start(R"({"__action":"showForm","submitCommand":"p.save","fields":[]})");
        co_await form;
        done = true;
    };
    auto task = run();
    dialog.close(true);
    renderer->dispose();
    timers->advanceMicros(150'000);
    QVERIFY(done);
    QVERIFY(manager->runs.empty());
}

void tst_PluginForms::submitFailureReachesTheCaller()
{
    QString failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto form = start(R"({"__action":"showForm","submitCommand":"p.missing","fields":[]})");
            co_await form;
        } catch (const std::exception &error) {
            failure = QString::fromStdString(failureText(error));
        }
    };
    auto task = run();
    dialog.close(true);
    timers->advanceMicros(150'000);
    QCOMPARE(failure, u"Exception: Command not found: p.missing"_s);
}

QTEST_GUILESS_MAIN(tst_PluginForms)
#include "tst_plugin_forms.moc"

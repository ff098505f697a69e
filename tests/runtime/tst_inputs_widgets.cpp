#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "common/GlobalInput.h"
#include "runtime/InputNodeTypes.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "common/Failure.h"
#include "support/StepRecorder.h"
#include "support/RecordingChangeListener.h"
#include "support/ScriptedCommandManager.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

Json column(Json children)
{
    return Json{{"type", "column"}, {"id", "root"}, {"children", std::move(children)}};
}

std::string boundValue(const AppState &appState)
{
    const Json *entry = findMember(appState.pluginData, "p");
    const Json *value = entry ? findMember(*entry, "x") : nullptr;
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

} // namespace

class tst_InputsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void focusedFieldKeepsTypedText_data();
    void focusedFieldKeepsTypedText();
    void autoCommitAfterQuietTime();
    void enterQueuesChangeOnceThenSubmit_data();
    void enterQueuesChangeOnceThenSubmit();
    void readOnlyAndResponseFieldsFollowNodeText();
    void textPreview_data();
    void textPreview();
    void buttonPress_data();
    void buttonPress();
    void failedDialogCommandIsRecorded();
    void loadingDisablesEveryButton();
    void captions_data();
    void captions();
    void buttonHeights_data();
    void buttonHeights();
    void grabForLooking();

private:
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<StepRecorder> recorder;
    std::unique_ptr<RuntimeRenderer> renderer;
    std::vector<std::pair<std::string, Json>> steps;
    std::vector<std::string> messages;

    void show(const Json &layout)
    {
        renderer->setLayoutNode(layout);
        renderer->renderNow();
    }
    QWidget *widget(const char *targetId) { return renderer->host().widgetForTarget(targetId); }
    // Shows one button made from the node text with the id `id`; returns its push button.
    QPushButton *showButton(const QString &node, const char *id)
    {
        Json button = parseJson(node.toStdString());
        button["type"] = "button";
        button["id"] = id;
        show(column(Json::array({button})));
        return widget(id)->findChild<QPushButton *>();
    }
    PluginCommandQueue &queue() { return compositionOf(*renderer).actions.queue; }
    // Lets the queue run everything that was queued.
    void drain() { timers->advanceMillis(20); }
};

void tst_InputsWidgets::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    manager->timers = timers.get();
    for (const char *id : {"p.save", "p.submit", "core.save", "a.run", "notes.save", "other.save",
                           "p.go"})
        manager->answers[id] = ScriptedCommandManager::Answer(Json());
    renderer = std::make_unique<RuntimeRenderer>(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    queue().setTimers(*timers);
    queue().settings.quietWait = false;
    steps.clear();
    messages.clear();
    auto &ports = compositionOf(*renderer).actions.ports;
    recorder = std::make_unique<StepRecorder>([this](std::string kind, Json fields) {
        steps.emplace_back(std::move(kind), std::move(fields));
    });
    renderer->state().attachRecorder(recorder.get());
    ports.showTransientMessage = [this](std::string text, std::chrono::milliseconds) {
        messages.push_back(std::move(text));
    };
    renderer->resize(700, 500);
    renderer->show();
    renderer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(renderer.get()));
}

void tst_InputsWidgets::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_InputsWidgets::focusedFieldKeepsTypedText_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("input") << u"input"_s;
    QTest::newRow("textarea") << u"textarea"_s;
}

void tst_InputsWidgets::focusedFieldKeepsTypedText()
{
    QFETCH(QString, type);
    const Json layout = column(Json::array(
        {{{"type", type.toStdString()}, {"id", "field"}, {"bind", "pluginData.p.x"}}}));
    show(layout);
    QWidget *editor = widget("field")->findChild<QLineEdit *>();
    if (!editor)
        editor = widget("field")->findChild<QPlainTextEdit *>();
    QVERIFY(editor);
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, u"hello"_s);
    QCOMPARE(boundValue(*appState), "hello");

    auto text = [editor] {
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            return line->text();
        return static_cast<QPlainTextEdit *>(editor)->toPlainText();
    };
    auto cursor = [editor] {
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            return line->cursorPosition();
        return static_cast<QPlainTextEdit *>(editor)->textCursor().position();
    };
    for (int i = 0; i < 5; ++i) {
        appState->setPluginData("p", Json{{"x", "elsewhere " + std::to_string(i)}});
        show(layout);
        QCOMPARE(text(), u"hello"_s);
        QCOMPARE(cursor(), 5);
        QVERIFY(editor->hasFocus());
    }
    editor->clearFocus();
    show(layout);
    QCOMPARE(text(), u"elsewhere 4"_s);
}

void tst_InputsWidgets::autoCommitAfterQuietTime()
{
    show(column(Json::array({{{"type", "input"},
                              {"id", "field"},
                              {"bind", "pluginData.p.x"},
                              {"autoCommitOnChange", true},
                              {"changeCommand", " p.save "}}})));
    std::vector<std::string> writes;
    RecordingChangeListener listener(*appState, [&writes](const AppState &state) {
        writes.push_back(boundValue(state));
    });
    auto *line = widget("field")->findChild<QLineEdit *>();
    line->setFocus();
    for (const QString &key : {u"a"_s, u"b"_s, u"c"_s}) {
        QTest::keyClicks(line, key);
        timers->advanceMillis(100);
    }
    QCOMPARE(writes, (std::vector<std::string>{"a", "ab", "abc"}));
    QCOMPARE(queue().size(), std::size_t(0));
    timers->advanceMillis(349);
    QCOMPARE(queue().size(), std::size_t(0));
    QVERIFY(renderer->state().inputCommitPending("field"));
    timers->advanceMillis(1);
    QCOMPARE(writes, (std::vector<std::string>{"a", "ab", "abc", "abc"}));
    QCOMPARE(queue().size(), std::size_t(1));
    drain();
    QCOMPARE(manager->runIds(), (std::vector<std::string>{"p.save"}));
}

void tst_InputsWidgets::enterQueuesChangeOnceThenSubmit_data()
{
    QTest::addColumn<QString>("submitCommand");
    QTest::addColumn<QStringList>("runs");
    QTest::newRow("change only") << QString() << QStringList{u"p.save"_s};
    QTest::newRow("change and submit") << u"p.submit"_s << QStringList{u"p.save"_s, u"p.submit"_s};
}

void tst_InputsWidgets::enterQueuesChangeOnceThenSubmit()
{
    QFETCH(QString, submitCommand);
    QFETCH(QStringList, runs);
    Json node = {{"type", "input"},
                 {"id", "field"},
                 {"bind", "pluginData.p.x"},
                 {"autoCommitOnChange", true},
                 {"changeCommand", "p.save"}};
    if (!submitCommand.isEmpty())
        node["submitCommand"] = submitCommand.toStdString();
    show(column(Json::array({node})));
    auto *line = widget("field")->findChild<QLineEdit *>();
    line->setFocus();
    QTest::keyClicks(line, u"go"_s);
    QTest::keyClick(line, Qt::Key_Return);
    QVERIFY(!renderer->state().inputCommitPending("field"));
    QVERIFY(!line->hasFocus());
    drain();
    timers->advanceMillis(1000);
    QStringList ran;
    for (const std::string &id : manager->runIds())
        ran << QString::fromStdString(id);
    QCOMPARE(ran, runs);
    QCOMPARE(boundValue(*appState), "go");
}

void tst_InputsWidgets::readOnlyAndResponseFieldsFollowNodeText()
{
    appState->setPluginData("p", Json{{"x", "stored"}});
    auto layout = [](const std::string &text) {
        return column(Json::array({{{"type", "input"},
                                    {"id", "plain"},
                                    {"bind", "pluginData.p.x"},
                                    {"value", text}},
                                   {{"type", "input"},
                                    {"id", "lastResponseText"},
                                    {"bind", "pluginData.p.x"},
                                    {"value", text}},
                                   {{"type", "input"},
                                    {"id", "locked"},
                                    {"readOnly", true},
                                    {"value", text}}}));
    };
    show(layout("first"));
    auto text = [this](const char *id) { return widget(id)->findChild<QLineEdit *>()->text(); };
    QCOMPARE(text("plain"), u"stored"_s);
    QCOMPARE(text("lastResponseText"), u"first"_s);
    QCOMPARE(text("locked"), u"first"_s);
    auto *locked = widget("locked")->findChild<QLineEdit *>();
    locked->setFocus();
    QTest::keyClicks(locked, u"!"_s);
    show(layout("second"));
    QCOMPARE(text("lastResponseText"), u"second"_s);
    QCOMPARE(text("locked"), u"second"_s);
    QCOMPARE(text("plain"), u"stored"_s);
}

void tst_InputsWidgets::textPreview_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("tail");
    QTest::newRow("cut") << 2000 << 1600 << u"x\n... truncated 400 chars ..."_s;
    QTest::newRow("at the limit") << 1600 << 1600 << u"xx"_s;
    QTest::newRow("short") << 10 << 240 << u"xx"_s;
}

void tst_InputsWidgets::textPreview()
{
    QFETCH(int, length);
    QFETCH(int, limit);
    QFETCH(QString, tail);
    const std::string content(std::size_t(length), 'x');
    const QString preview = QString::fromStdString(ostrevan::textPreview(content, limit));
    QVERIFY2(preview.endsWith(tail), qPrintable(preview.right(40)));
    QCOMPARE(preview.count(u'x'), std::min(length, limit));

    // Drawn: a read-only textarea without limit keys shows the preview.
    show(column(Json::array(
        {{{"type", "textarea"}, {"id", "shown"}, {"readonly", true}, {"value", content}}})));
    auto *box = widget("shown")->findChild<QPlainTextEdit *>();
    QVERIFY(box);
    QCOMPARE(box->toPlainText(), QString::fromStdString(ostrevan::textPreview(content, 1600)));
    QVERIFY(box->isReadOnly());
}

void tst_InputsWidgets::buttonPress_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("runs");
    QTest::newRow("blank action, command") << uR"({"action":"  ","command":"core.save"})"_s
                                           << QStringList{u"core.save"_s};
    QTest::newRow("text action wins") << uR"({"action":" a.run ","command":"core.save"})"_s
                                      << QStringList{u"a.run"_s};
    QTest::newRow("__command gets the plugin id")
        << uR"({"action":{"__command":"save","__pluginId":"notes"}})"_s
        << QStringList{u"notes.save"_s};
    QTest::newRow("__command with a dot stays")
        << uR"({"action":{"__command":"other.save","__pluginId":"notes"}})"_s
        << QStringList{u"other.save"_s};
    QTest::newRow("map command") << uR"({"action":{"command":" p.go "}})"_s
                                 << QStringList{u"p.go"_s};
    QTest::newRow("runCommand rule") << uR"({"action":{"__action":"runCommand","command":"p.go"}})"_s
                                     << QStringList{u"p.go"_s};
    QTest::newRow("triggerTarget without id ends silently")
        << uR"({"action":{"__action":"triggerTarget"},"command":"core.save"})"_s << QStringList{};
    QTest::newRow("empty __command ends silently")
        << uR"({"action":{"__command":""},"command":"core.save"})"_s << QStringList{};
    QTest::newRow("neither action nor command") << u"{}"_s << QStringList{};
}

void tst_InputsWidgets::buttonPress()
{
    QFETCH(QString, node);
    QFETCH(QStringList, runs);
    auto *push = showButton(node, "press");
    QVERIFY(push);
    QVERIFY(push->isEnabled());
    push->click();
    drain();
    QStringList ran;
    for (const std::string &id : manager->runIds())
        ran << QString::fromStdString(id);
    QCOMPARE(ran, runs);
    // Every press records its click and stamps the input time, whatever follows.
    QCOMPARE(steps.size(), std::size_t(1));
    QCOMPARE(steps.front().first, "click");
    QCOMPARE(lenientText(steps.front().second.at("node"), "id"), "press");
    QCOMPARE(renderer->state().lastPluginInputAt(), clock->nowMicros() - 20'000);
    QVERIFY(messages.empty());
    QVERIFY(!findMember(appState->pluginData, "lastPluginRuntimeError"));
}

void tst_InputsWidgets::failedDialogCommandIsRecorded()
{
    bool opened = false;
    compositionOf(*renderer).actions.ports.createCollectionWithNameDialog =
        [&opened]() -> QCoro::Task<> {
        opened = true;
        throw Failure("no room");
        co_return;
    };
    show(column(Json::array({{{"type", "button"},
                              {"id", "new"},
                              {"command", "core.collection.new"},
                              {"payload", {{"k", 1}}}},
                             {{"type", "iconButton"},
                              {"id", "icon"},
                              {"icon", "add"},
                              {"command", "core.collection.new"}}})));
    widget("new")->findChild<QPushButton *>()->click();
    drain();
    QVERIFY(opened);
    QVERIFY(manager->runIds().empty());
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(messages.front()), u"Command failed: Exception: no room"_s);
    const Json *record = findMember(appState->pluginData, "lastPluginRuntimeError");
    QVERIFY(record);
    QCOMPARE(lenientText(*record, "message"), "Exception: no room");
    QCOMPARE(lenientText(*record, "command"), "core.collection.new");
    QVERIFY(record->at("payload") == (Json{{"k", 1}}));

    // An icon button queues the same command instead of opening the dialog.
    opened = false;
    manager->answers["core.collection.new"] = ScriptedCommandManager::Answer(Json());
    qobject_cast<QToolButton *>(widget("icon"))->click();
    drain();
    QVERIFY(!opened);
    QCOMPARE(manager->runIds(), (std::vector<std::string>{"core.collection.new"}));
}

void tst_InputsWidgets::loadingDisablesEveryButton()
{
    const Json layout = column(Json::array({{{"type", "button"}, {"id", "one"}},
                                            {{"type", "button"}, {"id", "off"}, {"disabled", true}},
                                            {{"type", "iconButton"}, {"id", "icon"}, {"command", "p.go"}}}));
    show(layout);
    QVERIFY(widget("one")->findChild<QPushButton *>()->isEnabled());
    QVERIFY(!widget("off")->findChild<QPushButton *>()->isEnabled());
    QVERIFY(widget("icon")->isEnabled());
    appState->loading = true;
    show(layout);
    QVERIFY(!widget("one")->findChild<QPushButton *>()->isEnabled());
    QVERIFY(!widget("off")->findChild<QPushButton *>()->isEnabled());
    QVERIFY(!widget("icon")->isEnabled());
}

void tst_InputsWidgets::captions_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("caption");
    QTest::newRow("no caption keys") << u"{}"_s << u"Button"_s;
    QTest::newRow("text first") << uR"({"text":"Go","label":"L"})"_s << u"Go"_s;
    QTest::newRow("label then value") << uR"({"label":"L","value":"V"})"_s << u"L"_s;
    QTest::newRow("a number") << uR"({"value":3})"_s << u"3"_s;
}

void tst_InputsWidgets::captions()
{
    QFETCH(QString, node);
    QFETCH(QString, caption);
    QCOMPARE(showButton(node, "b")->text(), caption);
}

void tst_InputsWidgets::buttonHeights_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("minimumHeight");
    // A caption alone would make a bar as high as its text.
    QTest::newRow("standard") << uR"({"text":"New Request"})"_s << 36;
    QTest::newRow("given height") << uR"({"text":"Send","height":44})"_s << 44;
    QTest::newRow("compact") << uR"({"text":"Tag","height":24})"_s << 24;
}

void tst_InputsWidgets::buttonHeights()
{
    QFETCH(QString, node);
    QFETCH(int, minimumHeight);
    QPushButton *button = showButton(node, "b");
    QCOMPARE(button->minimumHeight(), minimumHeight);
    QVERIFY(button->height() >= minimumHeight);

    // Taking the height away again gives the standard height back.
    QCOMPARE(showButton(u"{}"_s, "b")->minimumHeight(), 36);
}

void tst_InputsWidgets::grabForLooking()
{
    appState->setPluginData("p", Json{{"x", "https://example.org/items"}});
    show(column(Json::array(
        {{{"type", "input"}, {"id", "url"}, {"bind", "pluginData.p.x"}, {"label", "Address"}},
         {{"type", "input"}, {"id", "small"}, {"height", 26}, {"label", "Compact\nfield"}},
         {{"type", "textarea"}, {"id", "notes"}, {"value", "Line one\nLine two"}, {"maxLines", 3}},
         {{"type", "textarea"},
          {"id", "responseBody"},
          {"value", std::string(2000, 'r')},
          {"height", 120}},
         {{"type", "row"},
          {"id", "buttons"},
          {"children",
           Json::array({{{"type", "button"}, {"id", "b1"}, {"text", "Send"}},
                        {{"type", "button"},
                         {"id", "b2"},
                         {"text", "A compact button with a long caption"},
                         {"height", 24},
                         {"width", 140}},
                        {{"type", "button"},
                         {"id", "b3"},
                         {"text", "Danger"},
                         {"background", "#c62828"},
                         {"foreground", "#ffffff"}},
                        {{"type", "iconButton"}, {"id", "i1"}, {"icon", "save"}, {"command", "p.go"}}})}}})));
    const QString path = qEnvironmentVariable("OSTREVAN_GRAB");
    QCoreApplication::processEvents();
    if (!path.isEmpty())
        QVERIFY(renderer->grab().save(path));
    QVERIFY(widget("b2")->findChild<QPushButton *>()->text().endsWith(u"…"_s));
}

QTEST_MAIN(tst_InputsWidgets)
#include "tst_inputs_widgets.moc"

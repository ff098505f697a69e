#include "actions/ActionRuntime.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "uikit/widgets/ActionDialogs.h"
#include "actions/widgets/PluginModalDialogs.h"
#include "common/GlobalInput.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "uikit/widgets/Navigator.h"
#include "support/AwaitTask.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "support/VirtualQueueTimers.h"
#include "workspace/AppState.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromStdString(failureText(error));
    }
    return {};
}

} // namespace

// Plugin modals and JSON modals in a window with a route stack, driven by object names.
class tst_PluginModalsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void pluginModalDrawsItsContent();
    void pluginModalWithoutContentShowsNothing();
    void nestedCloseActionClosesTheModal();
    void pluginModalDismissals_data();
    void pluginModalDismissals();
    void nestedRendererIsDisposedWithItsDialog();
    void pluginModalPortWaitsUntilClosed();
    void jsonModalWithoutActionsHasOneClose();
    void jsonModalSetPluginDataCloses_data();
    void jsonModalSetPluginDataCloses();
    void jsonModalActionWithoutNameStaysOpen();
    void jsonModalFailedValidationKeepsItOpen();
    void jsonModalFailedActionShowsAMessage();
    void modalWidthAsText();
    void jsonModalChildrenBelongToTheOpener();
    void jsonModalDismissals_data();
    void jsonModalDismissals();
    void closeWithoutSavingPopsTheDialog();

private:
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<VirtualQueueTimers> timers;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<Navigator> navigator;
    RuntimeRenderer *renderer = nullptr;
    std::vector<std::string> messages;
    std::vector<QCoro::Task<>> running;
    int finished = 0;

    ActionRuntimePorts &ports() { return compositionOf(*renderer).actions.ports; }
    // Starts a task that stays open with the dialog; `finished` counts those that ended.
    void start(QCoro::Task<> task)
    {
        // Captureless: the coroutine outlives this lambda object.
        auto watch = [](QCoro::Task<> work, int *ended) -> QCoro::Task<> {
            co_await std::move(work);
            ++*ended;
        };
        running.push_back(watch(std::move(task), &finished));
    }
    void showPluginModal(const QByteArray &action) { start(ports().showPluginModal(json(action))); }
    void showJsonModal(const QByteArray &modal) { start(ports().showJsonModal(json(modal))); }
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
        auto *button = named<QPushButton>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    PluginModalDialog *pluginModal() const { return qobject_cast<PluginModalDialog *>(top()); }
    // The nested renderer of the top plugin modal, drawn.
    RuntimeRenderer *nested() const
    {
        PluginModalDialog *dialog = pluginModal();
        if (!dialog)
            return nullptr;
        dialog->renderer()->renderNow();
        return dialog->renderer();
    }
    QPushButton *buttonIn(RuntimeRenderer *drawn, const char *targetId)
    {
        QWidget *widget = drawn->host().widgetForTarget(targetId);
        return widget ? widget->findChild<QPushButton *>() : nullptr;
    }
    Json data(const char *key) const
    {
        const Json *value = findMember(appState->pluginData, key);
        return value ? *value : Json("<absent>");
    }
};

void tst_PluginModalsWidgets::init()
{
    clock = std::make_unique<FakeClock>();
    timers = std::make_unique<VirtualQueueTimers>(*clock);
    setLastGlobalInputAt(0);
    sharedControllerBinds().clear();
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    manager->timers = timers.get();
    manager->answers["p.go"] = ScriptedCommandManager::Answer(Json());
    navigator = std::make_unique<Navigator>();
    renderer = new RuntimeRenderer(Json::object(), *appState, *manager, nullptr, windowRendererComposer());
    navigator->setHome(renderer);
    messages.clear();
    finished = 0;
    ports().showTransientMessage = [this](std::string text, std::chrono::milliseconds) {
        messages.push_back(text);
    };
    navigator->resize(1000, 800);
    navigator->show();
    navigator->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(navigator.get()));
}

void tst_PluginModalsWidgets::cleanup()
{
    navigator.reset();
    // The modals that were still open end now, before the workspace goes.
    QTest::qWait(1);
    running.clear();
    renderer = nullptr;
    manager.reset();
    appState.reset();
    timers.reset();
    clock.reset();
    sharedControllerBinds().clear();
}

void tst_PluginModalsWidgets::pluginModalDrawsItsContent()
{
    // From a command result: normalised, then shown without holding up what follows.
    awaitTask(compositionOf(*renderer).actions.interpreter.handlePluginActionResultAny(json(R"([
        {"__action":"showModal","message":"Hello"},
        {"__action":"setPluginData","key":"after","value":1}])")));
    QCOMPARE(jsonText(data("after")), u"1"_s);
    PluginModalDialog *dialog = pluginModal();
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), u"Plugin Modal"_s);
    QCOMPARE(dialog->contentArea()->sizeHint(), QSize(620, 420));
    RuntimeRenderer *drawn = nested();
    QVERIFY(drawn != renderer);
    QVERIFY(drawn->captureBoundary() == nullptr);
    QCOMPARE(lenientText(drawn->layoutNode(), "id"), std::string("generatedModalContent"));
    QVERIFY(drawn->host().widgetForTarget("generatedModalContent"));
    bool shown = false;
    for (QLabel *label : drawn->findChildren<QLabel *>())
        shown = shown || label->text() == u"Hello"_s;
    QVERIFY(shown);

    click(u"pluginModalClose"_s);
    QCOMPARE(navigator->dialogCount(), 0);

    // Title and size as given.
    showPluginModal(R"({"title":"T","width":300,"height":200,"content":{"type":"text","text":"x"}})");
    QCOMPARE(pluginModal()->titleLabel()->text(), u"T"_s);
    QCOMPARE(pluginModal()->contentArea()->sizeHint(), QSize(300, 200));
    // The nested renderer draws a copy: the action's content is not the renderer's layout.
    QCOMPARE(jsonText(nested()->layoutNode()), uR"({"type":"text","text":"x"})"_s);
}

void tst_PluginModalsWidgets::pluginModalWithoutContentShowsNothing()
{
    showPluginModal(R"({"__action":"showModal","title":"t","content":"text"})");
    QCOMPARE(finished, 1);
    QCOMPARE(navigator->dialogCount(), 0);
    awaitTask(compositionOf(*renderer).actions.interpreter.handlePluginActionResultAny(
        json(R"({"__action":"showModal","title":"only a title"})")));
    QCOMPARE(navigator->dialogCount(), 0);
}

void tst_PluginModalsWidgets::nestedCloseActionClosesTheModal()
{
    showPluginModal(R"({"content":{"type":"column","id":"c","children":[
        {"type":"button","id":"closeIt","text":"Done","action":{"action":"close"}},
        {"type":"button","id":"store","text":"Store","action":{"action":"setPluginData","key":"k","value":5}}]}})");
    RuntimeRenderer *drawn = nested();
    QVERIFY(buttonIn(drawn, "store"));
    // A node action without closing leaves the modal open.
    buttonIn(drawn, "store")->click();
    QCOMPARE(jsonText(data("k")), u"5"_s);
    QCOMPARE(navigator->dialogCount(), 1);
    buttonIn(drawn, "closeIt")->click();
    QCOMPARE(navigator->dialogCount(), 0);
    QTRY_COMPARE(finished, 1);
}

void tst_PluginModalsWidgets::pluginModalDismissals_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("click outside") << false;
}

void tst_PluginModalsWidgets::pluginModalDismissals()
{
    QFETCH(bool, escape);
    showPluginModal(R"({"content":{"type":"text","text":"x"}})");
    QWidget *barrier = top()->parentWidget();
    if (escape)
        QTest::keyClick(barrier, Qt::Key_Escape);
    else
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(navigator->dialogCount(), 0);
    QTRY_COMPARE(finished, 1);
}

void tst_PluginModalsWidgets::nestedRendererIsDisposedWithItsDialog()
{
    showPluginModal(R"({"content":{"type":"column","id":"c","children":[
        {"type":"button","id":"run","text":"Run","command":"p.go"}]}})");
    QPointer<RuntimeRenderer> drawn = nested();
    PluginCommandQueue &queue = compositionOf(*drawn).actions.queue;
    queue.setTimers(*timers);
    queue.settings.quietWait = false;
    buttonIn(drawn, "run")->click();
    // Queued, not yet run; then the modal goes.
    QCOMPARE(manager->runIds().size(), std::size_t(0));
    click(u"pluginModalClose"_s);
    QVERIFY(drawn);
    QVERIFY(drawn->state().isDisposed());
    timers->advanceMillis(50);
    QCOMPARE(manager->runIds().size(), std::size_t(0));
    QTRY_VERIFY(!drawn);
}

void tst_PluginModalsWidgets::pluginModalPortWaitsUntilClosed()
{
    // The port completes only when the modal is gone; the main interpreter does not wait for it.
    showPluginModal(R"({"content":{"type":"text","text":"x"}})");
    QCOMPARE(finished, 0);
    click(u"pluginModalClose"_s);
    QTRY_COMPARE(finished, 1);
}

void tst_PluginModalsWidgets::jsonModalWithoutActionsHasOneClose()
{
    showJsonModal(R"({"type":"modal"})");
    QCOMPARE(navigator->dialogCount(), 1);
    auto *dialog = qobject_cast<JsonModalDialog *>(top());
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), u"Dialog"_s);
    QCOMPARE(dialog->contentArea()->sizeHint(), QSize(560, 420));
    const auto buttons = dialog->findChildren<QPushButton *>(QRegularExpression(u"^jsonModalAction-"_s));
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.front()->text(), u"Close"_s);
    click(u"jsonModalAction-0"_s);
    QCOMPARE(navigator->dialogCount(), 0);
    QTRY_COMPARE(finished, 1);

    // Entries that are no maps make no button; labels default to "Action".
    showJsonModal(R"({"title":"T","width":300,"height":100,"actions":[3,{"action":"close"},{"text":"Go","action":"close"}]})");
    QCOMPARE(static_cast<DialogFrame *>(top())->contentArea()->sizeHint(), QSize(300, 100));
    QVERIFY(!named(u"jsonModalAction-0"_s));
    QCOMPARE(named<QPushButton>(u"jsonModalAction-1"_s)->text(), u"Action"_s);
    QCOMPARE(named<QPushButton>(u"jsonModalAction-2"_s)->text(), u"Go"_s);
}

void tst_PluginModalsWidgets::jsonModalSetPluginDataCloses_data()
{
    QTest::addColumn<QByteArray>("close");
    QTest::addColumn<int>("dialogs");
    QTest::newRow("closes") << QByteArray() << 0;
    QTest::newRow("close false stays open") << R"(,"close":false)"_ba << 1;
    QTest::newRow("close true closes") << R"(,"close":true)"_ba << 0;
}

void tst_PluginModalsWidgets::jsonModalSetPluginDataCloses()
{
    QFETCH(QByteArray, close);
    QFETCH(int, dialogs);
    showJsonModal(R"({"actions":[{"text":"Store","action":"setPluginData","key":"k","value":{"a":1})" +
                  close + "}]}");
    click(u"jsonModalAction-0"_s);
    QTRY_COMPARE(jsonText(data("k")), uR"({"a":1})"_s);
    QTRY_COMPARE(navigator->dialogCount(), dialogs);
    QVERIFY(messages.empty());
}

void tst_PluginModalsWidgets::jsonModalActionWithoutNameStaysOpen()
{
    showJsonModal(R"({"actions":[{"text":"Nothing"}]})");
    click(u"jsonModalAction-0"_s);
    QTest::qWait(20);
    QCOMPARE(navigator->dialogCount(), 1);
    QVERIFY(manager->runIds().empty());
    QVERIFY(messages.empty());
}

void tst_PluginModalsWidgets::jsonModalFailedValidationKeepsItOpen()
{
    showJsonModal(R"({"actions":[{"text":"Save","action":"setPluginData","key":"k","value":1,
        "validate":[{"bind":"pluginData.form.name","label":"Name","required":true}]}]})");
    click(u"jsonModalAction-0"_s);
    QTRY_COMPARE(navigator->dialogCount(), 2);
    auto *validation = qobject_cast<MessageDialog *>(top());
    QVERIFY(validation);
    QCOMPARE(validation->titleLabel()->text(), u"Validation failed"_s);
    QTest::mouseClick(validation->closeButton(), Qt::LeftButton);
    QTRY_COMPARE(navigator->dialogCount(), 1);
    QVERIFY(qobject_cast<JsonModalDialog *>(top()));
    QCOMPARE(jsonText(data("k")), uR"("<absent>")"_s);
}

void tst_PluginModalsWidgets::jsonModalFailedActionShowsAMessage()
{
    showJsonModal(R"({"actions":[{"text":"Edit","action":"editPluginData"}]})");
    click(u"jsonModalAction-0"_s);
    QTRY_COMPARE(messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(messages.front()),
             u"Modal action failed: Exception: editPluginData requires a key"_s);
    QCOMPARE(navigator->dialogCount(), 1);

    // Once the renderer is gone, nothing is shown.
    messages.clear();
    renderer->dispose();
    click(u"jsonModalAction-0"_s);
    QTest::qWait(20);
    QVERIFY(messages.empty());
}

void tst_PluginModalsWidgets::modalWidthAsText()
{
    QCOMPARE(failureOf([&] { awaitTask(ports().showJsonModal(json(R"({"width":"300"})"))); }),
             u"Exception: The modal's width must be a number, not text"_s);
    QCOMPARE(navigator->dialogCount(), 0);

    showPluginModal(R"({"width":"300","content":{"type":"text","text":"x"}})");
    QCOMPARE(pluginModal()->contentArea()->sizeHint(), QSize(620, 420));
}

void tst_PluginModalsWidgets::jsonModalChildrenBelongToTheOpener()
{
    renderer->setLayoutNode(json(R"({"type":"text","id":"home","text":"home"})"));
    renderer->renderNow();
    showJsonModal(R"({"children":[
        {"type":"input","id":"nameInput","bind":"pluginData.form.name","label":"Name"},
        "not a node",
        {"type":"button","id":"childClose","text":"Done","action":{"action":"close"}}],
        "actions":[]})");
    auto *dialog = qobject_cast<JsonModalDialog *>(top());
    QVERIFY(dialog);
    QLineEdit *field = dialog->findChild<QLineEdit *>();
    QVERIFY(field);
    field->setFocus();
    QTest::keyClicks(field, u"Ada"_s);
    // Every edit writes the opener's bind.
    QCOMPARE(QString::fromStdString(renderer->state().readBind("pluginData.form.name")), u"Ada"_s);

    // A re-render of the opener does not draw the children again.
    QPointer<QLineEdit> kept = field;
    renderer->renderNow();
    QVERIFY(kept);
    QCOMPARE(kept->text(), u"Ada"_s);

    // A child's "close" runs in the opener, whose navigator's top route is the dialog.
    QPushButton *done = nullptr;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == u"Done"_s)
            done = button;
    }
    QVERIFY(done);
    done->click();
    QCOMPARE(navigator->dialogCount(), 0);
    QTRY_COMPARE(finished, 1);
}

void tst_PluginModalsWidgets::jsonModalDismissals_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("click outside") << false;
}

void tst_PluginModalsWidgets::jsonModalDismissals()
{
    QFETCH(bool, escape);
    showJsonModal(R"({"title":"x"})");
    QWidget *barrier = top()->parentWidget();
    if (escape)
        QTest::keyClick(barrier, Qt::Key_Escape);
    else
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(navigator->dialogCount(), 0);
    QTRY_COMPARE(finished, 1);
}

void tst_PluginModalsWidgets::closeWithoutSavingPopsTheDialog()
{
    std::function<void()> cancel = renderer->closeWithoutSavingCallback();
    // Nothing to pop: the first route stays.
    cancel();
    QCOMPARE(navigator->dialogCount(), 0);
    QVERIFY(renderer->isVisible());

    showJsonModal(R"({"title":"x"})");
    QCOMPARE(navigator->dialogCount(), 1);
    cancel();
    QCOMPARE(navigator->dialogCount(), 0);
    QTRY_COMPARE(finished, 1);

    // With a context of its own: that context's navigator.
    showJsonModal(R"({"title":"y"})");
    renderer->closeWithoutSaving(top());
    QCOMPARE(navigator->dialogCount(), 0);
}

QTEST_MAIN(tst_PluginModalsWidgets)
#include "tst_plugin_modals_widgets.moc"

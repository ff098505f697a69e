#include "actions/ActionRuntime.h"
#include "support/ComposedRenderer.h"
#include "actions/PluginDebugLog.h"
#include "common/Text.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/JsonText.h"
#include "support/ScriptedCommandManager.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"

#include <QRegularExpression>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A dialog that stays open until the test closes it.
struct OpenDialog
{
    std::vector<std::string> titles;
    std::coroutine_handle<> waiting;
    struct Awaiter
    {
        OpenDialog &dialog;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { dialog.waiting = handle; }
        void await_resume() const noexcept {}
    };
    QCoro::Task<> show(Json action)
    {
        titles.push_back(lenientText(action, "title", "Message"));
        co_await Awaiter{*this};
    }
    void close()
    {
        if (waiting)
            std::exchange(waiting, {}).resume();
    }
};

ApiCollectionPtr collection(std::string id, std::string name, int requests)
{
    std::vector<ApiRequestPtr> list;
    for (int index = 0; index < requests; ++index) {
        auto request = ApiRequest::empty();
        request->name = name + " request";
        list.push_back(request);
    }
    return std::make_shared<ApiCollection>(std::move(id), std::move(name), std::move(list),
                                           std::vector<ApiFolderPtr>{});
}

} // namespace

class tst_LegacyActionInterpreter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void collectionActions_data();
    void collectionActions();
    void onlyMapsAndKnownNames();
    void messageDialogIsAwaited();
    void interfaceChanges_data();
    void interfaceChanges();
    void setFieldsSend_data();
    void setFieldsSend();
    void setPluginDataWithoutKey();
    void debugLogKeepsTheNewestLines();
    void ownershipReport();
    void goneRendererAppliesNothing();

private:
    std::unique_ptr<CountingAppState> appState;
    std::unique_ptr<ScriptedCommandManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    OpenDialog dialog;
    Json layout;

    ActionRuntimePorts &ports() { return renderer->composition.actions.ports; }
    void apply(const Json &result)
    {
        awaitTask(renderer->composition.actions.legacy.handlePluginActionResult(result));
    }
    QString failureOf(const Json &result)
    {
        try {
            apply(result);
        } catch (const std::exception &error) {
            return QString::fromStdString(failureText(error));
        }
        return {};
    }
    // "id=name(requests)" per collection, then the active collection and request; fresh
    // collection ids read "fresh".
    QString workspace() const
    {
        static const QRegularExpression fresh(u"^collection-\\d+-\\d+$"_s);
        const auto shown = [](const std::string &id) {
            const QString text = QString::fromStdString(id);
            return fresh.match(text).hasMatch() ? u"fresh"_s : text;
        };
        QStringList parts;
        for (const ApiCollectionPtr &c : appState->collections)
            parts << shown(c->id) + u'=' + QString::fromStdString(c->name) + u'(' +
                         QString::number(c->requests.size()) + u')';
        parts << u"active="_s + (appState->activeCollection ? shown(appState->activeCollection->id)
                                                            : u"none"_s);
        parts << u"request="_s + (appState->activeRequest
                                      ? QString::fromStdString(appState->activeRequest->name)
                                      : u"none"_s);
        return parts.join(u' ');
    }
};

void tst_LegacyActionInterpreter::init()
{
    sharedControllerBinds().clear();
    appState = std::make_unique<CountingAppState>();
    appState->collections = {collection("c1", "One", 1), collection("c2", "Two", 0)};
    appState->activeCollection = appState->collections[0];
    appState->activeRequest = appState->collections[0]->requests[0];
    manager = std::make_unique<ScriptedCommandManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    renderer->build(json(R"({"type":"column","children":[]})"));
    dialog = {};
    layout = Json::object();
    ports().showMessage = [this](Json action) { return dialog.show(std::move(action)); };
    ports().rendererLayout = [this] { return layout; };
}

void tst_LegacyActionInterpreter::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
    sharedControllerBinds().clear();
}

void tst_LegacyActionInterpreter::collectionActions_data()
{
    QTest::addColumn<QString>("setup");     // "", "only c1" or "none active"
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("failure");   // empty: the action succeeds; "*": any failure
    QTest::addColumn<QString>("workspace"); // after the action (unchanged when it fails)
    const QString before = u"c1=One(1) c2=Two(0) active=c1 request=One request"_s;

    QTest::newRow("create") << QString() << R"({"__action":"collection.create","collection":{"id":"n","name":"N"}})"_ba
        << QString() << u"c1=One(1) c2=Two(0) n=N(1) active=n request=New Request"_s;
    QTest::newRow("create with a taken id gets a fresh one") << QString()
        << R"({"__action":"collection.create","collection":{"id":"c1","requests":[{}]}})"_ba << QString()
        << u"c1=One(1) c2=Two(0) fresh=Plugin Collection(1) active=fresh request=New Request"_s;
    QTest::newRow("create without a collection map") << QString()
        << R"({"action":"collection.create","collection":"x"})"_ba << QString()
        << u"c1=One(1) c2=Two(0) fresh=Plugin Collection(1) active=fresh request=New Request"_s;
    QTest::newRow("add request to a named collection") << QString()
        << R"({"__action":"collection.addRequest","collectionId":"c2","request":{"name":"Added"}})"_ba
        << QString() << u"c1=One(1) c2=Two(1) active=c2 request=Added"_s;
    QTest::newRow("add request to the active collection") << QString()
        << R"({"__action":"collection.addRequest"})"_ba << QString()
        << u"c1=One(2) c2=Two(0) active=c1 request=New Request"_s;
    QTest::newRow("add request: unknown collection") << QString()
        << R"({"__action":"collection.addRequest","collectionId":"zz"})"_ba
        << u"Exception: collection.addRequest could not find collection: zz"_s << before;
    QTest::newRow("add request: a request that cannot be read") << QString()
        << R"({"__action":"collection.addRequest","request":{"name":5}})"_ba << u"*"_s << before;
    QTest::newRow("rename") << QString() << R"({"__action":"collection.rename","collectionId":"c2","name":"Renamed"})"_ba
        << QString() << u"c1=One(1) c2=Renamed(0) active=c1 request=One request"_s;
    QTest::newRow("rename without a name keeps it") << QString()
        << R"({"__action":"collection.rename","collectionId":"c2","name":null})"_ba << QString() << before;
    QTest::newRow("rename: unknown collection") << QString()
        << R"({"__action":"collection.rename","collectionId":"zz","name":"x"})"_ba
        << u"Exception: collection.rename could not find collection: zz"_s << before;
    QTest::newRow("delete needs an id") << QString() << R"({"__action":"collection.delete"})"_ba
        << u"Exception: collection.delete requires collectionId"_s << before;
    QTest::newRow("delete: unknown collection") << QString()
        << R"({"__action":"collection.delete","collectionId":"zz"})"_ba
        << u"Exception: collection.delete could not find collection: zz"_s << before;
    QTest::newRow("delete makes the first collection active") << QString()
        << R"({"__action":"collection.delete","collectionId":"c1"})"_ba << QString()
        << u"c2=Two(0) active=c2 request=none"_s;
    QTest::newRow("add request without any active collection") << u"none active"_s
        << R"({"__action":"collection.addRequest"})"_ba
        << u"Exception: collection.addRequest could not find collection: null"_s
        << u"c1=One(1) c2=Two(0) active=none request=none"_s;
    QTest::newRow("delete the only collection") << u"only c1"_s
        << R"({"__action":"collection.delete","collectionId":"c1"})"_ba << QString()
        << u"fresh=My Collection(1) active=fresh request=New Request"_s;
    QTest::newRow("unknown collection name") << QString() << R"({"__action":"collection.frob"})"_ba
        << u"Exception: Unknown collection action: collection.frob"_s << before;
    QTest::newRow("the collection actions read action before __action") << QString()
        << R"({"__action":"collection.create","action":"collection.delete","collectionId":"c2"})"_ba
        << QString() << u"c1=One(1) active=c1 request=One request"_s;
}

void tst_LegacyActionInterpreter::collectionActions()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, action);
    QFETCH(QString, failure);
    QFETCH(QString, workspace);
    if (setup == u"only c1"_s)
        appState->collections.pop_back();
    if (setup == u"none active"_s) {
        appState->activeCollection.reset();
        appState->activeRequest.reset();
    }
    const QString failed = failureOf(json(action));
    if (failure == u"*"_s)
        QVERIFY(!failed.isEmpty());
    else
        QCOMPARE(failed, failure);
    QCOMPARE(this->workspace(), workspace);
}

void tst_LegacyActionInterpreter::onlyMapsAndKnownNames()
{
    // A list is not applied here (the main interpreter applies lists element by element).
    apply(json(R"([{"__action":"setPluginData","key":"k","value":1}])"));
    apply(json(R"({"__action":"noSuchAction","key":"k","value":1})"));
    apply(json(R"({"key":"k","value":1})"));
    QVERIFY(!findMember(appState->pluginData, "k"));
    QVERIFY(manager->runs.empty());
    // The device names only the main interpreter lists do nothing here either.
    apply(json(R"({"__action":"runCommand","command":"x"})"));
    apply(json(R"({"__action":"triggerTarget","targetId":"x"})"));
    QVERIFY(manager->runs.empty());
}

void tst_LegacyActionInterpreter::messageDialogIsAwaited()
{
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        auto apply = renderer->composition.actions.legacy.handlePluginActionResult(
            json(R"({"action":"showMessage","message":"hi"})"));
        co_await apply;
        done = true;
    };
    auto task = run();
    QCoreApplication::processEvents();
    QCOMPARE(dialog.titles, std::vector<std::string>{"Message"});
    QVERIFY(!done);
    dialog.close();
    QVERIFY(done);

    // The main interpreter hands names it does not list to this one.
    done = false;
    auto viaMain = [&]() -> QCoro::Task<> {
        auto apply = renderer->composition.actions.interpreter.handlePluginActionResultAny(
            json(R"({"action":"showMessage","title":"T"})"));
        co_await apply;
        done = true;
    };
    auto second = viaMain();
    QCOMPARE(dialog.titles.back(), "T");
    QVERIFY(!done);
    dialog.close();
    QVERIFY(done);
}

void tst_LegacyActionInterpreter::interfaceChanges_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("commands"); // run through the command layer
    QTest::addColumn<QString>("hidden");

    QTest::newRow("ui.hide applies through the main interpreter")
        << R"({"__action":"ui.hide","targetId":"t"})"_ba << QStringList{} << u"t"_s;
    QTest::newRow("a name in other letter case is applied once like the listed name")
        << R"({"action":"ui.HIDE","targetId":"t"})"_ba << QStringList{} << u"t"_s;
    QTest::newRow("a multi step with its payload runs as a command")
        << R"({"__action":"multi","actions":[{"__action":"ui.hide","payload":{"targetId":"p"}}]})"_ba
        << QStringList{u"ui.hide"_s} << u"p"_s;
    QTest::newRow("a multi step with its own fields applies them")
        << R"({"__action":"multi","steps":[{"__action":"ui.hide","targetId":"own"}]})"_ba
        << QStringList{} << u"own"_s;
    QTest::newRow("a step keeps its own action")
        << R"({"__action":"multi","actions":[{"action":"ui.show","__action":"ui.hide","targetId":"s"}]})"_ba
        << QStringList{} << QString();
    QTest::newRow("other ui names run as commands")
        << R"({"__action":"ui.custom","payload":{"targetId":"t"}})"_ba
        << QStringList{u"ui.custom"_s} << QString();
}

void tst_LegacyActionInterpreter::interfaceChanges()
{
    QFETCH(QByteArray, result);
    QFETCH(QStringList, commands);
    QFETCH(QString, hidden);
    // The command layer answers the interface changes with an action of the same name carrying
    // the payload; a name in other letter case would come back in that case.
    manager->answers["ui.hide"] = json(R"({"__action":"ui.hide","targetId":"p"})");
    manager->answers["ui.custom"] = Json();
    manager->answers["ui.HIDE"] = json(R"({"__action":"ui.HIDE","targetId":"t"})");
    apply(json(result));
    QStringList ran;
    for (const std::string &id : manager->runIds())
        ran << QString::fromStdString(id);
    QCOMPARE(ran, commands);
    QStringList hiddenIds;
    for (const std::string &id : renderer->runtimeUi().hiddenTargets())
        hiddenIds << QString::fromStdString(id);
    QCOMPARE(hiddenIds.join(u','), hidden);
}

void tst_LegacyActionInterpreter::setFieldsSend_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("sends");
    QTest::newRow("send true") << R"("send":true)"_ba << true;
    QTest::newRow("sendAfterSetFields true") << R"("sendAfterSetFields":true)"_ba << true;
    QTest::newRow("send as the text true") << R"("send":"true")"_ba << false;
    QTest::newRow("send false") << R"("send":false)"_ba << false;
}

void tst_LegacyActionInterpreter::setFieldsSend()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, sends);
    manager->answers["core.request.send"] = Json();
    apply(json(R"({"__action":"setFields","fields":{"activeRequest.url":"https://x.test/"},)"_ba +
               extra + "}"));
    QCOMPARE(appState->activeRequest->url, "https://x.test/");
    QCOMPARE(manager->runIds(), sends ? std::vector<std::string>{"core.request.send"}
                                      : std::vector<std::string>{});
    if (sends)
        QCOMPARE(jsonText(manager->runs[0].second), u"{}"_s);
}

void tst_LegacyActionInterpreter::setPluginDataWithoutKey()
{
    apply(json(R"({"__action":"setPluginData","key":"  ","value":1})"));
    QVERIFY(!findMember(appState->pluginData, "  "));
    // No hard clear here: an empty map merges into the stored one.
    appState->setPluginData("runtimeUiMutationTestResults", Json{{"a", 1}});
    apply(json(R"({"action":"setPluginData","key":"runtimeUiMutationTestResults","value":{}})"));
    QCOMPARE(jsonText(appState->pluginData["runtimeUiMutationTestResults"]), u"{\"a\":1}"_s);
}

void tst_LegacyActionInterpreter::debugLogKeepsTheNewestLines()
{
    Json lines = Json::array();
    for (std::size_t index = 0; index < pluginDebugLogLimit; ++index)
        lines.push_back("line " + std::to_string(index));
    appState->pluginData["pluginDebugLogs"] = lines;
    int notified = 0;
    QObject::connect(appState.get(), &AppState::changed, appState.get(), [&] { ++notified; });
    apply(json(R"({"__action":"debug.log"})"));
    const Json &kept = appState->pluginData["pluginDebugLogs"];
    QCOMPARE(kept.size(), pluginDebugLogLimit);
    QCOMPARE(kept.front().get<std::string>(), "line 1");
    const QString last = QString::fromStdString(kept.back().get<std::string>());
    QVERIFY2(last.endsWith(u"] [info] [unknown-plugin] Debug log"_s), qPrintable(last));
    QVERIFY(notified > 0);
    QVERIFY(appState->saves() > 0);
}

void tst_LegacyActionInterpreter::ownershipReport()
{
    layout = json(R"({"type":"column","id":"root","children":[
        {"type":"row","id":"r","pluginOwner":"p1","children":[
            {"type":"button","id":"b","ownerPluginId":"p2"},
            {"type":"button","id":"emptyOwner","pluginOwner":"","ownerPluginId":"p3"},
            {"type":"text","pluginId":"p4"}]}]})");
    apply(json(R"({"__action":"ui.ownership.inspect"})"));
    const Json &report = appState->pluginData["uiOwnershipRegistry"];
    QCOMPARE(jsonText(report.at("owners")), QString::fromUtf8(R"({"r":"p1","b":"p2"})"));
    QVERIFY(report.at("updatedAt").is_string());
}

void tst_LegacyActionInterpreter::goneRendererAppliesNothing()
{
    renderer->dispose();
    apply(json(R"({"__action":"setPluginData","key":"k","value":1})"));
    apply(json(R"({"__action":"collection.delete"})"));
    QVERIFY(!findMember(appState->pluginData, "k"));
}

QTEST_GUILESS_MAIN(tst_LegacyActionInterpreter)
#include "tst_legacy_action_interpreter.moc"

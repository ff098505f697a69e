#include "common/DebugLog.h"
#include "runtime/RuntimeUiMutationController.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_MutationController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void operations_data();
    void operations();
    void logLines_data();
    void logLines();
    void copiesAreDetached();
    void clearNodeOverridesWhere();

private:
    QStringList lines;
};

void tst_MutationController::init()
{
    lines.clear();
    setLogRedactor({});
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
}

void tst_MutationController::cleanup()
{
    setLogSink({});
    setLogRedactor(nullptr);
}

namespace {

// Runs one operation written as [name, target, argument].
void runStep(RuntimeUiMutationController &controller, const Json &step)
{
    const std::string name = step.at(0).get<std::string>();
    const std::string target = step.size() > 1 ? step.at(1).get<std::string>() : std::string();
    const Json argument = step.size() > 2 ? step.at(2) : Json();
    if (name == "setNodeOverrides")
        controller.setNodeOverrides(target, argument);
    else if (name == "clearNodeOverrides")
        controller.clearNodeOverrides(target);
    else if (name == "setMutation")
        controller.setMutation(target, argument);
    else if (name == "replaceWith")
        controller.replaceWith(target, argument);
    else if (name == "empty")
        controller.empty(target);
    else if (name == "prependNode")
        controller.prependNode(target, argument);
    else if (name == "appendNode")
        controller.appendNode(target, argument);
    else if (name == "clearMutations")
        controller.clearMutations(target);
    else if (name == "clearBlockingMutations")
        controller.clearBlockingMutations(target);
    else if (name == "setHidden")
        controller.setHidden(target, argument);
    else if (name == "showAll")
        controller.showAll();
    else if (name == "resetAll")
        controller.resetAll();
    else
        QFAIL(qPrintable("unknown operation " + QString::fromStdString(name)));
}

} // namespace

void tst_MutationController::operations_data()
{
    QTest::addColumn<QByteArray>("steps");
    // The state after the steps, read through the controller's own readers for `target`.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("mutations");
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<QByteArray>("hidden");
    // Notifications of the last step only.
    QTest::addColumn<int>("lastNotifications");

    QTest::newRow("append adds at the end")
        << R"([["appendNode","p",{"id":"a"}],["appendNode","p",{"id":"b"}]])"_ba << u"p"_s
        << R"({"append":[{"id":"a"},{"id":"b"}]})"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("prepend A then B gives B, A")
        << R"([["prependNode","p",{"id":"a"}],["prependNode","p",{"id":"b"}]])"_ba << u"p"_s
        << R"({"prepend":[{"id":"b"},{"id":"a"}]})"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("a prepend list that is no list starts again")
        << R"([["setMutation","p",{"prepend":"x"}],["prependNode","p",{"id":"a"}]])"_ba << u"p"_s
        << R"({"prepend":[{"id":"a"}]})"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("replaceWith then empty keeps both")
        << R"([["replaceWith","p",{"type":"text"}],["empty","p"]])"_ba << u"p"_s
        << R"({"replaceWith":{"type":"text"},"empty":true})"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("clearBlockingMutations removes both and the entry")
        << R"([["replaceWith","p",{"type":"text"}],["empty","p"],["clearBlockingMutations","p"]])"_ba
        << u"p"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("clearBlockingMutations keeps the rest")
        << R"([["appendNode","p",{"id":"a"}],["empty","p"],["clearBlockingMutations","p"]])"_ba
        << u"p"_s << R"({"append":[{"id":"a"}]})"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("clearBlockingMutations of an append-only mutation does nothing")
        << R"([["appendNode","p",{"id":"a"}],["clearBlockingMutations","p"]])"_ba << u"p"_s
        << R"({"append":[{"id":"a"}]})"_ba
        << "{}"_ba
        << "[]"_ba << 0;
    QTest::newRow("clearMutations without an entry does not notify")
        << R"([["clearMutations","p"]])"_ba << u"p"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 0;
    QTest::newRow("clearMutations of an entry notifies")
        << R"([["empty","p"],["clearMutations","p"]])"_ba << u"p"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("aliases reach one override entry; the second keys win")
        << R"([["setNodeOverrides","send button",{"label":"A","x":1}],
               ["setNodeOverrides","sendButton",{"label":"B"}]])"_ba
        << u"SEND"_s << "{}"_ba
        << R"({"label":"B","x":1})"_ba
        << "[]"_ba << 1;
    QTest::newRow("empty overrides make an entry and notify")
        << R"([["setNodeOverrides","p",{}]])"_ba << u"p"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("clearing an empty overrides entry still notifies")
        << R"([["setNodeOverrides","p",{}],["clearNodeOverrides","p"]])"_ba << u"p"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("clearNodeOverrides without an entry does not notify")
        << R"([["clearNodeOverrides","p"]])"_ba << u"p"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 0;
    QTest::newRow("setHidden true hides the canonical id")
        << R"([["setHidden"," right panel ",true]])"_ba << u"rightPanel"_s << "{}"_ba
        << "{}"_ba
        << R"(["rightPanel"])"_ba << 1;
    QTest::newRow("setHidden with the text true shows the target")
        << R"([["setHidden","a",true],["setHidden","a","true"]])"_ba << u"a"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("showing a target that was not hidden still notifies")
        << R"([["setHidden","a",false]])"_ba << u"a"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("hiding again keeps the first place")
        << R"([["setHidden","a",true],["setHidden","b",true],["setHidden","a",true]])"_ba << u"a"_s
        << "{}"_ba
        << "{}"_ba
        << R"(["a","b"])"_ba << 1;
    QTest::newRow("showAll notifies also when nothing was hidden")
        << R"([["showAll"]])"_ba << u"a"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
    QTest::newRow("resetAll clears everything")
        << R"([["setHidden","a",true],["empty","a"],["setNodeOverrides","a",{"x":1}],
               ["resetAll"]])"_ba
        << u"a"_s << "{}"_ba
        << "{}"_ba
        << "[]"_ba << 1;
}

void tst_MutationController::operations()
{
    QFETCH(QByteArray, steps);
    QFETCH(QString, target);
    QFETCH(QByteArray, mutations);
    QFETCH(QByteArray, overrides);
    QFETCH(QByteArray, hidden);
    QFETCH(int, lastNotifications);

    int notifications = 0;
    RuntimeUiMutationController controller([&] { ++notifications; });
    const Json list = json(steps);
    for (std::size_t i = 0; i < list.size(); ++i) {
        notifications = 0;
        runStep(controller, list.at(i));
    }
    QCOMPARE(notifications, lastNotifications);
    QCOMPARE(jsonText(controller.mutationsFor(target.toStdString())), jsonText(json(mutations)));
    QCOMPARE(jsonText(controller.nodeOverridesFor(target.toStdString())),
             jsonText(json(overrides)));
    QCOMPARE(jsonText(Json(controller.hiddenTargets())), jsonText(json(hidden)));
    QCOMPARE(controller.isHidden(target.toStdString()), !json(hidden).empty());
}

void tst_MutationController::logLines_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("line");
    QTest::newRow("override")
        << R"(["setNodeOverrides","send button",{"label":"x","width":3}])"_ba
        << u"RUNTIME OVERRIDE SET target=send button canonical=sendButton keys=label,width"_s;
    QTest::newRow("mutation")
        << R"(["setMutation","p",{"empty":true}])"_ba
        << u"RUNTIME MUTATION SET target=p canonical=p patch={\"empty\":true}"_s;
    QTest::newRow("hidden")
        << R"(["setHidden","right-panel",true])"_ba
        << u"RUNTIME HIDDEN SET target=right-panel canonical=rightPanel hidden=true next=[rightPanel]"_s;
    QTest::newRow("hidden by text")
        << R"(["setHidden","a","true"])"_ba
        << u"RUNTIME HIDDEN SET target=a canonical=a hidden=true next=[]"_s;
    QTest::newRow("reset") << R"(["resetAll"])"_ba << u"RUNTIME RESET ALL"_s;
}

void tst_MutationController::logLines()
{
    QFETCH(QByteArray, step);
    QFETCH(QString, line);
    RuntimeUiMutationController controller({});
    runStep(controller, json(step));
    QCOMPARE(lines, QStringList{line});
}

void tst_MutationController::copiesAreDetached()
{
    RuntimeUiMutationController controller({});
    controller.setNodeOverrides("a", Json{{"label", "x"}});
    controller.appendNode("a", Json{{"id", "n"}});
    Json overrides = controller.nodeOverridesFor("a");
    overrides["label"] = "changed";
    Json mutation = controller.mutationsFor("a");
    mutation.erase("append");
    std::vector<std::string> hidden = controller.hiddenTargets();
    hidden.push_back("b");
    QCOMPARE(jsonText(controller.nodeOverridesFor("a")), u"{\"label\":\"x\"}"_s);
    QCOMPARE(jsonText(controller.mutationsFor("a")), u"{\"append\":[{\"id\":\"n\"}]}"_s);
    QVERIFY(controller.hiddenTargets().empty());
}

void tst_MutationController::clearNodeOverridesWhere()
{
    int notifications = 0;
    RuntimeUiMutationController controller([&] { ++notifications; });
    controller.setNodeOverrides("response.body", Json{{"x", 1}});
    controller.setNodeOverrides("response.title", Json{{"x", 1}});
    controller.setNodeOverrides("urlInput", Json{{"x", 1}});
    notifications = 0;
    controller.clearNodeOverridesWhere(
        [](const std::string &id) { return id.rfind("response.", 0) == 0; });
    QCOMPARE(notifications, 1);
    QVERIFY(!controller.hasNodeOverrides("response.body"));
    QVERIFY(controller.hasNodeOverrides("urlInput"));
    controller.clearNodeOverridesWhere([](const std::string &) { return false; });
    QCOMPARE(notifications, 1);
}

QTEST_APPLESS_MAIN(tst_MutationController)
#include "tst_mutation_controller.moc"

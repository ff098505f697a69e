#include "common/Failure.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginScriptInputs.h"
#include "plugins/PluginWorkerSession.h"
#include "support/AwaitTask.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace std::chrono_literals;

// The large inputs of scripts, shared with the worker instead of embedded in each script: a
// script reads the same values either way, its copy is its own, and no script can change what
// the next one reads.
class tst_PluginScriptInputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sharedReadsAsEmbedded_data();
    void sharedReadsAsEmbedded();
    void eachScriptHasItsOwnCopy();
    void scriptsCannotReplaceTheSharedInputs();
    void workerGetsEachTextOncePerChange();
    void restartedWorkerGetsTheTextsAgain();
    void aTextInSeveralPlacesCrossesOnce();
    void largeTextsComeBackInTheirPlaces();
    void stringsCrossAsTheyAre_data();
    void stringsCrossAsTheyAre();
};

namespace {

// A state with members well above the size that is shared, one small member, and keys that
// need escaping in the names of the shared texts.
Json largeState(int requests = 300)
{
    Json collections = Json::array();
    for (int i = 0; i < requests; ++i)
        collections.push_back({{"id", "r" + std::to_string(i)},
                               {"url", "https://example.test/" + std::to_string(i)}});
    Json list = Json::array();
    for (int i = 0; i < 2000; ++i)
        list.push_back(i);
    return Json{
        {"collections", collections},
        {"loading", false},
        {"a/b~c", {{"list", list}, {"small", "s"}}},
        {"pluginData", {{"p", {{"variables", {{"token", std::string(5000, 'x')}}}}}, {"q", 1}}},
        {"response", nullptr}};
}

std::string probeWith(PluginWorkerSession &session, PluginScriptInputs &inputs, const Json &value,
                      const std::string &probe, bool *shared = nullptr);

// Evaluates `probe` (a function of `v`) over the expression of `value` in `session`, holding
// the texts that the inputs share first.
std::string probeIn(PluginWorkerSession &session, PluginScriptInputs::Form form, const Json &value,
                    const std::string &probe, bool *shared = nullptr)
{
    PluginScriptInputs inputs(form);
    return probeWith(session, inputs, value, probe, shared);
}

// As probeIn, with the two large members of `value` handed over as texts written beforehand.
std::string probeWithTexts(PluginWorkerSession &session, PluginScriptInputs::Form form,
                           const Json &value, const std::string &probe)
{
    PluginScriptInputs inputs(form);
    Json rest = value;
    rest["collections"] = nullptr;
    rest["a/b~c"]["list"] = nullptr;
    inputs.useText("v/collections", std::make_shared<const std::string>(dumpJson(value["collections"])));
    inputs.useText("v/a~1b~0c/list",
                   std::make_shared<const std::string>(dumpJson(value["a/b~c"]["list"])));
    return probeWith(session, inputs, rest, probe);
}

std::string probeWith(PluginWorkerSession &session, PluginScriptInputs &inputs, const Json &value,
                      const std::string &probe, bool *shared)
{
    const std::string expression = inputs.expression("v", value);
    for (const PluginSharedText &text : inputs.sharedTexts())
        session.holdSharedText(text.name, *text.text, text.asString);
    if (shared)
        *shared = !inputs.sharedTexts().empty();
    const PluginWorkerReply reply =
        session.evaluate(1, "(function (v) { return String(" + probe + "); })(" + expression + ")");
    return reply.ok ? reply.result : "failed: " + reply.error;
}

} // namespace

void tst_PluginScriptInputs::sharedReadsAsEmbedded_data()
{
    QTest::addColumn<QString>("probe");
    QTest::newRow("the whole value") << "JSON.stringify(v)";
    QTest::newRow("member order") << "Object.keys(v).join()";
    QTest::newRow("member types")
        << "JSON.stringify(Object.entries(v).map(([k, x]) => [k, typeof x, Array.isArray(x)]))";
    QTest::newRow("a large list") << "v.collections.length + ':' + v.collections[299].id";
    QTest::newRow("a nested large map") << "v['a/b~c'].list.length + v['a/b~c'].small";
    QTest::newRow("written before it is read") << "(v.collections = 1, JSON.stringify(v))";
    QTest::newRow("frozen before it is read")
        << "(Object.freeze(v), v.collections.length + ':' + Object.isFrozen(v))";
    QTest::newRow("deleted") << "(delete v.collections, 'collections' in v)";
    QTest::newRow("own members") << "v.hasOwnProperty('collections') + ':' + ('pluginData' in v)";
    QTest::newRow("copied") << "JSON.stringify(Object.assign({}, v))";
    QTest::newRow("the same object twice") << "v.collections === v.collections";
}

void tst_PluginScriptInputs::sharedReadsAsEmbedded()
{
    QFETCH(QString, probe);
    PluginWorkerSession session(PluginScriptLimits{});
    const Json state = largeState();
    bool shared = false;
    const std::string sharedResult =
        probeIn(session, PluginScriptInputs::Form::Shared, state, probe.toStdString(), &shared);
    QVERIFY(shared);
    const std::string embeddedResult =
        probeIn(session, PluginScriptInputs::Form::Embedded, state, probe.toStdString());
    QCOMPARE(QString::fromStdString(sharedResult), QString::fromStdString(embeddedResult));
    QVERIFY(!sharedResult.starts_with("failed"));
    // Members given as texts written beforehand read the same, in both forms.
    for (const auto form : {PluginScriptInputs::Form::Shared, PluginScriptInputs::Form::Embedded})
        QCOMPARE(QString::fromStdString(probeWithTexts(session, form, state, probe.toStdString())),
                 QString::fromStdString(embeddedResult));
}

void tst_PluginScriptInputs::eachScriptHasItsOwnCopy()
{
    PluginWorkerSession session(PluginScriptLimits{});
    const Json state = largeState();
    const std::string changes =
        "(v.collections.push(1), v['a/b~c'].list.length = 0, v.pluginData.p.variables.token = 'y', "
        "v.collections.length)";
    QCOMPARE(probeIn(session, PluginScriptInputs::Form::Shared, state, changes), "301");
    QCOMPARE(probeIn(session, PluginScriptInputs::Form::Shared, state,
                     "v.collections.length + ':' + v['a/b~c'].list.length + ':' + "
                     "v.pluginData.p.variables.token.length"),
             "300:2000:5000");
}

void tst_PluginScriptInputs::scriptsCannotReplaceTheSharedInputs()
{
    PluginWorkerSession session(PluginScriptLimits{});
    const Json state = largeState();
    const std::string tampering = R"((() => {
  const fake = () => ({ collections: [] });
  const attempts = [
    () => { globalThis.__sharedJson = fake; },
    () => { Object.defineProperty(globalThis, '__sharedJson', { value: fake }); },
    () => { delete globalThis.__sharedJson; },
    () => { globalThis.__lazyMembers = (object) => object; },
    () => { delete globalThis.__lazyMembers; },
    () => { __sharedJson.call = fake; __lazyMembers.apply = fake; },
    () => { Object.defineProperty = () => {}; },
  ];
  attempts.forEach((attempt) => { try { attempt(); } catch (error) {} });
  return v.collections.length;
})())";
    QCOMPARE(probeIn(session, PluginScriptInputs::Form::Shared, state, tampering), "300");
    QCOMPARE(probeIn(session, PluginScriptInputs::Form::Shared, state,
                     "v.collections.length + ':' + v['a/b~c'].list.length"),
             "300:2000");
}

void tst_PluginScriptInputs::workerGetsEachTextOncePerChange()
{
    PluginCommandWorker worker({30'000ms, 60'000ms});
    Json state = largeState();
    const auto run = [&worker](const Json &value) {
        PluginScriptInputs inputs(PluginScriptInputs::Form::Shared);
        const std::string script = "(function (v) { return v.collections.length + ':' + "
                                   "v['a/b~c'].list.length; })(" +
                                   inputs.expression("v", value) + ")";
        return awaitTask(worker.evaluate(script, inputs.sharedTexts()));
    };
    QCOMPARE(run(state), "300:2000");
    const std::uint64_t first = worker.sharedTextsSent();
    // The list of requests, the nested list and the large plugin entry.
    QCOMPARE(first, std::uint64_t(3));
    QCOMPARE(run(state), "300:2000");
    QCOMPARE(worker.sharedTextsSent(), first);
    // One member changes: only its text goes again.
    state["collections"].push_back(Json{{"id", "new"}});
    QCOMPARE(run(state), "301:2000");
    QCOMPARE(worker.sharedTextsSent(), first + 1);
}

// A response body is in a definition's plugin data, its second view and the state: one text,
// one crossing, each place still a copy of its own in the script.
void tst_PluginScriptInputs::aTextInSeveralPlacesCrossesOnce()
{
    PluginCommandWorker worker({30'000ms, 60'000ms});
    const std::string body(200'000, 'b');
    const Json response = {{"statusCode", 200}, {"headers", Json::object()}, {"body", body}};
    const Json data = {{"lastResponseBody", body}, {"lastResponse", response}};
    const Json app = {{"pluginData", data}, {"appData", data},
                      {"state", {{"response", response}, {"pluginData", data}}}};
    PluginScriptInputs inputs(PluginScriptInputs::Form::Shared);
    const std::string script =
        "(function (a) { a.pluginData.lastResponseBody = 'changed'; a.state.response.body += 'x';"
        " return [a.appData.lastResponseBody.length, a.state.pluginData.lastResponseBody.length,"
        " a.state.response.body.length, a.appData.lastResponse.body.length].join(); })(" +
        inputs.expression("app", app) + ")";
    QCOMPARE(awaitTask(worker.evaluate(script, inputs.sharedTexts())),
             "200000,200000,200001,200000");
    // The body alone, once for its five places: the members around it are small without it.
    QCOMPARE(worker.sharedTextsSent(), std::uint64_t(1));
}

// The large texts of a member travel apart from it and are put back where they were, in lists
// and under keys that name parts of paths, out of reach of what plugin code put on prototypes.
void tst_PluginScriptInputs::largeTextsComeBackInTheirPlaces()
{
    PluginCommandWorker worker({30'000ms, 60'000ms});
    const std::string large(100'000, 'l');
    const Json deep = {{"list", Json::array({"small", large, {{"inner", large + "2"}}})},
                       {"key/with~marks", large}};
    const Json app = {{"state", {{"deep", deep}}}};
    PluginScriptInputs inputs(PluginScriptInputs::Form::Shared);
    const std::string script =
        "(function (a) { var seen = 0; Object.defineProperty(Object.prototype, 'inner', "
        "{set: function () { seen++; }, configurable: true}); var d = a.state.deep; "
        "var text = JSON.stringify(d); delete Object.prototype.inner; "
        "return JSON.stringify([seen, text.length]) + text; })(" +
        inputs.expression("app", app) + ")";
    const std::string expected = "[0," + std::to_string(dumpJson(deep).size()) + "]" + dumpJson(deep);
    QVERIFY(awaitTask(worker.evaluate(script, inputs.sharedTexts())) == expected);
    QCOMPARE(worker.sharedTextsSent(), std::uint64_t(2));
}

void tst_PluginScriptInputs::stringsCrossAsTheyAre_data()
{
    QTest::addColumn<QByteArray>("text");
    QByteArray marks;
    while (marks.size() < 100'000)
        marks += "a \"quoted\" \\ line\n\ttab \x01 ";
    QByteArray accents;
    while (accents.size() < 100'000)
        accents += "na\xc3\xafve \xe2\x98\x83 \xf0\x9d\x84\x9e ";
    QTest::newRow("large, with marks to escape") << marks;
    QTest::newRow("large, beyond ASCII") << accents;
    QTest::newRow("small") << QByteArray("small \"one\"\n");
    QTest::newRow("empty") << QByteArray();
}

// A string given as it is reads as that string in both forms; one text given as a string and
// as JSON is two inputs, each read as what it is.
void tst_PluginScriptInputs::stringsCrossAsTheyAre()
{
    QFETCH(QByteArray, text);
    const auto given = std::make_shared<const std::string>(text.toStdString());
    const std::string literal = dumpJson(Json(*given));
    const auto asJson = std::make_shared<const std::string>(literal);
    const Json app = {{"state", {{"response", {{"statusCode", 200}, {"body", nullptr}}}}},
                      {"json", nullptr}};
    const std::string probe =
        "(function (a) { const b = a.state.response.body; return [b.length, b === " + literal +
        ", a.json === b, a.state.response.statusCode].join(); })(";
    const std::string expected = std::to_string(QString::fromUtf8(text).size()) + ",true,true,200";
    PluginCommandWorker worker({30'000ms, 60'000ms});
    for (const auto form : {PluginScriptInputs::Form::Shared, PluginScriptInputs::Form::Embedded}) {
        PluginScriptInputs inputs(form);
        inputs.useString("app/state/response/body", given);
        inputs.useText("app/json", asJson);
        const std::string script = probe + inputs.expression("app", app) + ")";
        QCOMPARE(awaitTask(worker.evaluate(script, inputs.sharedTexts())), expected);
    }
    // The same block again does not cross again; a string and a JSON text are never taken for
    // one another, even of the same bytes.
    PluginScriptInputs again(PluginScriptInputs::Form::Shared);
    again.useString("app/state/response/body", given);
    again.useText("app/json", asJson);
    const std::uint64_t sent = worker.sharedTextsSent();
    const std::string script = probe + again.expression("app", app) + ")";
    QCOMPARE(awaitTask(worker.evaluate(script, again.sharedTexts())), expected);
    QCOMPARE(worker.sharedTextsSent(), sent);
    PluginScriptInputs same(PluginScriptInputs::Form::Shared);
    same.useString("app/a", asJson);
    same.useText("app/b", asJson);
    const std::string both = "(function (a) { return [a.a === " + dumpJson(Json(literal)) +
                             ", a.b === " + literal + "].join(); })(" +
                             same.expression("app", Json{{"a", nullptr}, {"b", nullptr}}) + ")";
    QCOMPARE(awaitTask(worker.evaluate(both, same.sharedTexts())), "true,true");
}

void tst_PluginScriptInputs::restartedWorkerGetsTheTextsAgain()
{
    PluginCommandWorker worker({30'000ms, 3'000ms});
    const Json state = largeState();
    PluginScriptInputs inputs(PluginScriptInputs::Form::Shared);
    const std::string script =
        "(function (v) { return v.collections.length; })(" + inputs.expression("v", state) + ")";
    QCOMPARE(awaitTask(worker.evaluate(script, inputs.sharedTexts())), "300");
    const std::uint64_t sent = worker.sharedTextsSent();
    try {
        awaitTask(worker.evaluate("while (true) {}"));
        QFAIL("the endless script ended");
    } catch (const Failure &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()),
                 QString::fromStdString(kPluginCommandTimedOutText));
    }
    // A fresh worker holds nothing: the texts go again.
    QCOMPARE(awaitTask(worker.evaluate(script, inputs.sharedTexts())), "300");
    QCOMPARE(worker.sharedTextsSent(), 2 * sent);
}

QTEST_GUILESS_MAIN(tst_PluginScriptInputs)
#include "tst_plugin_script_inputs.moc"

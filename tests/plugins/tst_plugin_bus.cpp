#include "common/Clock.h"
#include "common/Failure.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginBusApi.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptRuntime.h"
#include "plugins/TransformContext.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"

#include <QTest>


using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The trace entry without its clock-made id and time.
Json withoutStamp(Json entry)
{
    entry.erase("id");
    entry.erase("at");
    return entry;
}

// Evaluates `expression` in a fresh runtime where `bus` is the bus object made from
// `busState` and `pluginId` (script text), and returns JSON.stringify of the result.
QString evaluateWithBus(const QByteArray &busState, const QByteArray &pluginId,
                        const QByteArray &expression)
{
    const std::string code = "var bus = (" + std::string(pluginBusApiSource()) + ")(" +
                             busState.toStdString() + ", " + pluginId.toStdString() +
                             "); JSON.stringify(" + expression.toStdString() + ")";
    PluginScriptRuntime runtime(PluginScriptLimits{}, nullptr);
    const PluginScriptOutcome outcome = evaluatePluginCommandCodeWithRuntime(runtime, code);
    return outcome.ok ? QString::fromStdString(outcome.result)
                      : u"error: "_s + QString::fromStdString(outcome.error);
}

} // namespace

class tst_PluginBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void setVariable_data();
    void setVariable();
    void refusedActions_data();
    void refusedActions();
    void publish();
    void traceAndUnknownActions_data();
    void traceAndUnknownActions();
    void bounds_data();
    void bounds();
    void traceKeepsTheNewest200();
    void busEntryStaysWithinThePluginDataLimit();
    void privateNames_data();
    void privateNames();
    void snapshot();
    void busObject_data();
    void busObject();
    void busObjectActionsReachTheBus();
    void privateNamesStayOutOfPluginViews();

private:
    Json apply(const QByteArray &action, std::optional<std::string> pluginId = std::nullopt)
    {
        return awaitTask(manager->handlePluginBusAction(json(action), std::move(pluginId)));
    }
    const Json &stored() const { return state->pluginData.at("pluginBus"); }

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<PluginManager> manager;
};

void tst_PluginBus::init()
{
    manager.reset();
    clock.reset(); // the old clock uninstalls itself when it goes
    clock = std::make_unique<FakeClock>();
    state = std::make_unique<CountingAppState>();
    manager = std::make_unique<PluginManager>(*state);
}

void tst_PluginBus::setVariable_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("pluginId"); // empty: not named
    QTest::addColumn<QByteArray>("variables");
    QTest::addColumn<QByteArray>("trace");

    QTest::newRow("alias, trimmed name")
        << R"({"__action":"bus.setVariable","name":"  city ","value":"Paris"})"_ba << QByteArray()
        << R"({"city":"Paris"})"_ba
        << R"({"type":"pluginBus.setVariable","pluginId":null,"name":"city","private":false,)"
           R"("value":"Paris"})"_ba;
    QTest::newRow("name from key, value from data")
        << R"({"__action":"pluginBus.setVariable","key":"n","data":5})"_ba << QByteArray()
        << R"({"n":5})"_ba
        << R"({"type":"pluginBus.setVariable","pluginId":null,"name":"n","private":false,)"
           R"("value":5})"_ba;
    QTest::newRow("a null value member wins over data")
        << R"({"__action":"pluginBus.setVariable","key":"n","data":5,"value":null})"_ba
        << QByteArray() << R"({"n":null})"_ba
        << R"({"type":"pluginBus.setVariable","pluginId":null,"name":"n","private":false,)"
           R"("value":null})"_ba;
    QTest::newRow("output, name from channel, plugin id from the action")
        << R"({"action":"bus.output","channel":"c","value":[1],"pluginId":"from-action"})"_ba
        << QByteArray() << R"({"c":[1]})"_ba
        << R"({"type":"pluginBus.output","pluginId":"from-action","name":"c","private":false,)"
           R"("value":[1]})"_ba;
    QTest::newRow("the named plugin id wins over the action's")
        << R"({"__action":null,"action":"pluginBus.output","name":"x","pluginId":"a"})"_ba
        << "named"_ba << R"({"x":null})"_ba
        << R"({"type":"pluginBus.output","pluginId":"named","name":"x","private":false,)"
           R"("value":null})"_ba;
    QTest::newRow("a private name is stored with its value and traced without it")
        << R"({"__action":"pluginBus.setVariable","name":"_scratch","value":"s"})"_ba
        << QByteArray() << R"({"_scratch":"s"})"_ba
        << R"({"type":"pluginBus.setVariable","pluginId":null,"name":"_scratch","private":true,)"
           R"("value":"[private]"})"_ba;
}

void tst_PluginBus::setVariable()
{
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, pluginId);
    QFETCH(QByteArray, variables);
    QFETCH(QByteArray, trace);
    state->pluginData["pluginBus"] = json(R"({"variables":{"old":1},"other":true})");

    const Json result =
        apply(action, pluginId.isEmpty() ? std::nullopt : std::optional(pluginId.toStdString()));
    Json expectedVariables = json(R"({"old":1})");
    expectedVariables.update(json(variables));
    QCOMPARE(jsonText(result.at("variables")), jsonText(expectedVariables));
    QVERIFY(result.at("other").get<bool>());
    QCOMPARE(result.at("trace").size(), std::size_t(1));
    QCOMPARE(jsonText(withoutStamp(result.at("trace").at(0))), QString::fromUtf8(trace));
    QCOMPARE(result.at("trace").at(0).at("at").get<std::string>(), isoLocal(clock->nowMicros()));
    // Stored before the save, which the action waits for.
    QCOMPARE(jsonText(stored()), jsonText(result));
    QCOMPARE(state->events, (QStringList{u"notify"_s, u"save"_s, u"save done"_s}));
}

void tst_PluginBus::refusedActions_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("failure");
    const QString noName = u"pluginBus output requires a variable name."_s;
    const QString noChannel = u"pluginBus publish requires a channel."_s;
    QTest::newRow("blank name") << R"({"__action":"pluginBus.output","name":"  "})"_ba << noName;
    QTest::newRow("no name at all") << R"({"__action":"bus.setVariable","value":1})"_ba << noName;
    QTest::newRow("null name, nothing else") << R"({"__action":"bus.output","name":null})"_ba
                                            << noName;
    QTest::newRow("an empty name hides the key")
        << R"({"__action":"pluginBus.setVariable","name":"","key":"k"})"_ba << noName;
    QTest::newRow("no channel") << R"({"__action":"pluginBus.publish"})"_ba << noChannel;
    QTest::newRow("blank channel") << R"({"__action":"bus.publish","channel":" "})"_ba
                                   << noChannel;
}

void tst_PluginBus::refusedActions()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, failure);
    try {
        apply(action);
        QFAIL("the action was applied");
    } catch (const Failure &error) {
        QCOMPARE(QString::fromStdString(error.message()), failure);
    }
    QVERIFY(!state->pluginData.contains("pluginBus"));
    QVERIFY(state->events.isEmpty());
}

void tst_PluginBus::publish()
{
    apply(R"({"__action":"pluginBus.publish","name":" news ","value":[1,2]})"_ba, "p");
    const std::string at = isoLocal(clock->nowMicros());
    QCOMPARE(jsonText(stored().at("channels")),
             jsonText(Json{{"news",
                          {{"channel", "news"},
                           {"data", {1, 2}},
                           {"pluginId", "p"},
                           {"updatedAt", at}}}}));

    clock->advanceMillis(5);
    apply(R"({"__action":"bus.publish","channel":"news","data":null,"value":3})"_ba);
    QCOMPARE(jsonText(stored().at("channels")),
             jsonText(Json{{"news",
                          {{"channel", "news"},
                           {"data", nullptr},
                           {"pluginId", nullptr},
                           {"updatedAt", isoLocal(clock->nowMicros())}}}}));
    const Json &trace = stored().at("trace");
    QCOMPARE(trace.size(), std::size_t(2));
    QCOMPARE(jsonText(withoutStamp(trace.at(0))),
             uR"({"type":"pluginBus.publish","pluginId":"p","channel":"news","private":false,)"
             uR"("data":[1,2]})"_s);
    QCOMPARE(jsonText(withoutStamp(trace.at(1))),
             uR"({"type":"pluginBus.publish","pluginId":null,"channel":"news","private":false,)"
             uR"("data":null})"_s);
    QVERIFY(std::stoll(trace.at(0).at("id").get<std::string>()) <
            std::stoll(trace.at(1).at("id").get<std::string>()));
    QCOMPARE(state->saves(), 2);
}

void tst_PluginBus::traceAndUnknownActions_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<bool>("clears");
    QTest::newRow("clearTrace") << R"({"__action":"pluginBus.clearTrace"})"_ba << true;
    QTest::newRow("its alias") << R"({"action":"bus.clearTrace","name":"x"})"_ba << true;
    QTest::newRow("an unknown action") << R"({"__action":"pluginBus.delete","name":"x"})"_ba
                                       << false;
    QTest::newRow("no action name") << R"({"name":"x","value":1})"_ba << false;
}

void tst_PluginBus::traceAndUnknownActions()
{
    QFETCH(QByteArray, action);
    QFETCH(bool, clears);
    const Json before = json(R"({"variables":{"a":1},"trace":[{"id":"1"}],"extra":[]})");
    state->pluginData["pluginBus"] = before;

    const Json result = apply(action);
    Json expected = before;
    if (clears)
        expected["trace"] = Json::array();
    QCOMPARE(jsonText(result), jsonText(expected));
    QCOMPARE(jsonText(stored()), jsonText(expected));
    QCOMPARE(state->saves(), clears ? 1 : 0);
}

void tst_PluginBus::bounds_data()
{
    QTest::addColumn<QString>("where"); // "variable", "channel" or "plugin data"
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("markedBytes"); // 0: passed whole

    const QString longest = QString(262142, u'x');
    const QString tooLong = QString(262143, u'x');
    for (const QString &where : {u"variable"_s, u"channel"_s, u"plugin data"_s}) {
        QTest::addRow("%s of 262,144 characters of JSON", qPrintable(where))
            << where << longest << 0;
        QTest::addRow("%s of 262,145 characters of JSON", qPrintable(where))
            << where << tooLong << 262145;
    }
    // Characters, not bytes: each of these takes two bytes of UTF-8.
    QTest::newRow("two-byte characters count once") << u"variable"_s << QString(262142, u'é')
                                                    << 0;
    QTest::newRow("characters beyond the BMP count twice")
        << u"variable"_s << QString(65535, u'x') + QString::fromUcs4(U"\U0001F600").repeated(98304)
        << 262145;
}

void tst_PluginBus::bounds()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    QFETCH(int, markedBytes);
    const Json value = text.toStdString();

    Json seen;
    if (where == u"variable") {
        seen = apply(QByteArray::fromStdString(
                         dumpJson(Json{{"__action", "pluginBus.setVariable"}, {"name", "v"},
                                       {"value", value}})))
                   .at("variables")
                   .at("v");
    } else if (where == u"channel") {
        seen = apply(QByteArray::fromStdString(
                         dumpJson(Json{{"__action", "pluginBus.publish"}, {"channel", "c"},
                                       {"data", value}})))
                   .at("channels")
                   .at("c")
                   .at("data");
    } else {
        state->pluginData["v"] = value;
        seen = manager->pluginBusSnapshot().at("variables").at("v");
    }
    if (markedBytes == 0) {
        QVERIFY(seen == value);
        return;
    }
    QCOMPARE(jsonText(seen), jsonText(Json{{"__truncated", true},
                                       {"type", "text"},
                                       {"bytes", markedBytes},
                                       {"limitBytes", 262144}}));
}

void tst_PluginBus::traceKeepsTheNewest200()
{
    for (int i = 0; i < 201; ++i)
        apply(QByteArray::fromStdString(
            dumpJson(Json{{"__action", "bus.setVariable"}, {"name", "n"}, {"value", i}})));
    const Json &trace = stored().at("trace");
    QCOMPARE(trace.size(), std::size_t(200));
    for (std::size_t i = 0; i < trace.size(); ++i)
        QCOMPARE(trace.at(i).at("value").get<int>(), int(i) + 1);
}

// The bus entry stays within what plugin data stores: the trace gives up its oldest entries
// first, and a write is refused only when the variables alone would pass the limit.
void tst_PluginBus::busEntryStaysWithinThePluginDataLimit()
{
    const std::string value(250'000, 'v'); // passed on whole: under the bus's value bound
    const auto output = [&](const std::string &name) {
        awaitTask(manager->handlePluginBusAction(
            Json{{"__action", "bus.output"}, {"name", name}, {"value", value}}));
    };

    for (int i = 0; i < 40; ++i) // 10 MB of trace, one variable
        output("same");
    QVERIFY(jsonTextLength(stored()) <= AppState::pluginDataValueLimit);
    const std::size_t kept = stored().at("trace").size();
    QVERIFY2(kept > 25 && kept < 40, std::to_string(kept).c_str());
    QVERIFY(stored().at("trace").back().at("value") == value);

    std::string failure;
    std::string refusedName;
    for (int i = 0; i < 40 && failure.empty(); ++i) {
        try {
            output("v" + std::to_string(i));
        } catch (const Failure &error) {
            failure = error.what();
            refusedName = "v" + std::to_string(i);
        }
    }
    QCOMPARE(QString::fromStdString(failure),
             uR"(Plugin data "pluginBus" was not stored: its JSON text is longer than 8 MB )"
             u"(8388608 bytes)."_s);
    const Json &variables = stored().at("variables");
    QVERIFY(!variables.contains(refusedName));
    QVERIFY(variables.size() > 25);
    QVERIFY(jsonTextLength(stored()) <= AppState::pluginDataValueLimit);
    // Smaller writes still go through.
    apply(R"({"__action":"bus.setVariable","name":"small","value":1})");
    QVERIFY(stored().at("variables").at("small") == 1);
}

void tst_PluginBus::privateNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isPrivate");
    for (const QString &name : {u"_token"_s, u"auth._hidden"_s, u"Private"_s,
                                u"vault:private:item"_s, u"a/_b"_s, u"notes._tmp"_s,
                                u"PRIVATE.x"_s})
        QTest::newRow(qPrintable(name)) << name << true;
    for (const QString &name : {u"my_private"_s, u"privateNotes"_s, u"a..b"_s,
                                u"private_notes"_s, u"a_b"_s, u"x.y:z/w"_s})
        QTest::newRow(qPrintable(name)) << name << false;
}

void tst_PluginBus::privateNames()
{
    QFETCH(QString, name);
    QFETCH(bool, isPrivate);
    const Json secret{{"inner", 1}};
    const Json result = apply(QByteArray::fromStdString(dumpJson(
        Json{{"__action", "pluginBus.setVariable"}, {"name", name.toStdString()}, {"value", secret}})));
    const Json &entry = result.at("trace").at(0);
    QCOMPARE(entry.at("private").get<bool>(), isPrivate);
    QCOMPARE(jsonText(entry.at("value")), isPrivate ? u"\"[private]\""_s : jsonText(secret));
    QVERIFY(result.at("variables").at(name.toStdString()) == secret);

    // The same rule for a channel, a member inside a value and a plugin data key.
    apply(QByteArray::fromStdString(dumpJson(
        Json{{"__action", "pluginBus.publish"}, {"channel", name.toStdString()}, {"data", 1}})));
    state->pluginData["data." + name.toStdString()] = 2; // a public segment before keeps the verdict
    state->pluginData["holder"] = Json{{"variables", {{"v", {{name.toStdString(), 3}}}}}};
    const Json snapshot = manager->pluginBusSnapshot();
    QCOMPARE(snapshot.at("variables").contains(name.toStdString()), !isPrivate);
    QCOMPARE(snapshot.at("channels").contains(name.toStdString()), !isPrivate);
    QCOMPARE(snapshot.at("variables").contains("data." + name.toStdString()), !isPrivate);
    QCOMPARE(snapshot.at("variables").at("v").contains(name.toStdString()), !isPrivate);
}

void tst_PluginBus::snapshot()
{
    state->pluginData = json(R"({
        "timeout": 30,
        "weather": {"variables": {"city": "Oslo", "_raw": {"t": 1}}},
        "lastResponse": {"status": 200},
        "tags": ["a"],
        "openAiApiKey": "sk-secret",
        "uiRobotLastRun": "hidden",
        "runtimeNodeOverrides": null,
        "_hidden": 1,
        "first": {"variables": {"shared": "one", "deep": {"keep": 1, "_drop": 2}}},
        "second": {"variables": {"shared": "two"}},
        "pluginBus": {
            "variables": {"city": "Bergen", "_token": "t", "profile": {"name": "n", "_sid": "s"}},
            "channels": {"news": {"channel": "news", "data": {"user": {"_sid": "s", "name": "u"}},
                                  "pluginId": null, "updatedAt": "t"},
                         "vault:private": {"channel": "vault:private", "data": 1}},
            "trace": [{"id": "1", "name": "_token", "value": "[private]"}],
            "extra": {"_kept": true}
        }
    })");
    const Json snapshot = manager->pluginBusSnapshot();
    QCOMPARE(jsonText(snapshot.at("variables")),
             jsonText(json(R"({"city":"Bergen","profile":{"name":"n"},"timeout":30,)"
                         R"("weather.city":"Oslo","shared":"one","first.shared":"one",)"
                         R"("deep":{"keep":1},"first.deep":{"keep":1},"second.shared":"two"})")));
    QCOMPARE(jsonText(snapshot.at("channels")),
             jsonText(json(R"({"news":{"channel":"news","data":{"user":{"name":"u"}},)"
                         R"("pluginId":null,"updatedAt":"t"}})")));
    const Json &busState = state->pluginData.at("pluginBus");
    QCOMPARE(jsonText(snapshot.at("trace")), jsonText(busState.at("trace")));
    QCOMPARE(jsonText(snapshot.at("extra")), jsonText(busState.at("extra")));
    QVERIFY(!jsonText(snapshot).contains(u"sk-secret"_s));
    // The stored state keeps its private names.
    QCOMPARE(busState.at("variables").at("_token").get<std::string>(), "t");
}

void tst_PluginBus::busObject_data()
{
    QTest::addColumn<QByteArray>("busState");
    QTest::addColumn<QByteArray>("pluginId");
    QTest::addColumn<QByteArray>("expression");
    QTest::addColumn<QString>("result");

    const QByteArray full =
        R"({"variables":{"city":"Oslo","none":null},"channels":{"news":{"data":[1]},)"
        R"("raw":{"channel":"raw"},"flat":5},"trace":[{"id":"1"}]})"_ba;
    QTest::newRow("input finds a variable") << full << "undefined"_ba
                                            << "bus.input('city', 'fb')"_ba << u"\"Oslo\""_s;
    QTest::newRow("input gives a null variable")
        << full << "undefined"_ba << "bus.input('none', 'fb')"_ba << u"null"_s;
    QTest::newRow("input falls back for a missing variable")
        << full << "undefined"_ba << "bus.input('town', 'fb')"_ba << u"\"fb\""_s;
    QTest::newRow("input falls back for a null name")
        << full << "undefined"_ba << "bus.input(null, 'fb')"_ba << u"\"fb\""_s;
    QTest::newRow("input ignores inherited members")
        << full << "undefined"_ba << "bus.input('toString', 'fb')"_ba << u"\"fb\""_s;
    QTest::newRow("read gives a channel's data")
        << full << "undefined"_ba << "bus.read('news')"_ba << u"[1]"_s;
    QTest::newRow("read gives an entry without data whole")
        << full << "undefined"_ba << "[bus.read('raw'), bus.read('flat')]"_ba
        << u"[{\"channel\":\"raw\"},5]"_s;
    QTest::newRow("read of a missing channel without a fallback")
        << full << "undefined"_ba << "typeof bus.read('nothing')"_ba << u"\"undefined\""_s;
    QTest::newRow("the state's members") << full << "undefined"_ba
        << "[bus.variables.city, bus.channels.flat, bus.trace.length]"_ba << u"[\"Oslo\",5,1]"_s;
    QTest::newRow("an empty state") << "{}"_ba << "undefined"_ba
        << "[bus.variables, bus.channels, bus.trace, bus.input('a', 2)]"_ba
        << u"[{},{},[],2]"_s;
    QTest::newRow("output converts the name to text")
        << full << "undefined"_ba << "bus.output(undefined, 1)"_ba
        << u"{\"__action\":\"pluginBus.output\",\"name\":\"undefined\",\"value\":1}"_s;
    QTest::newRow("setVariable") << full << "undefined"_ba << "bus.setVariable(null, {a: 1})"_ba
        << u"{\"__action\":\"pluginBus.setVariable\",\"name\":\"null\",\"value\":{\"a\":1}}"_s;
    QTest::newRow("publish carries the plugin id when one is given")
        << full << "'hook-plugin'"_ba << "bus.publish(7, [2])"_ba
        << u"{\"__action\":\"pluginBus.publish\",\"channel\":\"7\",\"data\":[2],"
           u"\"pluginId\":\"hook-plugin\"}"_s;
}

void tst_PluginBus::busObject()
{
    QFETCH(QByteArray, busState);
    QFETCH(QByteArray, pluginId);
    QFETCH(QByteArray, expression);
    QFETCH(QString, result);
    QCOMPARE(evaluateWithBus(busState, pluginId, expression), result);
}

void tst_PluginBus::busObjectActionsReachTheBus()
{
    state->pluginData["pluginBus"] = json(R"({"variables":{"city":"Oslo"}})");
    const QByteArray snapshot = QByteArray::fromStdString(dumpJson(manager->pluginBusSnapshot()));
    const QString action = evaluateWithBus(
        snapshot, "'p'"_ba, "bus.setVariable(' town ', bus.input('city') + '!')"_ba);
    apply(action.toUtf8());
    QCOMPARE(jsonText(stored().at("variables")), uR"({"city":"Oslo","town":"Oslo!"})"_s);
    QCOMPARE(stored().at("trace").at(0).at("pluginId").get<std::string>(), "p");
}

void tst_PluginBus::privateNamesStayOutOfPluginViews()
{
    apply(R"({"__action":"pluginBus.setVariable","name":"city","value":"Oslo"})"_ba);
    apply(R"({"__action":"pluginBus.setVariable","name":"_secret","value":"s3cret-1"})"_ba);
    apply(R"({"__action":"pluginBus.setVariable","name":"team.private","value":"s3cret-2"})"_ba);
    apply(R"({"__action":"pluginBus.publish","channel":"_hidden","data":"s3cret-3"})"_ba);
    QVERIFY(jsonText(stored()).contains(u"s3cret-1"_s)); // kept for the host itself

    // What transforms, commands and hooks receive as plugin data and as state.
    const PluginBus bus(*state);
    TransformContext context(*state, bus);
    const Json data = context.current().pluginData;
    const Json runtimeState = bus.runtimeStateForPlugins();
    for (const Json *view : {&data.at("pluginBus"), &runtimeState.at("pluginData").at("pluginBus")}) {
        QCOMPARE(jsonText(view->at("variables")), uR"({"city":"Oslo"})"_s);
        QCOMPARE(jsonText(view->at("channels")), u"{}"_s);
        QVERIFY2(!jsonText(*view).contains(u"s3cret"_s), qPrintable(jsonText(*view)));
    }
    QVERIFY(!jsonText(manager->pluginBusSnapshot()).contains(u"s3cret"_s));
}

QTEST_GUILESS_MAIN(tst_PluginBus)
#include "tst_plugin_bus.moc"

#include "ai/AiPlacements.h"
#include "ai/AiPluginAnswer.h"
#include "ai/GeneratedPluginSource.h"
#include "common/Failure.h"
#include "support/FakeClock.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::int64_t nowMillis = 1'700'000'000'123;

// A module that already names its manifest, so that the manifest step leaves it alone.
const QByteArray plainModule = "module.exports = { manifest: {}, commands: {} };";

std::string text(const QByteArray &bytes)
{
    return bytes.toStdString();
}

} // namespace

class tst_SourceCleanup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fences_data();
    void fences();
    void sanitize_data();
    void sanitize();
    void manifest_data();
    void manifest();
    void placements_data();
    void placements();
    void answers_data();
    void answers();
};

void tst_SourceCleanup::fences_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("with a language tag") << "```javascript\nmodule.exports = {\n  a: 1\n};\n```"_ba
                                         << "module.exports = {\n  a: 1\n};"_ba;
    QTest::newRow("with a tag of digits, _ and -")
        << "```js_2-x  \n\n  line one\nline two\n  ```  "_ba
        << "line one\nline two"_ba;
    QTest::newRow("without a tag") << "  ```\ncode\n```\n"_ba
                                   << "code"_ba;
    QTest::newRow("no fence, only trimmed") << "\n  module.exports = {};  \n"_ba
                                            << "module.exports = {};"_ba;
    QTest::newRow("fence inside the text stays") << "before\n```\ncode\n```"_ba
                                                 << "before\n```\ncode\n```"_ba;
    QTest::newRow("opening fence without a closing one") << "```js\ncode"_ba
                                                         << "code"_ba;
    QTest::newRow("the closing fence must be at the very end") << "```\ncode\n```\nmore"_ba
                                                               << "code\n```\nmore"_ba;
    QTest::newRow("only a fence") << "```"_ba
                                  << ""_ba;
}

void tst_SourceCleanup::fences()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, expected);
    QCOMPARE(GeneratedPluginSource::stripMarkdownCodeFence(text(answer)), text(expected));
}

void tst_SourceCleanup::sanitize_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("placementId");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("prose before the module")
        << "Here is your plugin:\n\n" + plainModule << u"rightPanel"_s << plainModule;
    QTest::newRow("prose before a fenced module: the closing fence and what follows go")
        << "Here is your plugin:\n\n```javascript\n" + plainModule +
               "\n```\n\nIt adds a card." << u"rightPanel"_s << plainModule;
    QTest::newRow("an indented closing fence ends the block too")
        << "Sure:\n  ```js\n" + plainModule + "\n  ```" << u"rightPanel"_s << plainModule;
    QTest::newRow("backticks inside a line of the module stay")
        << "Sure:\n```\nmodule.exports = { manifest: {}, t: '```' };\n```"_ba << u"x"_s
        << "module.exports = { manifest: {}, t: '```' };"_ba;
    QTest::newRow("without a fence before it, the module keeps a fence of its own")
        << "Here:\nmodule.exports = { manifest: {} };\n```"_ba << u"x"_s
        << "module.exports = { manifest: {} };\n```"_ba;
    QTest::newRow("a module at the start is kept whole")
        << plainModule << u"rightPanel"_s << plainModule;
    for (const char *key : {"pluginSource", "source", "code", "javascript"}) {
        QTest::newRow(qPrintable(u"JSON wrapper "_s + QString::fromLatin1(key)))
            << R"({")"_ba + key +
                   R"(":"  module.exports = { manifest: {}, label: \"a\\\"b\" };\n"})"_ba
            << u"rightPanel"_s << R"(module.exports = { manifest: {}, text: "a\"b" };)"_ba;
    }
    // A number under "source" keeps the wrapper; only the prose cut then applies.
    QTest::newRow("JSON wrapper: the first present member decides")
        << R"({"pluginSource":null,"source":7,"code":"module.exports = { manifest: {} };"})"_ba
        << u"x"_s << R"(module.exports = { manifest: {} };"})"_ba;
    QTest::newRow("JSON wrapper whose text holds no module")
        << R"({"pluginSource":"var a = 1;"})"_ba << u"x"_s << R"({"pluginSource":"var a = 1;"})"_ba;
    QTest::newRow("JSON list is left as it is, the module cut out of it")
        << R"(["module.exports = { manifest: {} };"])"_ba << u"x"_s
        << R"(module.exports = { manifest: {} };"])"_ba;
    QTest::newRow("unreadable JSON is text") << "{ module.exports = { manifest: {} }"_ba << u"x"_s
                                             << "module.exports = { manifest: {} }"_ba;
    QTest::newRow("placement spellings become the literal")
        << "module.exports = { manifest: {}, t: function(app, api) { api.ui.append(app, "
           "app.placementId, n); api.ui.append(app, app.payload.placementId, n); "
           "f(ctx.payload.placementId, payload.placementId); } };"_ba
        << u"rightPanel"_s
        << R"(module.exports = { manifest: {}, t: function(app, api) { api.ui.append(app, "rightPanel", n); api.ui.append(app, "rightPanel", n); f("rightPanel", "rightPanel"); } };)"_ba;
    QTest::newRow("the literal is a JSON string")
        << "module.exports = { manifest: {}, p: app.placementId };"_ba << u"a\"b\\c"_s
        << R"(module.exports = { manifest: {}, p: "a\"b\\c" };)"_ba;
    QTest::newRow("commandPayload: and label: everywhere")
        << R"(module.exports = { manifest: {}, b: { label: "label: x", commandPayload: {}, keylabel: 1, keyLabel: 2 } };)"_ba
        << u"x"_s
        << R"(module.exports = { manifest: {}, b: { text: "text: x", payload: {}, keytext: 1, keyLabel: 2 } };)"_ba;
    QTest::newRow("async functions and awaits")
        << "module.exports = { manifest: {}, c: async function (ctx) { const r = await "
           "ctx.get(); return await  f(r); }, d: async  (x) => x, e: asyncFn(), f: awaited };"_ba
        << u"x"_s
        << "module.exports = { manifest: {}, c: function (ctx) { const r = ctx.get(); return "
           "f(r); }, d: (x) => x, e: asyncFn(), f: awaited };"_ba;
    QTest::newRow("async method shorthand")
        << "module.exports = { manifest: {}, async run(ctx) { await\nx(); } };"_ba << u"x"_s
        << "module.exports = { manifest: {}, run(ctx) { x(); } };"_ba;
    QTest::newRow("Async in capitals is no keyword")
        << "module.exports = { manifest: {}, Async: 1, AWAIT: 2 };"_ba << u"x"_s
        << "module.exports = { manifest: {}, Async: 1, AWAIT: 2 };"_ba;
}

void tst_SourceCleanup::sanitize()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, placementId);
    QFETCH(QByteArray, expected);
    QCOMPARE(GeneratedPluginSource::sanitizeGeneratedPluginSource(text(source),
                                                                   placementId.toStdString(), "N"),
             text(expected));
}

void tst_SourceCleanup::manifest_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected"); // empty: unchanged

    const auto inserted = [](const char *id, const char *name) {
        return "module.exports = {\n  manifest: {\n    id: \""_ba + id + "\",\n    name: \"" +
               name +
               "\",\n    version: \"1.0.0\",\n    priority: 500,\n    permissions: "
               "[\"ui.transform\", \"plugin.storage\", \"requests.send\"]\n  },\n  \n  "
               "commands: {}\n};"_ba;
    };
    const QByteArray module = "module.exports = {\n  commands: {}\n};"_ba;
    QTest::newRow("a name with capitals, spaces and punctuation")
        << module << u"  My  Great Plugin!! v2 "_s
        << inserted("generated-my-great-plugin-v2-1700000000123", "My  Great Plugin!! v2");
    QTest::newRow("a blank name") << module << u"   "_s
                                  << inserted("generated-plugin-1700000000123", "Generated Plugin");
    QTest::newRow("a name of only punctuation")
        << module << u"?!"_s << inserted("generated-plugin-1700000000123", "?!");
    QTest::newRow("quotes in the name stay inside the string")
        << module << u"a\"b"_s << inserted("generated-a-b-1700000000123", "a\\\"b");
    QTest::newRow("manifest named in a comment")
        << "module.exports = {};\n// manifest : none"_ba << u"N"_s << QByteArray();
    QTest::newRow("manifest as a word only")
        << "module.exports = { manifestation: 1 };"_ba << u"N"_s
        << "module.exports = {\n  manifest: {\n    id: "
           "\"generated-n-1700000000123\",\n    name: "
           "\"N\",\n    version: \"1.0.0\",\n    priority: "
           "500,\n    permissions: [\"ui.transform\", "
           "\"plugin.storage\", \"requests.send\"]\n  },\n  "
           " manifestation: 1 };"_ba;
    QTest::newRow("export that is no object literal")
        << "module.exports = makePlugin();"_ba << u"N"_s << QByteArray();
    QTest::newRow("spaces around =") << "module.exports\n=\t{}"_ba << u"N"_s
                                     << "module.exports\n=\t{\n  manifest: {\n    id: "
                                        "\"generated-n-1700000000123\",\n    name: \"N\",\n    "
                                        "version: \"1.0.0\",\n    priority: 500,\n    "
                                        "permissions: [\"ui.transform\", \"plugin.storage\", "
                                        "\"requests.send\"]\n  },\n  }"_ba;
}

void tst_SourceCleanup::manifest()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    FakeClock clock(nowMillis * 1000 + 999);
    const std::string result =
        GeneratedPluginSource::ensureGeneratedPluginManifest(text(source), name.toStdString());
    QCOMPARE(result, text(expected.isEmpty() ? source : expected));
    // The whole clean-up ends with the same step.
    QCOMPARE(GeneratedPluginSource::sanitizeGeneratedPluginSource(text(source), "x",
                                                                   name.toStdString()),
             result);
}

void tst_SourceCleanup::placements_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Left Side bar") << u"Left Side bar"_s << u"pluginList"_s;
    QTest::newRow("plugin-list") << u" plugin-list "_s << u"pluginList"_s;
    QTest::newRow("collections") << u"COLLECTIONS"_s << u"pluginList"_s;
    QTest::newRow("right side bar") << u"right_side_bar"_s << u"rightPanel"_s;
    QTest::newRow("debug console") << u"Debug Console"_s << u"rightPanel"_s;
    QTest::newRow("response") << u"response"_s << u"rightPanel"_s;
    QTest::newRow("request body") << u"Request Body"_s << u"mainPanel"_s;
    QTest::newRow("center") << u"center"_s << u"mainPanel"_s;
    QTest::newRow("bottom") << u"Bottom!"_s << u"footer"_s;
    QTest::newRow("footer") << u"footer"_s << u"footer"_s;
    QTest::newRow("unknown keeps its case, trimmed") << u"  headerBar "_s << u"headerBar"_s;
    QTest::newRow("a placement id of the interface") << u"headersEditor"_s << u"headersEditor"_s;
    QTest::newRow("empty") << u"   "_s << QString();
}

void tst_SourceCleanup::placements()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(AiPlacements::normalizePlacementId(input.toStdString())),
             expected);
}

void tst_SourceCleanup::answers_data()
{
    QTest::addColumn<bool>("repair");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected"); // the source, or the failure message after "!"

    const QByteArray module = "module.exports = { manifest: {} };";
    QTest::newRow("output_text")
        << false << R"({"output_text":"```js\nmodule.exports = { manifest: {} };\n```"})"_ba
        << module;
    QTest::newRow("message parts joined without separators")
        << false << R"({"output":[{"type":"reasoning","summary":[]},
                         {"type":"message","content":[{"type":"output_text","text":"module.exports = "},
                                                      {"type":"output_text","text":""},
                                                      "skipped",
                                                      {"type":"output_text","text":"{ manifest: {} };"}]},
                         {"type":"message","content":"not a list"}]})"_ba
        << module;
    QTest::newRow("blank output_text falls back to the parts")
        << true
        << R"({"output_text":"  ","output":[{"content":[{"text":"module.exports = { manifest: {} };"}]}]})"_ba
        << module;
    QTest::newRow("JSON that is no object is the text itself")
        << false << R"("module.exports = { manifest: {} };")"_ba
        << R"(module.exports = { manifest: {} };")"_ba;
    QTest::newRow("empty build") << false << R"({"output":[]})"_ba
                                 << "!OpenAI returned empty plugin source."_ba;
    QTest::newRow("empty repair") << true << R"({"output_text":" \n "})"_ba
                                  << "!OpenAI returned empty repaired plugin source."_ba;
    QTest::newRow("invalid build") << false << R"({"output_text":"I cannot do that."})"_ba
                                   << "!OpenAI returned invalid plugin source."_ba;
    QTest::newRow("invalid repair") << true << R"({"output_text":"var a;"})"_ba
                                    << "!OpenAI returned invalid repaired plugin source."_ba;
    QTest::newRow("a body that is no JSON") << false << "<html>oops</html>"_ba
                                            << "!<json>"_ba;
}

void tst_SourceCleanup::answers()
{
    QFETCH(bool, repair);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    const AiGenerationKind kind = repair ? AiGenerationKind::Repair : AiGenerationKind::Build;
    try {
        const std::string source = AiPluginAnswer::pluginSource(kind, text(body), "x", "N");
        QCOMPARE(source, text(expected));
    } catch (const Failure &failure) {
        QVERIFY2(expected.startsWith('!'), failure.what());
        if (expected == "!<json>")
            QVERIFY2(!failure.message().empty() &&
                         failure.message().find("OpenAI") == std::string::npos,
                     failure.what());
        else
            QCOMPARE(failure.message(), text(expected.mid(1)));
    }
    QCOMPARE(AiPluginAnswer::operationName(kind), repair ? "plugin repair" : "plugin build");
}

QTEST_GUILESS_MAIN(tst_SourceCleanup)
#include "tst_source_cleanup.moc"

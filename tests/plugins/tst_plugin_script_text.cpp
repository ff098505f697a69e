#include "common/Failure.h"
#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginScriptText.h"
#include "plugins/PluginScripts.h"
#include "plugins/SyncPluginScriptEvaluator.h"
#include "support/JsonText.h"

#include <QTest>

#include <quickjs.h>

#include <algorithm>
#include <stdexcept>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The literals and wrappers that scripts are built from, checked by running them in the engine.
class tst_PluginScriptText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stringLiteralRoundTrip_data();
    void stringLiteralRoundTrip();
    void jsonExpressionRoundTrip_data();
    void jsonExpressionRoundTrip();
    void functionScopeRunsTwiceInOneRuntime_data();
    void functionScopeRunsTwiceInOneRuntime();
    void moduleScriptRunsSourceOncePerKey();
    void compiledScriptRunsInEachContextsOwnGlobals();
    void boundedJsonText_data();
    void boundedJsonText();
    void everyScriptFileCompiles();
    void missingScriptFileIsABuildFault();
};

namespace {

// The engine's error for `body` compiled (not run) as the body of a function, or an empty text
// when it compiles. Every script file is a whole script or a function body, and a script is a
// function body too.
QString syntaxErrorOf(const std::string &body, const std::string &name)
{
    JSRuntime *runtime = JS_NewRuntime();
    JSContext *context = JS_NewContext(runtime);
    const std::string code = "(function () {\n" + body + "\n})";
    JSValue compiled = JS_Eval(context, code.c_str(), code.size(), name.c_str(),
                               JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
    QString error;
    if (JS_IsException(compiled)) {
        JSValue exception = JS_GetException(context);
        const char *text = JS_ToCString(context, exception);
        error = text ? QString::fromUtf8(text) : u"an error without text"_s;
        JS_FreeCString(context, text);
        JS_FreeValue(context, exception);
    }
    JS_FreeValue(context, compiled);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
    return error;
}

// The UTF-16 code units of a JavaScript string, as text, so that a comparison also covers
// characters that the engine's own text conversion could blur.
std::string codeUnitsScript(const std::string &expression)
{
    return "Array.from(" + expression + ", c => c.codePointAt(0).toString(16)).join(' ')";
}

std::string codeUnitsOf(const QString &text)
{
    QStringList units;
    for (const char32_t c : text.toUcs4())
        units << QString::number(c, 16);
    return units.join(' ').toStdString();
}

} // namespace

void tst_PluginScriptText::stringLiteralRoundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // the string the engine must see

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("quotes and backslashes") << R"(a"b'c\d`${e}`)"_ba << R"(a"b'c\d`${e}`)";
    QTest::newRow("control characters") << "l1\nl2\r\t\b\f\x01"_ba << "l1\nl2\r\t\b\f\x01";
    QTest::newRow("nul inside") << QByteArray("a\0b", 3) << QString(QChar(u'a')) + QChar(0) + u'b';
    QTest::newRow("line and paragraph separators")
        << "x\u2028y\u2029z"_ba << QString::fromUtf8("x\u2028y\u2029z");
    QTest::newRow("characters beyond ASCII")
        << "é – \U0001F600"_ba << QString::fromUtf8("é – \U0001F600");
    QTest::newRow("script end tag and comment") << "</script><!-- */ //"_ba
                                                << "</script><!-- */ //";
    QTest::newRow("invalid UTF-8 becomes a replacement character")
        << "a\xC3(b\xFF"_ba << QString::fromUtf8("a\uFFFD(b\uFFFD");
}

void tst_PluginScriptText::stringLiteralRoundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const std::string literal = jsStringLiteral(std::string_view(text.constData(), text.size()));
    QCOMPARE(evaluatePluginCommandCodeSync(codeUnitsScript(literal)), codeUnitsOf(expected));
}

void tst_PluginScriptText::jsonExpressionRoundTrip_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("ordered map") << R"({"z":1,"a":[true,null,2.5],"m":{"k":"v"}})"_ba;
    QTest::newRow("text with quotes and separators") << "\"q\\\"\\\\ \u2028 </script>\""_ba;
    QTest::newRow("empty list") << "[]"_ba;
    QTest::newRow("null") << "null"_ba;
}

void tst_PluginScriptText::jsonExpressionRoundTrip()
{
    QFETCH(QByteArray, value);
    const Json parsed = json(value);
    QCOMPARE(evaluatePluginCommandCodeSync("JSON.stringify(" + jsJsonExpression(parsed) + ")"),
             dumpJson(parsed));
}

void tst_PluginScriptText::functionScopeRunsTwiceInOneRuntime_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("top-level const, let and class")
        << "const base = 40; let step = 2; class Answer { get value() { return base + step; } }\n"
           "module.exports = {value: new Answer().value, name: Answer.name};"
        << R"({"value":42,"name":"Answer"})";
    QTest::newRow("exports parameter and trailing line comment")
        << "exports.kind = 'plain'; // no line break after this" << R"({"kind":"plain"})";
}

void tst_PluginScriptText::functionScopeRunsTwiceInOneRuntime()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    const std::string code = "(() => { const module = {exports: {}}; " +
                             functionScopeScript(source.toStdString()) +
                             "(module, module.exports); return JSON.stringify(module.exports); })()";
    PluginScriptRuntime runtime({}, nullptr);
    for (int run = 1; run <= 2; ++run) {
        const PluginScriptOutcome outcome = evaluatePluginCommandCodeWithRuntime(runtime, code);
        QVERIFY2(outcome.ok, outcome.error.c_str());
        QCOMPARE(QString::fromStdString(outcome.result), expected);
    }
    // At top level the same source cannot run a second time; that is why it is wrapped.
    if (source.contains("const ")) {
        const std::string bare = "var module = {exports: {}}; " + source.toStdString();
        QVERIFY(evaluatePluginCommandCodeWithRuntime(runtime, bare).ok);
        const PluginScriptOutcome again = evaluatePluginCommandCodeWithRuntime(runtime, bare);
        QVERIFY(!again.ok);
        QVERIFY2(again.error.starts_with("SyntaxError"), again.error.c_str());
    }
}

void tst_PluginScriptText::compiledScriptRunsInEachContextsOwnGlobals()
{
    // Read back from its bytecode, the script belongs to the context that runs it: its global
    // object and built-ins, not those of the context it was first compiled in.
    PluginScriptRuntime runtime({}, nullptr);
    JSContext *other = JS_NewContext(runtime.runtime());
    QVERIFY(other);
    CompiledPluginScript counting("Array.prototype.marks = (Array.prototype.marks || 0) + 1;\n"
                                  "globalThis.runs = (globalThis.runs || 0) + 1;\n"
                                  "runs + '/' + [].marks");
    QCOMPARE(counting.run(runtime, runtime.context()).result, "1/1");
    QCOMPARE(counting.run(runtime, runtime.context()).result, "2/2");
    const PluginScriptOutcome elsewhere = counting.run(runtime, other);
    QVERIFY2(elsewhere.ok, elsewhere.error.c_str());
    QCOMPARE(elsewhere.result, "1/1");

    // A script that does not compile fails every run with the engine's text; one that throws
    // fails with what it threw.
    CompiledPluginScript broken("var = 1;");
    for (int run = 0; run < 2; ++run) {
        const PluginScriptOutcome outcome = broken.run(runtime, other);
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.error.starts_with("SyntaxError"), outcome.error.c_str());
    }
    CompiledPluginScript throwing("throw new Error('prelude refused');");
    const PluginScriptOutcome thrown = throwing.run(runtime, other);
    QVERIFY(!thrown.ok);
    QCOMPARE(thrown.error, "Error: prelude refused");
    JS_FreeContext(other);
}

void tst_PluginScriptText::moduleScriptRunsSourceOncePerKey()
{
    const std::string source = "globalThis.runs = (globalThis.runs || 0) + 1;\n"
                               "const key = 'shadowed';\n"
                               "module.exports = {key, run: globalThis.runs};";
    PluginScriptRuntime runtime({}, nullptr);
    const auto run = [&runtime](const std::string &code) {
        const PluginScriptOutcome outcome = evaluatePluginCommandCodeWithRuntime(runtime, code);
        if (!outcome.ok)
            throw Failure(outcome.error);
        return outcome.result;
    };
    QCOMPARE(run(pluginModuleScript("p:\"1\"", source)), "ok");
    QCOMPARE(run(pluginModuleScript("p:\"1\"", source)), "ok");
    QCOMPARE(run("JSON.stringify(__pluginModules['p:\"1\"'])"), R"({"key":"shadowed","run":1})");
    QCOMPARE(run(pluginModuleScript("p:2", source)), "ok");
    QCOMPARE(run("JSON.stringify(Object.keys(__pluginModules)) + runs"), R"(["p:\"1\"","p:2"]2)");
    // Neither an entry nor the cache itself can be replaced or deleted afterwards.
    QCOMPARE(run("__pluginModules['p:2'] = 'other'; delete __pluginModules['p:2']; "
                 "globalThis.__pluginModules = {}; delete globalThis.__pluginModules; "
                 "__pluginModules['p:2'].run"),
             "2");
}

void tst_PluginScriptText::boundedJsonText_data()
{
    QTest::addColumn<QString>("value");    // a JavaScript expression
    QTest::addColumn<QString>("expected"); // JSON text, or the text it throws

    const QString tooDeep = u"The plugin's result is nested too deeply (more than 512 levels)."_s;
    const auto lists = [](int n) { return QString(n, u'[') + QString(n, u']'); };
    // nest(n, inner): inner wrapped in n lists.
    QTest::newRow("512 levels") << "nest(511, [])" << lists(512);
    QTest::newRow("513 levels") << "nest(512, [])" << tooDeep;
    QTest::newRow("maps count as levels") << "nest(511, {a: {}})" << tooDeep;
    QTest::newRow("wide values at the bound")
        << "[nest(510, []), nest(510, []), {a: nest(509, [])}]"
        << u"["_s + lists(511) + u","_s + lists(511) + u",{\"a\":"_s + lists(510) + u"}]"_s;
    QTest::newRow("what toJSON gives counts")
        << "({toJSON() { return nest(600, 1); }})" << tooDeep;
    QTest::newRow("a shared value at two depths") << "(() => { const s = nest(300, 0); "
                                                     "return [s, nest(250, s)]; })()"
                                                  << tooDeep;
    QTest::newRow("as JSON.stringify otherwise")
        << "({a: undefined, f() {}, d: new Date(0), n: NaN, list: [undefined, () => 1]})"
        << R"({"d":"1970-01-01T00:00:00.000Z","n":null,"list":[null,null]})";
    QTest::newRow("undefined gives undefined") << "undefined" << "undefined";
    QTest::newRow("a cycle is the engine's error")
        << "(() => { const a = []; a.push(a); return a; })()"
        << "TypeError: circular reference";
    QTest::newRow("a replaced JSON.stringify is not used")
        << "(JSON.stringify = () => 'fake', [1])" << "[1]";
}

void tst_PluginScriptText::boundedJsonText()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const std::string code = std::string(boundedJsonTextFunction()) +
                             "function nest(n, inner) { let d = inner; for (let i = 0; i < n; "
                             "i++) d = [d]; return d; }\n"
                             "try { String(__jsonText(" +
                             value.toStdString() + ")); } catch (e) { String(e); }";
    PluginScriptRuntime runtime({}, nullptr);
    const PluginScriptOutcome outcome = evaluatePluginCommandCodeWithRuntime(runtime, code);
    QVERIFY2(outcome.ok, outcome.error.c_str());
    QCOMPARE(QString::fromStdString(outcome.result), expected);
}

void tst_PluginScriptText::everyScriptFileCompiles()
{
    const std::vector<std::string> names = pluginScriptNames();
    for (const char *expected : {"plugin-context.js", "transform-wrapper.js",
                                 "before-request-wrapper.js", "after-response-wrapper.js",
                                 "command-run.js", "plugin-bus-api.js", "bounded-json-text.js"}) {
        QVERIFY2(std::find(names.begin(), names.end(), expected) != names.end(), expected);
    }
    for (const std::string &name : names) {
        const QString error = syntaxErrorOf(std::string(pluginScript(name)), name);
        QVERIFY2(error.isEmpty(), qPrintable(QString::fromStdString(name) + u": "_s + error));
    }
    QVERIFY(!syntaxErrorOf("var broken = {;", "broken.js").isEmpty());
}

void tst_PluginScriptText::missingScriptFileIsABuildFault()
{
    QVERIFY_THROWS_EXCEPTION(std::logic_error, pluginScript("no-such-script.js"));
}

QTEST_GUILESS_MAIN(tst_PluginScriptText)
#include "tst_plugin_script_text.moc"

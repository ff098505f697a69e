#include <quickjs.h>

#include <QTest>

#include <string>

// The engine builds and evaluates script in a fresh runtime, with nothing of the host linked in.
class tst_QuickJsSmoke : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void evaluatesInFreshRuntime();
    void reportsErrors();
};

namespace {

std::string evaluate(const char *code, bool *failed)
{
    JSRuntime *runtime = JS_NewRuntime();
    JS_SetMemoryLimit(runtime, 64 * 1024 * 1024);
    JSContext *context = JS_NewContext(runtime);
    JSValue value = JS_Eval(context, code, strlen(code), "<test>", JS_EVAL_TYPE_GLOBAL);
    *failed = JS_IsException(value);
    if (*failed) {
        JS_FreeValue(context, value);
        value = JS_GetException(context);
    }
    const char *text = JS_ToCString(context, value);
    std::string result = text ? text : "";
    JS_FreeCString(context, text);
    JS_FreeValue(context, value);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
    return result;
}

} // namespace

void tst_QuickJsSmoke::evaluatesInFreshRuntime()
{
    bool failed = true;
    const std::string result = evaluate(
        "(function(module, exports){ let n = 0; for (const x of [1,2,3]) n += x;"
        " module.exports = {n}; })(globalThis.m = {exports:{}}, {});"
        " JSON.stringify(m.exports) + ':' + typeof std + ':' + typeof os",
        &failed);
    QVERIFY(!failed);
    QCOMPARE(QString::fromStdString(result), "{\"n\":6}:undefined:undefined");
}

void tst_QuickJsSmoke::reportsErrors()
{
    bool failed = false;
    const std::string result = evaluate("null.x", &failed);
    QVERIFY(failed);
    QVERIFY2(result.find("TypeError") != std::string::npos, result.c_str());
}

QTEST_GUILESS_MAIN(tst_QuickJsSmoke)
#include "tst_quickjs_smoke.moc"

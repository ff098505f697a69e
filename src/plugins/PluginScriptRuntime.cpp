#include "plugins/PluginScriptRuntime.h"

#include "common/Failure.h"

#include <quickjs.h>

#include <optional>

namespace ostrevan {
namespace {

constexpr const char *kScriptName = "plugin-script";

int readInterruptFlag(JSRuntime *, void *opaque)
{
    return static_cast<const std::atomic<bool> *>(opaque)->load(std::memory_order_relaxed) ? 1
                                                                                          : 0;
}

// The engine's text of a value; nullopt when the conversion itself throws (the exception is
// then pending in the context).
std::optional<std::string> textOf(JSContext *ctx, JSValueConst value)
{
    std::size_t length = 0;
    const char *text = JS_ToCStringLen(ctx, &length, value);
    if (!text)
        return std::nullopt;
    std::string result(text, length);
    JS_FreeCString(ctx, text);
    return result;
}

std::string cutAtCharacter(std::string text, std::size_t maxLength)
{
    if (text.size() <= maxLength)
        return text;
    std::size_t end = maxLength;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

void failWithPendingException(JSContext *ctx, PluginScriptOutcome &outcome)
{
    JSValue exception = JS_GetException(ctx);
    std::optional<std::string> text = textOf(ctx, exception);
    if (!text) {
        // A thrown value whose own conversion throws as well.
        JS_FreeValue(ctx, JS_GetException(ctx));
        text = "Plugin command failed.";
    }
    outcome.ok = false;
    outcome.error = std::move(*text);
    if (JS_IsError(ctx, exception)) {
        JSValue stack = JS_GetPropertyStr(ctx, exception, "stack");
        if (JS_IsString(stack)) {
            if (std::optional<std::string> trace = textOf(ctx, stack))
                outcome.stackTrace = cutAtCharacter(std::move(*trace), kPluginStackTraceMaxLength);
        } else if (JS_IsException(stack)) {
            JS_FreeValue(ctx, JS_GetException(ctx));
        }
        JS_FreeValue(ctx, stack);
    }
    JS_FreeValue(ctx, exception);
}

// Runs the promise jobs that the script queued. A job that throws is dropped, as an unhandled
// rejection would be; an interrupted runtime stops here.
void drainPendingJobs(const PluginScriptRuntime &runtime)
{
    for (;;) {
        JSContext *jobContext = nullptr;
        const int ran = JS_ExecutePendingJob(runtime.runtime(), &jobContext);
        if (ran == 0)
            return;
        if (ran < 0) {
            JS_FreeValue(jobContext, JS_GetException(jobContext));
            if (runtime.isInterrupted())
                return;
        }
    }
}

} // namespace

PluginScriptRuntime::PluginScriptRuntime(PluginScriptLimits limits,
                                         const std::atomic<bool> *interrupt)
    : interrupt(interrupt)
{
    rt = JS_NewRuntime();
    if (!rt)
        throw Failure("Plugin script engine could not be created.");
    JS_SetMemoryLimit(rt, limits.memoryBytes);
    JS_SetMaxStackSize(rt, limits.stackBytes);
    if (interrupt)
        JS_SetInterruptHandler(rt, readInterruptFlag,
                               const_cast<void *>(static_cast<const void *>(interrupt)));
    ctx = JS_NewContext(rt);
    if (!ctx) {
        JS_FreeRuntime(rt);
        throw Failure("Plugin script engine could not be created.");
    }
}

PluginScriptRuntime::~PluginScriptRuntime()
{
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
}

PluginScriptOutcome evaluatePluginCommandCodeWithRuntime(PluginScriptRuntime &runtime,
                                                          const std::string &code,
                                                          const std::size_t *givenBytes)
{
    return evaluatePluginCommandCodeInContext(runtime, runtime.context(), code, givenBytes);
}

namespace {

// The outcome of a script whose value (or exception) is `value`, which it frees; then the promise
// jobs the script left are run.
PluginScriptOutcome outcomeOf(PluginScriptRuntime &runtime, JSContext *ctx, JSValue value)
{
    PluginScriptOutcome outcome;
    if (JS_IsException(value)) {
        failWithPendingException(ctx, outcome);
    } else if (JS_IsUndefined(value) || JS_IsNull(value)) {
        outcome.ok = true;
        outcome.result = "null";
    } else if (std::optional<std::string> text = textOf(ctx, value)) {
        outcome.ok = true;
        outcome.result = std::move(*text);
    } else {
        failWithPendingException(ctx, outcome);
    }
    JS_FreeValue(ctx, value);
    drainPendingJobs(runtime);
    return outcome;
}

} // namespace

PluginScriptOutcome evaluatePluginCommandCodeInContext(PluginScriptRuntime &runtime, JSContext *ctx,
                                                       const std::string &code,
                                                       const std::size_t *givenBytes)
{
    PluginScriptOutcome outcome = outcomeOf(
        runtime, ctx, JS_Eval(ctx, code.c_str(), code.size(), kScriptName, JS_EVAL_TYPE_GLOBAL));
    // Whoever asked would stall parsing it: the step fails instead.
    // The context offers its plugin data under two names (appData and appdata are one object):
    // a result may hold what the script read twice over.
    const std::size_t given = givenBytes ? *givenBytes : 0;
    if (outcome.ok && outcome.result.size() > kPluginScriptResultLimit + 2 * given) {
        outcome.ok = false;
        outcome.result.clear();
        outcome.error = given == 0
                            ? "The plugin's result is larger than 8 MB of JSON text."
                            : "The plugin's result is more than 8 MB of JSON text larger than "
                              "what it was given.";
    }
    return outcome;
}

CompiledPluginScript::CompiledPluginScript(std::string code) : code(std::move(code)) {}

PluginScriptOutcome CompiledPluginScript::run(PluginScriptRuntime &runtime, JSContext *ctx)
{
    if (bytecode.empty()) {
        // Compiled in the first context it runs in and kept as the engine writes bytecode out:
        // read back, it belongs to the context that reads it.
        JSValue compiled = JS_Eval(ctx, code.c_str(), code.size(), kScriptName,
                                   JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
        if (JS_IsException(compiled))
            return outcomeOf(runtime, ctx, compiled);
        std::size_t size = 0;
        std::uint8_t *written = JS_WriteObject(ctx, &size, compiled, JS_WRITE_OBJ_BYTECODE);
        if (!written)
            return outcomeOf(runtime, ctx, JS_EvalFunction(ctx, compiled));
        JS_FreeValue(ctx, compiled);
        bytecode.assign(written, written + size);
        js_free(ctx, written);
    }
    JSValue function = JS_ReadObject(ctx, bytecode.data(), bytecode.size(), JS_READ_OBJ_BYTECODE);
    if (JS_IsException(function))
        return outcomeOf(runtime, ctx, function);
    return outcomeOf(runtime, ctx, JS_EvalFunction(ctx, function));
}

} // namespace ostrevan

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct JSContext;
struct JSRuntime;

namespace ostrevan {

// What one script engine may use. The stack limit must stay well inside the stack of the thread
// that creates the runtime (the worker process grows its stack to kPluginWorkerStackBytes).
#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds put guard zones around every stack frame: scripts get a few times the stack,
// so that they reach the same depth as in a plain build.
inline constexpr std::size_t kPluginStackScale = 3;
#else
inline constexpr std::size_t kPluginStackScale = 1;
#endif

struct PluginScriptLimits
{
    std::size_t memoryBytes = std::size_t(256) * 1024 * 1024;
    std::size_t stackBytes = std::size_t(2) * 1024 * 1024 * kPluginStackScale;
};

inline constexpr std::size_t kPluginWorkerStackBytes =
    std::size_t(8) * 1024 * 1024 * kPluginStackScale;
// A stack trace longer than this is cut; deep recursion would otherwise send megabytes back.
inline constexpr std::size_t kPluginStackTraceMaxLength = 4000;

// The longest result text a script may give beyond the inputs it was given; a longer one fails
// the script. What a script hands back of its inputs (a transform returns the definition it
// received, with its plugin data and responses) is no growth.
inline constexpr std::size_t kPluginScriptResultLimit = std::size_t(8) * 1024 * 1024;

// The outcome of one script: its value as text, or the engine's text of what it threw.
struct PluginScriptOutcome
{
    bool ok = false;
    std::string result;
    std::string error;
    std::string stackTrace;
};

// One QuickJS runtime with its single context, created on the calling thread (the engine
// measures its stack limit from there) and used only on it. Nothing of the host is
// registered: no std or os module, no console, no timers, no network.
class PluginScriptRuntime
{
public:
    // `interrupt`, when given, stops the running script as soon as it reads true; it must
    // outlive the runtime. Throws Failure when the engine cannot be created within the limits.
    PluginScriptRuntime(PluginScriptLimits limits, const std::atomic<bool> *interrupt);
    ~PluginScriptRuntime();
    PluginScriptRuntime(const PluginScriptRuntime &) = delete;
    PluginScriptRuntime &operator=(const PluginScriptRuntime &) = delete;

    JSRuntime *runtime() const { return rt; }
    JSContext *context() const { return ctx; }
    bool isInterrupted() const { return interrupt && interrupt->load(std::memory_order_relaxed); }

private:
    JSRuntime *rt = nullptr;
    JSContext *ctx = nullptr;
    const std::atomic<bool> *interrupt = nullptr;
};

// Evaluates `code` as global code in the runtime's context, so its top-level declarations stay
// for later scripts, then runs the promise jobs it left. The result is the value of the last
// expression statement as text: a string unchanged, null and undefined as "null", any other
// value as the engine converts it. A result longer than kPluginScriptResultLimit plus twice
// `*givenBytes` (read once the script has run: the JSON text of the inputs it read, 0 without)
// is a failure.
PluginScriptOutcome evaluatePluginCommandCodeWithRuntime(PluginScriptRuntime &runtime,
                                                          const std::string &code,
                                                          const std::size_t *givenBytes = nullptr);
// The same in another context of the runtime (one made with JS_NewContext on its runtime()).
PluginScriptOutcome evaluatePluginCommandCodeInContext(PluginScriptRuntime &runtime,
                                                        JSContext *context,
                                                        const std::string &code,
                                                        const std::size_t *givenBytes = nullptr);

// A script that runs, the same, in many contexts of one runtime (the preludes every plugin
// realm gets): parsed once, at its first run, and read back from the engine's bytecode for
// every run after that. Its outcome is that of evaluatePluginCommandCodeInContext without a
// bound on the result. It must only run in contexts of the runtime of its first run.
class CompiledPluginScript
{
public:
    explicit CompiledPluginScript(std::string code);
    PluginScriptOutcome run(PluginScriptRuntime &runtime, JSContext *context);

private:
    std::string code;
    std::vector<std::uint8_t> bytecode;
};

} // namespace ostrevan

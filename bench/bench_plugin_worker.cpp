// The plugin script worker: the round trip of a trivial script through the worker thread, and
// the evaluation of a 20 KB plugin-like script in a kept runtime and in a fresh one (the
// synchronous mode of test runs); twenty plugins' transforms in one shared script context and
// in a context per plugin, side by side, which is what keeping plugins apart costs.
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginScriptText.h"
#include "plugins/SyncPluginScriptEvaluator.h"
#include "plugins/TransformAppScript.h"
#include "support/AwaitTask.h"
#include "support/TransformPlugins.h"
#include "BenchMain.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

// About 20 KB of plugin source: functions, object literals and an app-definition transform,
// run in a function scope and asked for a JSON result, as the plugin host's scripts are.
std::string twentyKilobyteScript()
{
    std::string source;
    for (int i = 0; source.size() < 20 * 1024; ++i) {
        const std::string n = std::to_string(i);
        source += "function node" + n + "(app) {\n"
                  "  const id = 'node-" + n + "';\n"
                  "  const node = {id, type: 'text', props: {label: 'Label ' + id, size: " + n +
                  "}};\n"
                  "  app.children = (app.children || []).concat([node]);\n"
                  "  return app;\n"
                  "}\n"
                  "module.exports.steps.push(node" + n + ");\n";
    }
    return "JSON.stringify((() => { const module = {exports: {steps: []}};\n" +
           functionScopeScript(source) +
           "(module, module.exports);\n"
           "return module.exports.steps.reduce((app, step) => step(app), {children: []})"
           ".children.length; })())";
}

void BM_WorkerRoundTrip(benchmark::State &state)
{
    PluginCommandWorker worker;
    awaitTask(worker.evaluate("'warm'"));
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(worker.evaluate("1 + 1")));
}
BENCHMARK(BM_WorkerRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_Evaluate20KbScript(benchmark::State &state)
{
    const std::string code = twentyKilobyteScript();
    PluginScriptRuntime runtime({}, nullptr);
    for (auto _ : state) {
        PluginScriptOutcome outcome = evaluatePluginCommandCodeWithRuntime(runtime, code);
        if (!outcome.ok)
            throw std::runtime_error(outcome.error);
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(code.size()));
}
BENCHMARK(BM_Evaluate20KbScript)->Unit(benchmark::kMicrosecond);

void BM_Evaluate20KbScriptInFreshRuntime(benchmark::State &state)
{
    const std::string code = twentyKilobyteScript();
    for (auto _ : state)
        benchmark::DoNotOptimize(evaluatePluginCommandCodeSync(code));
}
BENCHMARK(BM_Evaluate20KbScriptInFreshRuntime)->Unit(benchmark::kMicrosecond);

void BM_Evaluate20KbScriptThroughWorker(benchmark::State &state)
{
    const std::string code = twentyKilobyteScript();
    PluginCommandWorker worker;
    awaitTask(worker.evaluate("'warm'"));
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(worker.evaluate(code)));
}
BENCHMARK(BM_Evaluate20KbScriptThroughWorker)->Unit(benchmark::kMicrosecond);

// One rebuild's worth of scripts: twenty card plugins' transforms over the base definition, each
// in the plugin's own context (realms: 1) or all in the host's one context (realms: 0). Real
// time: the worker's share is spent in another process.
void BM_TwentyTransformsThroughWorker(benchmark::State &state)
{
    const bool ownRealms = state.range(0) != 0;
    Json definition = baseAppDefinition();
    definition["pluginData"] = Json::object();
    definition["appData"] = Json::object();
    definition["pluginBus"] = Json::object();
    std::vector<std::pair<PluginRealm, std::string>> scripts;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        const std::string source = transformPluginSource(
            "card-plugin-" + n, "Card plugin " + n,
            "(app, api) => { api.ui.append(app, 'rightPanel', {type: 'card', id: 'card" + n +
                "', children: [{type: 'text', text: 'Card " + n + "'}]}); }");
        PluginRealm realm = ownRealms ? PluginRealm{"card-plugin-" + n, "1"} : PluginRealm{};
        scripts.emplace_back(std::move(realm),
                             transformAppScript(source, definition,
                                                PluginContextHelpers::FromModuleCache));
    }
    PluginCommandWorker worker;
    // The contexts are made once, at each plugin's first script, as in the program.
    for (const auto &[realm, script] : scripts)
        awaitTask(worker.evaluate(realm, script));
    for (auto _ : state) {
        for (const auto &[realm, script] : scripts)
            benchmark::DoNotOptimize(awaitTask(worker.evaluate(realm, script)));
    }
}
BENCHMARK(BM_TwentyTransformsThroughWorker)
    ->ArgName("realms")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

OSTREVAN_BENCHMARK_MAIN()

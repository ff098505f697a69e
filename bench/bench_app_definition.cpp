// The full rebuild of the app definition with 20 enabled plugins that each append a small card
// to the right panel: 20 transform scripts through the plugin worker, the panel wrappers and the
// publication. Target: under 20 ms per rebuild.
#include "BenchMain.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptRuntime.h"
#include "plugins/TransformAppScript.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/TransformPlugins.h"
#include "workspace/AppState.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

void BM_RebuildWith20CardPlugins(benchmark::State &state)
{
    QTemporaryDir supportDir;
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
    auto prefs = std::make_shared<FakePreferencesStore>();
    Json packages = Json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        packages.push_back(storedTransformPlugin(
            "card-plugin-" + n, "Card plugin " + n, i,
            "(app, api) => { api.ui.append(app, 'rightPanel', {type: 'card', id: 'card" + n +
                "', children: [{type: 'text', text: 'Card " + n + "'}]}); }"));
    }
    prefs->values["plugins"] = packages;
    AppState appState;
    PluginManager manager(appState, prefs);
    awaitTask(manager.loadPlugins());
    if (manager.appDefinition().at("layout").at("children").at(2).at("children").size() != 20)
        throw std::runtime_error("the plugins did not add their cards");
    for (auto _ : state)
        awaitTask(manager.rebuildAppDefinition());
}
BENCHMARK(BM_RebuildWith20CardPlugins)->Unit(benchmark::kMillisecond);

// One plugin's transform script, with the prelude embedded, in a kept runtime without the worker:
// most of it is the compilation of the prelude, which the worker keeps instead.
void BM_OneTransformScript(benchmark::State &state)
{
    const std::string source = transformPluginSource(
        "card-plugin", "Card plugin",
        "(app, api) => { api.ui.append(app, 'rightPanel', {type: 'card', id: 'card'}); }");
    AppState appState;
    Json definition = baseAppDefinition();
    definition["pluginData"] = appState.pluginDataForRuntime();
    definition["state"] = appState.toRuntimeJson();
    PluginScriptRuntime runtime({}, nullptr);
    for (auto _ : state) {
        const PluginScriptOutcome outcome = evaluatePluginCommandCodeWithRuntime(
            runtime, transformAppScript(source, definition, PluginContextHelpers::Embedded));
        if (!outcome.ok)
            throw std::runtime_error(outcome.error);
        // The host's own copies of the context are not put back here: nothing is given.
        Json nothingGiven = Json::object();
        const DeclaredTimersLine timersLine = takeDeclaredTimers(outcome.result);
        const std::optional<Json> next =
            readTransformResult(timersLine.rest, PluginScriptInputs::Form::Embedded, nothingGiven);
        if (!next || !next->is_object())
            throw std::runtime_error("the transform gave no definition: " + outcome.result);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_OneTransformScript)->Unit(benchmark::kMicrosecond);

} // namespace

OSTREVAN_BENCHMARK_MAIN()

// Command dispatch: one run of a trivial plugin command through the plugin worker, with 20
// installed plugins and about 100 KB of plugin data in the workspace (target: under 2 ms median),
// and the same without plugin data, which shows the share of the state's size.
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/CommandTestManager.h"
#include "support/FakePreferencesStore.h"
#include "workspace/AppState.h"
#include "BenchMain.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

void BM_RunTrivialPluginCommand(benchmark::State &benchState)
{
    QTemporaryDir supportDir;
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
    setPluginScriptMode(PluginScriptMode::Worker);

    AppState appState;
    appState.createRequest();
    // Entries of about 2.5 KB, as plugins keep them: 40 make about 100 KB.
    const int entries = int(benchState.range(0));
    for (int i = 0; i < entries; ++i) {
        Json entry = Json::object();
        for (int j = 0; j < 25; ++j)
            entry["field" + std::to_string(j)] = std::string(90, char('a' + j % 26));
        appState.pluginData["plugin-" + std::to_string(i)] = std::move(entry);
    }

    CommandTestManager manager(appState, std::make_shared<FakePreferencesStore>());
    Json packages = Json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string id = "plugin-" + std::to_string(i);
        manager.declared[id] = {id + ".ping"};
        packages.push_back(pluginPackageJson(
            id, "module.exports = {commands: {'" + id + ".ping': (ctx) => 1}};"));
    }
    manager.install(packages);

    const std::string command = "plugin-7.ping";
    awaitTask(manager.runCommand(command)); // fills the module cache
    for (auto _ : benchState)
        benchmark::DoNotOptimize(awaitTask(manager.runCommand(command)));
}
BENCHMARK(BM_RunTrivialPluginCommand)
    ->ArgName("dataEntries")
    ->Arg(40)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

OSTREVAN_BENCHMARK_MAIN()

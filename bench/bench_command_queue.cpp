// The command queue: one button press through the queue, a plugin command in the plugin worker
// and its result (a plugin-data write and a runtime change of the interface) applied, with 20
// installed plugins and about 100 KB of plugin data (target: at most 5 ms beyond the queue's
// fixed waits), and once more with 10,000 saved requests in 200 closed folders drawn in the
// window (as many UI targets, which every plugin command receives). The queue's waits are real
// timers here: the 1 ms start and the yields; the quiet wait after input is off, as no input
// happens.
#include "BenchMain.h"
#include "LargeCollection.h"
#include "support/ComposedRenderer.h"
#include "actions/ActionRuntime.h"
#include "plugins/PluginScriptEvaluation.h"
#include "runtime/RuntimeRendererState.h"
#include "support/AwaitTask.h"
#include "support/CommandTestManager.h"
#include "support/FakePreferencesStore.h"
#include "workspace/AppState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

void BM_ButtonPressThroughTheQueue(benchmark::State &benchState)
{
    QTemporaryDir supportDir;
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
    setPluginScriptMode(PluginScriptMode::Worker);

    AppState appState;
    appState.createRequest();
    const int entries = int(benchState.range(0));
    for (int i = 0; i < entries; ++i) {
        Json entry = Json::object();
        for (int j = 0; j < 25; ++j)
            entry["field" + std::to_string(j)] = std::string(90, char('a' + j % 26));
        appState.pluginData["plugin-" + std::to_string(i)] = std::move(entry);
    }

    if (benchState.range(1)) {
        appState.addCollectionFromJson(largeCollectionJson("large", 200, 50));
        appState.pluginData["collectionExpansionState"] = Json{{"large", true}};
    }
    CommandTestManager manager(appState, std::make_shared<FakePreferencesStore>());
    Json packages = Json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string id = "plugin-" + std::to_string(i);
        manager.declared[id] = {id + ".press"};
        packages.push_back(pluginPackageJson(
            id, "module.exports = {commands: {'" + id +
                    ".press': (ctx) => [{__action: 'ui.setProps', targetId: 'status', props: "
                    "{text: 'pressed ' + ctx.payload.n}}, {__action: 'ui.hide', targetId: "
                    "'spinner'}]}};"));
    }
    manager.install(packages);

    ComposedRenderer renderer(appState, manager, [] {});
    Json layout = Json{{"type", "column"}, {"id", "root"}, {"children", Json::array()}};
    for (int i = 0; i < 40; ++i)
        layout["children"].push_back(Json{{"type", "button"},
                                          {"id", "button" + std::to_string(i)},
                                          {"label", "Button " + std::to_string(i)},
                                          {"command", "plugin-7.press"}});
    if (benchState.range(1))
        layout["children"].push_back(Json{{"type", "requestList"}, {"id", "requestList"}});
    renderer.build(layout);
    PluginCommandQueue &queue = renderer.composition.actions.queue;
    queue.settings.quietWait = false;
    const Json node = layout["children"][3];

    const auto pressAndWait = [&] {
        renderer.actions().runPluginNodeCommandAfterInput("plugin-7.press", node);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (queue.size() == 0 && !queue.draining())
                loop.quit();
        });
        poll.start(0);
        loop.exec();
    };
    pressAndWait(); // fills the module cache
    for (auto _ : benchState)
        pressAndWait();
}
BENCHMARK(BM_ButtonPressThroughTheQueue)
    ->ArgNames({"dataEntries", "savedRequests"})
    ->Args({40, 0})
    ->Args({0, 0})
    ->Args({0, 10000})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

OSTREVAN_BENCHMARK_MAIN()

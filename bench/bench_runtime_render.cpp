// Re-render of a 1,500-node app definition that did not change: the node pipeline over the
// whole tree (target ids, signatures, overrides, style rules, registration) and the
// reconciliation of the view tree into the widgets of the last render. Run offscreen
// (QT_QPA_PLATFORM=offscreen), release build.

#include "BenchDefinitions.h"
#include "BenchWidgetsMain.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "app/widgets/WindowRendererComposer.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "workspace/AppState.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::benchkit;

namespace {

struct Fixture
{
    AppState appState;
    PluginManager manager{appState};
    Json layout;
    RuntimeRenderer renderer{Json::object(), appState, manager, nullptr, windowRendererComposer()};

    explicit Fixture(int sections) : layout(cardsDefinition(sections))
    {
        renderer.setLayoutNode(layout);
        renderer.resize(1280, 800);
        renderer.show();
        renderer.renderNow();
        QApplication::processEvents();
    }
};

void BM_RerenderUnchanged(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    for (auto _ : state)
        fixture.renderer.renderNow();
    state.counters["nodes"] = countNodes(fixture.layout);
    state.counters["widgetsCreated"] = fixture.renderer.host().lastChanges().created;
    state.counters["widgetsUpdated"] = fixture.renderer.host().lastChanges().updated;
}

void BM_PipelineOnly(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.renderer.state().build(fixture.layout));
    state.counters["nodes"] = countNodes(fixture.layout);
}

// The pass after each render that measures every drawn target and writes its rectangle into
// its record (unchanged rectangles are not written again).
void BM_MeasureTargets(benchmark::State &state)
{
    Fixture fixture(int(state.range(0)));
    for (auto _ : state)
        fixture.renderer.measureTargetsNow();
    state.counters["targets"] = double(fixture.renderer.host().targets().size());
}

} // namespace

// 79 sections make 1,505 nodes.
BENCHMARK(BM_RerenderUnchanged)->Unit(benchmark::kMillisecond)->Arg(79);
BENCHMARK(BM_PipelineOnly)->Unit(benchmark::kMillisecond)->Arg(79);
BENCHMARK(BM_MeasureTargets)->Unit(benchmark::kMillisecond)->Arg(79);
BENCHMARK(BM_RerenderUnchanged)
    ->Unit(benchmark::kMillisecond)
    ->Arg(40)
    ->Arg(100)
    ->Arg(150)
    ->Arg(200);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

// Re-render of the left sidebar of the base app definition while the workspace holds 10,000
// requests in 200 folders: the collections accordion and the collection are open, the folders
// closed (target <= 16 ms). Every tile is registered as a UI target on every render; only the
// open tiles get widgets. Run offscreen (QT_QPA_PLATFORM=offscreen), release build.
// - BM_RerenderLeftPanelLargeTree/selectionChanges:0: nothing changed (every keystroke's render);
//   /selectionChanges:1: the active request changes between renders, so two request tiles'
//   records change (what a tap on a request tile redraws).
// - BM_PipelineOnlyLargeTree: the node pipeline's build of the same panel, without widgets.
// - BM_FirstRenderLargeTree: the first render of a new window's panel, as at start-up.

#include "BenchWidgetsMain.h"
#include "LargeCollection.h"
#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "common/DebugLog.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevan;

namespace {

constexpr int kFolders = 200;
constexpr int kRequestsPerFolder = 50;

// The base definition's left sidebar: "New Request", the collections tree, the plugin list.
Json leftSidebar()
{
    const Json definition = baseAppDefinition();
    for (const Json &child : definition.at("layout").at("children")) {
        if (child.at("id") == "leftSidebar")
            return child;
    }
    return Json::object();
}

struct Fixture
{
    QTemporaryDir supportDir;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;
    Json layout = leftSidebar();

    // With `render` false, the renderer is made but neither shown nor built yet.
    explicit Fixture(bool render = true)
    {
        qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
        setLogSink([](const std::string &) {});
        appState = std::make_unique<AppState>();
        appState->collections.clear();
        appState->addCollectionFromJson(largeCollectionJson("large", kFolders, kRequestsPerFolder));
        appState->pluginData["collectionExpansionState"] = Json{{"large", true}};
        manager = std::make_unique<PluginManager>(*appState);
        renderer = std::make_unique<RuntimeRenderer>(layout, *appState, *manager, nullptr,
                                                     windowRendererComposer());
        renderer->state().elementStates().setOpenState("collectionsAccordion", true);
        renderer->resize(320, 900);
        if (!render)
            return;
        renderer->show();
        renderer->renderNow();
        QApplication::processEvents();
    }
    ~Fixture()
    {
        renderer.reset();
        manager->dispose();
        setLogSink({});
    }

    // Makes the first request of folder `folder` the active one, without notifying.
    void activate(int folder)
    {
        appState->activeRequest =
            appState->collections.front()->folders[std::size_t(folder)]->requests.front();
    }
};

void BM_RerenderLeftPanelLargeTree(benchmark::State &state)
{
    Fixture fixture;
    const bool selectionChanges = state.range(0) != 0;
    int generation = 0;
    for (auto _ : state) {
        if (selectionChanges)
            fixture.activate(++generation % 2);
        fixture.renderer->renderNow();
    }
    if (!fixture.renderer->host().widgetForTarget("folder.folder-199") ||
        fixture.renderer->host().widgetForTarget("request.request-0")) {
        state.SkipWithError("the tree was not drawn with closed folders");
        return;
    }
    state.counters["targets"] = double(UiTargetRegistry::shared().size());
    state.counters["widgetsCreated"] = fixture.renderer->host().lastChanges().created;
    state.counters["widgetsUpdated"] = fixture.renderer->host().lastChanges().updated;
}

void BM_PipelineOnlyLargeTree(benchmark::State &state)
{
    Fixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.renderer->state().build(fixture.layout));
}

// The first render of a new window's left sidebar (as at start-up): no record of an earlier
// build can be taken over.
void BM_FirstRenderLargeTree(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>(false);
        state.ResumeTiming();
        fixture->renderer->renderNow();
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_FirstRenderLargeTree)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RerenderLeftPanelLargeTree)
    ->ArgName("selectionChanges")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineOnlyLargeTree)->Unit(benchmark::kMillisecond);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

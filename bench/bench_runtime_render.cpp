// Re-render of a 1,500-node app definition that did not change: the node pipeline over the
// whole tree (target ids, signatures, overrides, style rules, registration) and the
// reconciliation of the view tree into the widgets of the last render. Run offscreen
// (QT_QPA_PLATFORM=offscreen), release build.

#include "BenchWidgetsMain.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "workspace/AppState.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace ostrevan;

namespace {

// A shell row with a sidebar and a main panel holding `sections` cards of 1 + 4 * 3 = 13
// nodes each, plus a row of texts per card: about 15 nodes per section.
Json definition(int sections)
{
    Json cards = Json::array();
    for (int s = 0; s < sections; ++s) {
        const std::string id = std::to_string(s);
        Json rows = Json::array();
        for (int r = 0; r < 4; ++r) {
            const std::string rowId = "row" + id + "-" + std::to_string(r);
            rows.push_back({{"type", "row"},
                            {"id", rowId},
                            {"gap", 8},
                            {"children", Json::array({{{"type", "text"},
                                                       {"value", "Field " + std::to_string(r)},
                                                       {"style", "muted"}},
                                                      {{"type", "text"},
                                                       {"id", rowId + ".value"},
                                                       {"value", "value " + id},
                                                       {"class", "value mono"}},
                                                      {{"type", "button"},
                                                       {"text", "Edit"},
                                                       {"command", "demo.edit"},
                                                       {"payload", {{"row", r}}}}})}});
        }
        cards.push_back({{"type", "card"},
                         {"id", "card" + id},
                         {"children",
                          {{{"type", "text"}, {"value", "Section " + id}, {"style", "heading"}},
                           {{"type", "column"}, {"gap", 6}, {"children", rows}}}}});
    }
    Json sidebar = {{"type", "panel"},
                    {"id", "leftSidebar"},
                    {"width", 320},
                    {"children", Json::array({{{"type", "text"}, {"value", "Sidebar"}}})}};
    Json main = {{"type", "panel"}, {"id", "mainPanel"}, {"flex", 1}, {"children", cards}};
    return Json{{"type", "row"}, {"id", "root"}, {"children", Json::array({sidebar, main})}};
}

int countNodes(const Json &node)
{
    int count = 1;
    if (const Json *children = findMember(node, "children"); children && children->is_array()) {
        for (const Json &child : *children)
            count += countNodes(child);
    }
    return count;
}

struct Fixture
{
    AppState appState;
    PluginManager manager{appState};
    Json layout;
    RuntimeRenderer renderer{Json::object(), appState, manager, nullptr};

    explicit Fixture(int sections) : layout(definition(sections))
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

// The workflow recorder's cost on input: a bind write (what a keystroke does) and a button click,
// with no recorder attached, with the recorder attached but not recording (target: no measurable
// difference), and while recording into a full recording in an interface of 500 registered
// targets, the bound one registered last (target: under 0.1 ms per event).
#include "app/RendererComposition.h"
#include "automation/WorkflowRecorder.h"
#include "plugins/PluginManager.h"
#include "support/ComposedRenderer.h"
#include "workspace/AppState.h"
#include "BenchMain.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevan;

namespace {

enum Mode : int64_t
{
    NoRecorder,
    RecorderOff,
    Recording
};

struct RecorderBench
{
    explicit RecorderBench(int64_t mode)
    {
        qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
        Json children = Json::array();
        for (int i = 0; i < 499; ++i)
            children.push_back(Json{{"type", "input"},
                                    {"id", "field" + std::to_string(i)},
                                    {"bind", "pluginData.bench.field" + std::to_string(i)}});
        children.push_back(Json{{"type", "input"}, {"id", "nameInput"}, {"bind", "pluginData.bench.name"}});
        renderer.build(Json{{"type", "column"}, {"children", children}});
        WorkflowRecorder &recorder = renderer.composition.recorder;
        if (mode == NoRecorder)
            renderer.attachRecorder(nullptr);
        if (mode == Recording) {
            recorder.startWorkflowRecording();
            for (int i = 0; i < 250; ++i)
                recorder.recordWorkflowStep("click", Json{{"targetId", "field" + std::to_string(i)}});
        }
    }

    QTemporaryDir supportDir;
    AppState appState;
    PluginManager manager{appState};
    ComposedRenderer renderer{appState, manager, [] {}};
};

void BM_BindWrite(benchmark::State &benchState)
{
    RecorderBench bench(benchState.range(0));
    std::string text = "a";
    for (auto _ : benchState) {
        // Alternating texts, so every write is a change, as a keystroke is.
        text[0] = text[0] == 'a' ? 'b' : 'a';
        bench.renderer.recordBindWrite("pluginData.bench.name", text);
    }
}
BENCHMARK(BM_BindWrite)
    ->ArgName("mode")
    ->Arg(NoRecorder)
    ->Arg(RecorderOff)
    ->Arg(Recording)
    ->Unit(benchmark::kMicrosecond);

void BM_NodeClick(benchmark::State &benchState)
{
    RecorderBench bench(benchState.range(0));
    const Json node{{"type", "button"}, {"id", "sendButton"}, {"text", "Send"},
                    {"command", "core.request.send"}};
    for (auto _ : benchState)
        bench.renderer.recordNodeClick(node);
}
BENCHMARK(BM_NodeClick)
    ->ArgName("mode")
    ->Arg(NoRecorder)
    ->Arg(RecorderOff)
    ->Arg(Recording)
    ->Unit(benchmark::kMicrosecond);

} // namespace

OSTREVAN_BENCHMARK_MAIN()

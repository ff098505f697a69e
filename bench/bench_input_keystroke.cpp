// One keystroke in an input bound to plugin data, in a 1,500-node app definition, until the
// next painted frame: the key event, the bind write (which notifies, so the renderer posts a
// render), the full render (node pipeline over the whole tree and reconciliation into the
// widgets), the measure pass it posts and the paint that follows (target <= 16 ms). The keys
// alternate between a letter and Backspace, so the text stays short. Run offscreen
// (QT_QPA_PLATFORM=offscreen), release build.

#include "BenchDefinitions.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "BenchFrames.h"
#include "BenchWidgetsMain.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::benchkit;

namespace {

// A search row (the bound input and a text that shows the same bind) above the cards.
Json definition(int sections)
{
    Json search = {{"type", "row"},
                   {"id", "searchRow"},
                   {"children", Json::array({{{"type", "input"},
                                              {"id", "query"},
                                              {"bind", "pluginData.bench.query"},
                                              {"label", "Search"}},
                                             {{"type", "text"},
                                              {"id", "queryEcho"},
                                              {"bind", "pluginData.bench.query"}}})}};
    return cardsDefinition(sections, Json::array({search}));
}

void BM_KeystrokeToFrame(benchmark::State &bench)
{
    AppState appState;
    PluginManager manager(appState);
    const Json layout = definition(int(bench.range(0)));
    RuntimeRenderer renderer(layout, appState, manager, nullptr, windowRendererComposer());
    renderer.resize(1280, 800);
    renderer.show();
    renderer.activateWindow();
    settle(renderer);
    QWidget *field = renderer.host().widgetForTarget("query");
    QLineEdit *line = field ? field->findChild<QLineEdit *>() : nullptr;
    if (!line) {
        bench.SkipWithError("the bound input was not drawn");
        return;
    }
    line->setFocus();
    settle(renderer);

    FrameWatch watch(renderer);
    FrameTimes times;
    for (auto _ : bench) {
        const bool letter = times.count % 2 == 0;
        const int key = letter ? Qt::Key_A : Qt::Key_Backspace;
        const QString text = letter ? QStringLiteral("a") : QString();
        const double millis = watch.timeToFrame([&] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(line, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QApplication::sendEvent(line, &release);
        });
        if (millis < 0) {
            bench.SkipWithError("no frame was painted after the keystroke's render");
            break;
        }
        times.add(bench, millis);
        settle(renderer);
    }
    const std::string typed = renderer.state().readBind("pluginData.bench.query");
    if (times.count > 0 && typed != (times.count % 2 ? "a" : "")) {
        bench.SkipWithError("the keystrokes did not reach the bind");
        return;
    }
    bench.counters["nodes"] = countNodes(layout);
    times.report(bench);
}

} // namespace

// 79 sections, the search row and the frame make 1,508 nodes.
BENCHMARK(BM_KeystrokeToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(79);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

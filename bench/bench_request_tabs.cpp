// A request tab switch in a 1,500-node window until the next painted frame: the tap on a tab
// button, the fast switch (tab state written in memory, the stored request made active, the
// URL, name and body inputs set), the local render it asks for (node pipeline over the whole
// tree and reconciliation into the widgets), the measure pass and the paint that follows
// (target <= 16 ms). The taps alternate between two tabs. Run offscreen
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
#include <QMouseEvent>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::benchkit;

namespace {

// The request editor a composer places (the tab strip, method, URL, name, body and headers)
// above the cards.
Json definition(int sections)
{
    const Json editor = Json::parse(R"([
        {"type":"row","id":"requestTabsPluginStrip"},
        {"type":"row","id":"requestBar","children":[
            {"type":"dropdown","id":"methodDropdown","bind":"activeRequest.method",
             "options":["GET","POST","PUT","DELETE"]},
            {"type":"input","id":"urlInput","bind":"activeRequest.url"}]},
        {"type":"input","id":"requestNameInput","bind":"activeRequest.name"},
        {"type":"bodyEditor"},
        {"type":"headersEditor"}])");
    return cardsDefinition(sections, editor);
}

// Two stored requests, one tab each.
void loadWorkspace(AppState &appState)
{
    appState.applySnapshot(Json::parse(R"({
        "collections":[{"id":"c1","name":"Bench","requests":[
            {"id":"a","name":"Alpha","url":"https://a.test/items","body":"{\"name\":\"a\",\"n\":1}",
             "headers":{"Accept":"application/json"}},
            {"id":"b","name":"Beta","method":"POST","url":"https://b.test/orders",
             "body":"{\"order\":7,\"items\":[1,2,3],\"note\":\"x\"}",
             "headers":{"Content-Type":"application/json","X-Trace":"1"}}]}],
        "activeCollectionId":"c1",
        "activeRequest":{"id":"a","name":"Alpha","url":"https://a.test/items",
            "body":"{\"name\":\"a\",\"n\":1}","headers":{"Accept":"application/json"}},
        "pluginData":{"requestTabsPlugin":{"activeTabId":"t_a","tabs":[
            {"id":"t_a","name":"Alpha","request":{"id":"a","name":"Alpha"}},
            {"id":"t_b","name":"Beta","request":{"id":"b","name":"Beta"}}]}}})"));
}

void click(QWidget *widget)
{
    const QPointF at(20, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void BM_TabSwitchToFrame(benchmark::State &bench)
{
    AppState appState;
    loadWorkspace(appState);
    PluginManager manager(appState);
    const Json layout = definition(int(bench.range(0)));
    RuntimeRenderer renderer(layout, appState, manager, nullptr, windowRendererComposer());
    renderer.resize(1280, 800);
    renderer.show();
    settle(renderer);

    FrameWatch watch(renderer);
    FrameTimes times;
    for (auto _ : bench) {
        const char *tab = times.count % 2 == 0 ? "requestTabsPluginTabButton_t_b"
                                            : "requestTabsPluginTabButton_t_a";
        QWidget *button = renderer.findChild<QWidget *>(QString::fromUtf8(tab));
        if (!button) {
            bench.SkipWithError("the tab button was not drawn");
            break;
        }
        const double millis = watch.timeToFrame([&] { click(button); });
        if (millis < 0) {
            bench.SkipWithError("no frame was painted after the tab switch");
            break;
        }
        times.add(bench, millis);
        settle(renderer);
    }
    const std::string expected = times.count % 2 ? "b" : "a";
    if (times.count > 0 && (!appState.activeRequest || appState.activeRequest->id != expected)) {
        bench.SkipWithError("the taps did not switch the tabs");
        return;
    }
    bench.counters["nodes"] = countNodes(layout);
    times.report(bench);
    bench.counters["widgetsCreated"] = renderer.host().lastChanges().created;
    bench.counters["widgetsUpdated"] = renderer.host().lastChanges().updated;
}

} // namespace

// 78 sections, the request editor and the frame make about 1,500 nodes.
BENCHMARK(BM_TabSwitchToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(78);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

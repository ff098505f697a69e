// One keystroke in an input bound to plugin data, in a 1,500-node app definition, until the
// next painted frame: the key event, the bind write (which notifies, so the renderer posts a
// render), the full render (node pipeline over the whole tree and reconciliation into the
// widgets), the measure pass it posts and the paint that follows (target <= 16 ms). The keys
// alternate between a letter and Backspace, so the text stays short. Run offscreen
// (QT_QPA_PLATFORM=offscreen), release build.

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

namespace {

// A search row (the bound input and a text that shows the same bind) above `sections` cards of
// 19 nodes each (a card, its heading, a column, four rows of a label, a value and a button).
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
    Json search = {{"type", "row"},
                   {"id", "searchRow"},
                   {"children", Json::array({{{"type", "input"},
                                              {"id", "query"},
                                              {"bind", "pluginData.bench.query"},
                                              {"label", "Search"}},
                                             {{"type", "text"},
                                              {"id", "queryEcho"},
                                              {"bind", "pluginData.bench.query"}}})}};
    cards.insert(cards.begin(), search);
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

// Notes the first paint of any widget after the render that a keystroke caused.
class FrameWatch : public QObject
{
public:
    bool rendered = false;
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (rendered && event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void settle(RuntimeRenderer &renderer)
{
    for (int i = 0; i < 10 || renderer.renderPending(); ++i)
        QApplication::processEvents();
}

void BM_KeystrokeToFrame(benchmark::State &bench)
{
    AppState appState;
    PluginManager manager(appState);
    const Json layout = definition(int(bench.range(0)));
    RuntimeRenderer renderer(layout, appState, manager, nullptr);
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

    FrameWatch watch;
    QObject::connect(&renderer, &RuntimeRenderer::rendered, &watch,
                     [&watch] { watch.rendered = true; });
    qApp->installEventFilter(&watch);
    double worst = 0;
    double total = 0;
    std::int64_t keys = 0;
    for (auto _ : bench) {
        const bool letter = keys % 2 == 0;
        const int key = letter ? Qt::Key_A : Qt::Key_Backspace;
        const QString text = letter ? QStringLiteral("a") : QString();
        watch.rendered = false;
        watch.painted = false;
        QElapsedTimer sinceKey;
        sinceKey.start();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(line, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(line, &release);
        while (!watch.painted && sinceKey.elapsed() < 5000)
            QApplication::processEvents();
        const double millis = sinceKey.nsecsElapsed() / 1e6;
        if (!watch.painted) {
            bench.SkipWithError("no frame was painted after the keystroke's render");
            break;
        }
        ++keys;
        worst = std::max(worst, millis);
        total += millis;
        bench.SetIterationTime(millis / 1000);
        settle(renderer);
    }
    qApp->removeEventFilter(&watch);
    const std::string typed = renderer.state()._readBind("pluginData.bench.query");
    if (keys > 0 && typed != (keys % 2 ? "a" : "")) {
        bench.SkipWithError("the keystrokes did not reach the bind");
        return;
    }
    bench.counters["nodes"] = countNodes(layout);
    bench.counters["worstMs"] = worst;
    bench.counters["meanMs"] = keys ? total / double(keys) : 0;
}

} // namespace

// 79 sections, the search row and the frame make 1,508 nodes.
BENCHMARK(BM_KeystrokeToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(79);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

// A JSON response of about 5 MB (just under the HTTP layer's body cap) stored and shown by the
// response viewer, pretty-printed (about 200,000 lines) and minified (one line):
// - BM_SendLargeResponse: the press of Send against a loopback server, through the send
//   pipeline (which stores the response in the workspace and plugin data, saves the state file
//   and notifies), until the viewer's body shows the new body and has painted it;
// - BM_ShowStoredLargeResponse: the same store without HTTP, in the pipeline's turns (the
//   response and the plugin data keys set, a save started, listeners notified) until shown.
// Each reports the longest stretch the UI thread spent without returning to its event loop
// (longestStallMs, target <= 50 ms, measured until the send and the save are over) and the time
// until the body is shown (shownMs). Run offscreen. With OSTREVAN_BENCH_STALLS set, every stall
// over 20 ms is printed to stderr as "STALL <start> <end> <ms>" in CLOCK_MONOTONIC seconds, to be
// matched with a profiler's samples (perf record -k CLOCK_MONOTONIC).

#include "BenchWidgetsMain.h"
#include "app/RendererComposition.h"
#include "app/widgets/WindowRendererComposer.h"
#include "common/DebugLog.h"
#include "plugins/PluginManager.h"
#include "requestviews/widgets/PlainTextViewer.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "support/LoopbackServer.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

constexpr std::size_t kBodyBytes = 5'200'000;

// A list of small records, pretty-printed with two spaces, or all on one line.
std::string largeJson(bool pretty, int generation)
{
    std::string text = pretty ? "[\n" : "[";
    for (int i = 0; text.size() < kBodyBytes - 200; ++i) {
        const std::string id = std::to_string(i);
        if (pretty)
            text += "  {\n    \"id\": " + id + ",\n    \"name\": \"item " + id +
                    "\",\n    \"generation\": " + std::to_string(generation) + "\n  },\n";
        else
            text += "{\"id\":" + id + ",\"name\":\"item " + id +
                    "\",\"generation\":" + std::to_string(generation) + "},";
    }
    text += pretty ? "  {}\n]" : "{}]";
    // A length of its own: the benchmark knows a body is shown by the length of what shows.
    text.append(std::size_t(generation), ' ');
    return text;
}

LoopbackServer &server()
{
    static LoopbackServer instance(std::chrono::minutes(10));
    return instance;
}

Json layout()
{
    return Json{
        {"type", "column"},
        {"id", "root"},
        {"children",
         Json::array({{{"type", "input"}, {"id", "urlInput"}, {"bind", "activeRequest.url"}},
                      {{"type", "responseViewer"}}})}};
}

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<RuntimeRenderer> renderer;

    Fixture()
    {
        qputenv("OSTREVAN_SUPPORT_DIR", dir.path().toUtf8());
        appState = std::make_unique<AppState>(JsonFilePreferencesStore::inDataDirectory());
        appState->createRequest();
        manager = std::make_unique<PluginManager>(*appState);
        renderer = std::make_unique<RuntimeRenderer>(layout(), *appState, *manager, nullptr, windowRendererComposer());
        renderer->resize(1280, 800);
        renderer->show();
        renderer->renderNow();
        QApplication::processEvents();
    }
    ~Fixture()
    {
        renderer.reset();
        manager->dispose();
    }

    PlainTextViewer *body() const
    {
        return qobject_cast<PlainTextViewer *>(renderer->host().widgetForTarget("response.body"));
    }
};

struct Measured
{
    double shownMs = 0;
    double stallMs = 0;
    bool ok = false;
};

// Runs `start`, then the event loop until the body shows a text of `expectedBytes` (then it is
// painted: shown) and until `finished` holds; a probe timer measures the longest stall.
Measured measure(Fixture &fixture, std::size_t expectedBytes, const std::function<void()> &start,
                 const std::function<bool()> &finished)
{
    Measured result;
    QEventLoop loop;
    QElapsedTimer sinceStart;
    QElapsedTimer sinceProbe;
    bool shown = false;
    const auto check = [&] {
        if (!shown) {
            PlainTextViewer *body = fixture.body();
            if (body && body->textBytes() == expectedBytes) {
                body->repaint();
                shown = true;
                result.shownMs = sinceStart.nsecsElapsed() / 1e6;
            }
        }
        if (shown && finished())
            loop.quit();
    };
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double stall = sinceProbe.nsecsElapsed() / 1e6;
        if (stall > 20 && qEnvironmentVariableIsSet("OSTREVAN_BENCH_STALLS")) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double end = now.tv_sec + now.tv_nsec / 1e9;
            std::fprintf(stderr, "STALL %.6f %.6f %.1f\n", end - stall / 1000, end, stall);
        }
        result.stallMs = std::max(result.stallMs, stall);
        sinceProbe.restart();
        check();
    });
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    sinceStart.start();
    sinceProbe.start();
    probe.start();
    start();
    loop.exec();
    probe.stop();
    result.ok = shown && finished();
    return result;
}

void report(benchmark::State &bench, double shown, double stall)
{
    bench.counters["shownMs"] = shown;
    bench.counters["longestStallMs"] = stall;
    bench.counters["bodyBytes"] = double(kBodyBytes);
}

void BM_SendLargeResponse(benchmark::State &bench)
{
    setLogSink([](const std::string &) {});
    Fixture fixture;
    const bool pretty = bench.range(0) != 0;
    double worstShown = 0;
    double worstStall = 0;
    int generation = 0;
    for (auto _ : bench) {
        const std::string body = largeJson(pretty, ++generation);
        const std::string path = "/large" + std::to_string(generation);
        CannedResponse canned{200, {{"Content-Type", "application/json"}}, body};
        // The loopback server would compress it first, which is not the client's time.
        canned.uncompressed = true;
        server().respond(path, std::move(canned));
        fixture.appState->activeRequest->url = server().url(path).toStdString();
        const Measured run = measure(
            fixture, body.size(), [&] { fixture.manager->startActiveRequestSend(); },
            [&] { return !fixture.appState->loading && !fixture.appState->hasUnsavedChanges(); });
        if (!run.ok) {
            bench.SkipWithError("the response was not shown");
            break;
        }
        worstShown = std::max(worstShown, run.shownMs);
        worstStall = std::max(worstStall, run.stallMs);
        bench.SetIterationTime(run.shownMs / 1000);
    }
    report(bench, worstShown, worstStall);
    setLogSink({});
}

// Runs the steps in order, each in a turn of the event loop of its own.
void runOnePerTurn(std::vector<std::function<void()>> steps, std::size_t next = 0)
{
    if (next >= steps.size())
        return;
    steps[next]();
    QTimer::singleShot(1, [steps = std::move(steps), next]() mutable {
        runOnePerTurn(std::move(steps), next + 1);
    });
}

void BM_ShowStoredLargeResponse(benchmark::State &bench)
{
    setLogSink([](const std::string &) {});
    Fixture fixture;
    const bool pretty = bench.range(0) != 0;
    double worstShown = 0;
    double worstStall = 0;
    int generation = 0;
    for (auto _ : bench) {
        const std::string body = largeJson(pretty, ++generation);
        AppState &appState = *fixture.appState;
        ApiResponse received;
        bool stored = false;
        Json storedBody;
        Json storedResponse;
        const Measured run = measure(
            fixture, body.size(),
            [&] {
                // What the send pipeline does with a response it received, in its turns: the
                // copies that plugin data keeps one per turn, then the store and the save, and
                // the listeners told in the turn after.
                std::vector<std::function<void()>> steps;
                steps.push_back([&] {
                    received = ApiResponse(200, {{"Content-Type", "application/json"}}, body);
                });
                steps.push_back([&] { storedBody = received.body; });
                steps.push_back([&] { storedResponse = received.toJson(); });
                steps.push_back([&] {
                    appState.response = std::move(received);
                    appState.pluginData["lastResponseBody"] = std::move(storedBody);
                    appState.pluginData["lastResponse"] = std::move(storedResponse);
                    appState.pluginData["lastResponseOk"] = true;
                    appState.startSave();
                });
                steps.push_back([&] {
                    appState.notifyListeners();
                    stored = true;
                });
                runOnePerTurn(std::move(steps));
            },
            [&] { return stored && !appState.hasUnsavedChanges(); });
        if (!run.ok) {
            bench.SkipWithError("the response was not shown");
            break;
        }
        worstShown = std::max(worstShown, run.shownMs);
        worstStall = std::max(worstStall, run.stallMs);
        bench.SetIterationTime(run.shownMs / 1000);
    }
    report(bench, worstShown, worstStall);
    setLogSink({});
}

// The parts of the render that shows a new large response, in place: the node pipeline's
// build alone, and build plus reconciliation into the widgets.
void BM_RenderNewLargeResponse(benchmark::State &bench)
{
    Fixture fixture;
    const bool pretty = bench.range(0) != 0;
    const bool buildOnly = bench.range(1) != 0;
    const std::string bodies[2] = {largeJson(pretty, 1), largeJson(pretty, 2)};
    int generation = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        fixture.appState->response =
            ApiResponse(200, {{"Content-Type", "application/json"}}, bodies[++generation % 2]);
        bench.ResumeTiming();
        if (buildOnly)
            benchmark::DoNotOptimize(fixture.renderer->state().build(layout()));
        else
            fixture.renderer->renderNow();
    }
}

// A render while a large response is on show and nothing changed (every keystroke's render).
void BM_RerenderWithLargeResponse(benchmark::State &bench)
{
    Fixture fixture;
    fixture.appState->response =
        ApiResponse(200, {{"Content-Type", "application/json"}}, largeJson(bench.range(0) != 0, 1));
    fixture.renderer->renderNow();
    for (auto _ : bench)
        fixture.renderer->renderNow();
}

} // namespace

BENCHMARK(BM_RenderNewLargeResponse)
    ->ArgNames({"pretty", "buildOnly"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_RerenderWithLargeResponse)
    ->ArgName("pretty")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Argument 1: pretty-printed; 0: one line.
BENCHMARK(BM_SendLargeResponse)
    ->ArgName("pretty")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_ShowStoredLargeResponse)
    ->ArgName("pretty")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

// The press of Send up to the response stored in the workspace (the change notification that
// carries it), against a loopback server that answers at once with a short JSON body.
//
// Most of that time is the pipeline's own fixed waits, kept for the window's responsiveness:
// the 5 ms start timer and four 16 ms pauses (after setting the loading flag, after the hooks,
// after the HTTP response, after building the response) come before the response is stored;
// with fewer than 40 plugin data entries the merge does not pause. "fixed_ms" is their sum,
// "own_ms" what remains: the HTTP exchange, the timers' lateness and the pipeline's own work.
#include "BenchMain.h"
#include "common/DebugLog.h"
#include "plugins/PluginManager.h"
#include "support/LoopbackServer.h"
#include "workspace/AppState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

constexpr double kFixedWaitsMs = 5 + 4 * 16;

LoopbackServer &server()
{
    static LoopbackServer instance(std::chrono::minutes(10));
    static const bool ready = [] {
        instance.respond("/ok", CannedResponse{200,
                                               {{"Content-Type", "application/json"}},
                                               R"({"ok":true,"items":[1,2,3]})"});
        return true;
    }();
    (void)ready;
    return instance;
}

// Runs the event loop until `done` holds (checked on every workspace notification and every
// millisecond), or for at most 10 seconds.
bool runUntil(AppState &state, const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&state, &AppState::changed, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

void BM_SendToStoredResponse(benchmark::State &benchState)
{
    setLogSink([](const std::string &) {});
    AppState state;
    PluginManager manager(state);
    state.activeRequest = std::make_shared<ApiRequest>(
        "1", "bench", "GET", server().url("/ok").toStdString(), HeaderMap{}, "");
    double totalMs = 0;
    for (auto _ : benchState) {
        state.response = ApiResponse::empty();
        QElapsedTimer elapsed;
        elapsed.start();
        manager.startActiveRequestSend();
        const bool stored = runUntil(state, [&] { return state.response.statusCode.has_value(); });
        const double ms = double(elapsed.nsecsElapsed()) / 1e6;
        benchState.SetIterationTime(ms / 1000);
        totalMs += ms;
        // The rest of the send (its final notification) is not timed.
        if (!stored || !runUntil(state, [&] { return !state.loading; })) {
            benchState.SkipWithError("the send did not end");
            break;
        }
    }
    manager.dispose();
    setLogSink({});
    const double meanMs = benchState.iterations() ? totalMs / double(benchState.iterations()) : 0;
    benchState.counters["fixed_ms"] = kFixedWaitsMs;
    benchState.counters["own_ms"] = meanMs - kFixedWaitsMs;
    benchState.counters["fixed_share_%"] = meanMs > 0 ? 100 * kFixedWaitsMs / meanMs : 0;
}
BENCHMARK(BM_SendToStoredResponse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

OSTREVAN_BENCHMARK_MAIN()

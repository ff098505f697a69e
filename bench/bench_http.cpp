// 1,000 sequential GETs of a 1 KB body, each on a new connection, to a loopback server: the
// HTTP layer against curl fetching the same 1,000 URLs in one process with "Connection: close".
//
// Where the gap to curl lies (Qt 6.4): without a proxy, QNetworkAccessManager's worker thread
// reads the response head from an unbuffered socket one byte per read(2), so each byte of the
// head costs a system call (about 2 us here; the 100-byte head of this server is about 0.2 ms a
// request, close to all of curl's time per request), and the worker's GLib event dispatcher
// writes an eventfd for every event posted between it and the UI thread. The HTTP layer's own
// code is under 1% of the samples; running all requests in one coroutine instead of a nested
// event loop each changes nothing measurable.
#include "requests/HttpLayer.h"
#include "support/HttpOutcome.h"
#include "support/LoopbackServer.h"
#include "BenchMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

constexpr int kRequests = 1000;

LoopbackServer &server()
{
    static LoopbackServer instance(std::chrono::minutes(10));
    static const bool ready = [] {
        // Not a text type: the server would otherwise compress the body for the HTTP layer,
        // which asks for compressed bodies, and not for curl, which does not.
        instance.respond("/kb", CannedResponse{200, {{"Content-Type", "application/octet-stream"}},
                                               std::string(1024, 'k')});
        return true;
    }();
    (void)ready;
    return instance;
}

QString urlOf(int i)
{
    return server().url("/kb?i=" + std::to_string(i));
}

void BM_HttpLayerSequentialGets(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            const HttpOutcome outcome =
                HttpOutcome::of(ApiRequest("1", "b", "GET", urlOf(i).toStdString(), {}, {}));
            if (!outcome.response || outcome.response->bodyBytes.size() != 1024) {
                state.SkipWithError(outcome.error.empty() ? "short body" : outcome.error.c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_CurlSequentialGets(benchmark::State &state)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        state.SkipWithError("curl is not installed");
        return;
    }
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-H"),
                          QStringLiteral("Connection: close")};
    for (int i = 0; i < kRequests; ++i)
        arguments << urlOf(i);
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(curl, arguments);
        if (!process.waitForFinished(120'000) || process.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

BENCHMARK(BM_HttpLayerSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

OSTREVAN_BENCHMARK_MAIN()

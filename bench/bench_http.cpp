// 1,000 sequential GETs of a 1 KB body, each on a new connection, to a loopback server: the
// HTTP layer against curl fetching the same 1,000 URLs in one process with "Connection: close".
//
// BM_HttpLayerToCurlRatio runs both side by side in every iteration, so that the load of the
// machine at the time weighs on both alike, and reports the ratio of the medians (target: at
// most 1.5). The server runs in this process for both, so its share of the time is the same.
#include "http/HttpLayer.h"
#include "support/HttpOutcome.h"
#include "support/LoopbackServer.h"
#include "BenchMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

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

// The failure's text, or nothing when all 1,000 requests came back whole.
std::optional<std::string> layerRun()
{
    for (int i = 0; i < kRequests; ++i) {
        const HttpOutcome outcome =
            HttpOutcome::of(ApiRequest("1", "b", "GET", urlOf(i).toStdString(), {}, {}));
        if (!outcome.response || outcome.response->bodyBytes.size() != 1024)
            return outcome.error.empty() ? "short body" : outcome.error;
    }
    return std::nullopt;
}

std::optional<std::string> curlRun()
{
    static const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        return "curl is not installed";
    static const QStringList arguments = [] {
        QStringList list{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-H"),
                         QStringLiteral("Connection: close")};
        for (int i = 0; i < kRequests; ++i)
            list << urlOf(i);
        return list;
    }();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(curl, arguments);
    if (!process.waitForFinished(120'000) || process.exitCode() != 0)
        return "curl failed";
    return std::nullopt;
}

void BM_HttpLayerSequentialGets(benchmark::State &state)
{
    for (auto _ : state) {
        if (const auto failure = layerRun()) {
            state.SkipWithError(failure->c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_CurlSequentialGets(benchmark::State &state)
{
    for (auto _ : state) {
        if (const auto failure = curlRun()) {
            state.SkipWithError(failure->c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each iteration times one run of each, alternating which goes first.
void BM_HttpLayerToCurlRatio(benchmark::State &state)
{
    std::vector<double> layerMs;
    std::vector<double> curlMs;
    for (auto _ : state) {
        const auto timed = [](auto run, std::vector<double> &into) {
            QElapsedTimer clock;
            clock.start();
            const auto failure = run();
            into.push_back(double(clock.nsecsElapsed()) / 1e6);
            return failure;
        };
        const bool layerFirst = layerMs.size() % 2 == 0;
        auto first = layerFirst ? timed(layerRun, layerMs) : timed(curlRun, curlMs);
        auto second = layerFirst ? timed(curlRun, curlMs) : timed(layerRun, layerMs);
        if (const auto failure = first ? first : second) {
            state.SkipWithError(failure->c_str());
            return;
        }
    }
    state.counters["layerMs"] = median(layerMs);
    state.counters["curlMs"] = median(curlMs);
    state.counters["ratio"] = median(layerMs) / median(curlMs);
}

BENCHMARK(BM_HttpLayerSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HttpLayerToCurlRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

} // namespace

OSTREVAN_BENCHMARK_MAIN()

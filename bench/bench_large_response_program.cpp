// A JSON response of 1, 2, 5 and 50 MB through the real program, as a user meets it: the program's
// own start-up with the shipped plugins enabled (first start in a fresh support directory), the
// URL typed into the composer and Send pressed against a loopback server, until the body shows,
// the rebuild of the app definition that follows (every shipped plugin's transform over a
// definition that carries the response) is over and the workspace is saved. Counters:
// - longestStallMs: the longest stretch the UI thread spent without returning to its event
//   loop, from the press of Send until all that is over (target <= 50 ms);
// - shownMs: from the press of Send until the body shows;
// - settledMs: until the rebuilds and the save are over;
// - peakOverIdleMb: the program's peak resident memory over its resident memory when idle
//   before the send (target <= 150 MB); workerPeakOverIdleMb: the same for the plugin worker;
// - pluginTimeouts, failedTransforms: plugin steps that timed out or failed (target 0);
// - stateFileMb: the size of the state file afterwards;
// - restingOverIdleMb: the program's resident memory over idle once the response has been shown
//   and the program has rested for 15 s (what it keeps; target: within 3 times the body).
// Run offscreen.

#include "BenchProcesses.h"
#include "BenchWidgetsMain.h"
#include "common/DebugLog.h"
#include "http/HttpLayer.h"
#include "requestviews/widgets/PlainTextViewer.h"
#include "support/LoopbackServer.h"
#include "support/ProgramWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

std::string largeJson(std::size_t bytes)
{
    std::string text = "[\n";
    for (int i = 0; text.size() + 100 < bytes; ++i) {
        const std::string id = std::to_string(i);
        text += "  {\n    \"id\": " + id + ",\n    \"name\": \"item " + id +
                "\",\n    \"tags\": [\"a\", \"b\"]\n  },\n";
    }
    text += "  {}\n]";
    return text;
}

// Starts a new peak of resident memory from the current size.
void resetPeak(const std::string &pid)
{
    std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}

void BM_LargeResponseThroughTheProgram(benchmark::State &bench)
{
    const std::size_t bytes = std::size_t(bench.range(0)) * 1'000'000;
    std::atomic<int> timeouts = 0;
    std::atomic<int> failedTransforms = 0;
    // With OSTREVAN_BENCH_STALLS set, every log line and every stall over 20 ms go to stderr
    // with the milliseconds since the press of Send, to tell which step holds the window.
    const bool traced = qEnvironmentVariableIsSet("OSTREVAN_BENCH_STALLS");
    QElapsedTimer sinceSend;
    setLogSink([&](const std::string &line) {
        if (traced && sinceSend.isValid())
            std::fprintf(stderr, "%9.1f LOG %s\n", sinceSend.nsecsElapsed() / 1e6,
                         line.substr(0, 160).c_str());
        if (line.find("exceeded 8s") != std::string::npos)
            ++timeouts;
        if (line.find("transformApp failed") != std::string::npos)
            ++failedTransforms;
    });
    const std::string body = largeJson(bytes);
    // A body over the HTTP layer's cap is refused: what shows is the send's error.
    const bool refused = qsizetype(body.size()) > kMaxResponseBodyBytes;
    LoopbackServer server(std::chrono::minutes(10));
    CannedResponse canned{200, {{"Content-Type", "application/json"}}, body};
    canned.uncompressed = true;
    server.respond("/large", std::move(canned));

    for (auto _ : bench) {
        QTemporaryDir support;
        qputenv("OSTREVAN_SUPPORT_DIR", support.path().toUtf8());
        ProgramWindow window;
        QElapsedTimer starting;
        starting.start();
        while (!window.control<QLineEdit>("urlInput") && starting.elapsed() < 60'000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!window.control<QLineEdit>("urlInput")) {
            bench.SkipWithError("the program did not start");
            break;
        }
        window.typeInto(window.control<QLineEdit>("urlInput"), server.url("/large"));
        // Idle: the start-up's rebuilds and saves are over.
        QElapsedTimer quiet;
        quiet.start();
        QObject context;
        QObject::connect(&window.manager(), &PluginManager::appDefinitionChanged, &context,
                         [&] { quiet.restart(); });
        while (quiet.elapsed() < 2000 || window.appState().hasUnsavedChanges())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::string worker = workerPid();
        const double idleKb = statusKb("self", "VmRSS");
        const double workerIdleKb = worker.empty() ? 0 : statusKb(worker, "VmRSS");
        resetPeak("self");
        if (!worker.empty())
            resetPeak(worker);
        timeouts = 0;
        failedTransforms = 0;

        double stallMs = 0;
        double shownMs = -1;
        QElapsedTimer sinceProbe;
        QEventLoop loop;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double stall = sinceProbe.nsecsElapsed() / 1e6;
            if (traced && stall > 20)
                std::fprintf(stderr, "%9.1f STALL %.1f\n", sinceSend.nsecsElapsed() / 1e6, stall);
            stallMs = std::max(stallMs, stall);
            sinceProbe.restart();
            if (shownMs < 0) {
                auto *viewer = window.control<PlainTextViewer>("response.body");
                // Read without decoding the text shown at every turn.
                if (viewer && (refused ? viewer->shownText()->starts_with("Error: ")
                                       : viewer->textBytes() == body.size()))
                    shownMs = sinceSend.nsecsElapsed() / 1e6;
            }
            // Over once shown, sent, saved and quiet for a second (no publication).
            if (shownMs >= 0 && !window.appState().loading &&
                !window.appState().hasUnsavedChanges() && quiet.elapsed() > 1000)
                loop.quit();
        });
        QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
        sinceSend.start();
        sinceProbe.start();
        quiet.restart();
        probe.start();
        window.click(window.control<QPushButton>("sendButton"));
        loop.exec();
        probe.stop();
        // The quiet second at the end is no part of the work.
        const double settledMs =
            std::max(shownMs, sinceSend.nsecsElapsed() / 1e6 - double(quiet.elapsed()));
        sinceSend.invalidate();
        if (shownMs < 0) {
            bench.SkipWithError("the response was not shown");
            break;
        }
        bench.SetIterationTime(shownMs / 1000);
        bench.counters["longestStallMs"] = stallMs;
        bench.counters["shownMs"] = shownMs;
        bench.counters["settledMs"] = settledMs;
        bench.counters["idleMb"] = idleKb / 1024;
        bench.counters["peakOverIdleMb"] = (statusKb("self", "VmHWM") - idleKb) / 1024;
        bench.counters["workerPeakOverIdleMb"] =
            worker.empty() ? 0 : (statusKb(worker, "VmHWM") - workerIdleKb) / 1024;
        bench.counters["pluginTimeouts"] = timeouts.load();
        bench.counters["failedTransforms"] = failedTransforms.load();
        bench.counters["stateFileMb"] =
            double(QFileInfo(support.path() + QStringLiteral("/app_state.json")).size()) / 1e6;
        QEventLoop resting;
        QTimer::singleShot(15'000, &resting, &QEventLoop::quit);
        resting.exec();
        bench.counters["restingOverIdleMb"] = (statusKb("self", "VmRSS") - idleKb) / 1024;
    }
    setLogSink({});
}

} // namespace

// Argument: the body's size in MB (10^6 bytes). 50 MB is over the HTTP layer's cap: the body
// arrives until the cap and is refused, and its error shows.
BENCHMARK(BM_LargeResponseThroughTheProgram)
    ->ArgName("mb")
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

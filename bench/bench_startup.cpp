// Cold start to the first painted frame of the window shell: the state file read, the plugin
// store loaded, the plugin host initialised, the window built and shown. Once with an empty
// support directory, once with 10,000 saved requests and 20 installed plugins. Then, for the
// large start, how long the program (with its plugin worker) keeps the CPU busy after that
// first frame.
//
// BM_ProcessStart* start a process as the program starts (startup_program, which runs the
// program's own main steps and links what the program links; or, as the baseline,
// startup_hello_window, a Qt Widgets window with one button that links nothing else) and measure
// from before the process starts to the first paint of the Send button, then the resident memory of the program and of its plugin worker once both are at
// rest (CPU idle for half a second). The large workspace holds 10,000 requests in 200 folders
// and 20 enabled plugins. Run offscreen.

#include "BenchProcesses.h"
#include "BenchWidgetsMain.h"
#include "LargeCollection.h"
#include "app/widgets/AppBootstrap.h"
#include "app/widgets/PluginDrivenApp.h"
#include "common/FileWrites.h"
#include "shell/widgets/RuntimeShell.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

using namespace ostrevan;

namespace {

void writeFile(const QString &path, const std::string &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text.data(), qint64(text.size()));
}

void writeStore(const QString &dir, int pluginCount);

// The large workspace of the process benchmarks: `folders` folders of `requestsPerFolder`.
void fillFolderedSupportDirectory(const QString &dir, int folders, int requestsPerFolder,
                                  int pluginCount)
{
    const Json state = {{"collections", {largeCollectionJson("c", folders, requestsPerFolder)}},
                        {"pluginData", Json::object()}};
    writeFile(dir + QStringLiteral("/app_state.json"), dumpJson(state));
    writeStore(dir, pluginCount);
}

void fillSupportDirectory(const QString &dir, int requestCount, int pluginCount)
{
    if (requestCount > 0) {
        Json requests = Json::array();
        for (int r = 0; r < requestCount; ++r) {
            const std::string id = std::to_string(r);
            requests.push_back({{"id", "request-" + id},
                                {"name", "Request " + id},
                                {"method", r % 2 ? "POST" : "GET"},
                                {"url", "https://api.example.test/v1/items/" + id},
                                {"headers", {{"Accept", "application/json"}}},
                                {"body", r % 2 ? R"({"count":3})" : ""}});
        }
        const Json state = {{"collections",
                             {{{"id", "c"},
                               {"name", "Large"},
                               {"requests", std::move(requests)},
                               {"folders", {}}}}},
                            {"pluginData", Json::object()}};
        writeFile(dir + QStringLiteral("/app_state.json"), dumpJson(state));
    }
    writeStore(dir, pluginCount);
}

void writeStore(const QString &dir, int pluginCount)
{
    if (pluginCount > 0) {
        Json store = Json::array();
        for (int p = 0; p < pluginCount; ++p) {
            const std::string id = "bench-plugin-" + std::to_string(p);
            store.push_back(
                {{"manifest",
                  {{"id", id},
                   {"name", "Bench " + std::to_string(p)},
                   {"version", "1.0.0"},
                   {"priority", p}}},
                 {"mainJs", "module.exports = { manifest: { id: '" + id +
                                "' }, transformApp(app, api) { api.ui.append('rightPanel', "
                                "{ type: 'card', id: '" +
                                id + "-card', text: 'Card' }); } };"},
                 {"enabled", true}});
        }
        writeFile(dir + QStringLiteral("/plugins.json"), dumpJson(store));
    }
}

// Sees the first paint of the shell.
class FirstShellFrame : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<RuntimeShell *>(watched))
            painted = true;
        return false;
    }
};

void coldStart(benchmark::State &state, int requestCount, int pluginCount)
{
    FirstShellFrame frame;
    qApp->installEventFilter(&frame);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        qputenv("OSTREVAN_SUPPORT_DIR", dir.path().toLocal8Bit());
        fillSupportDirectory(dir.path(), requestCount, pluginCount);
        frame.painted = false;
        state.ResumeTiming();

        auto window = std::make_unique<AppBootstrap>();
        window->resize(1280, 800);
        window->show();
        while (!frame.painted && window->stage() != AppBootstrap::Stage::Failed)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        state.PauseTiming();
        if (window->stage() == AppBootstrap::Stage::Failed)
            state.SkipWithError(window->failureText().toStdString().c_str());
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    qApp->removeEventFilter(&frame);
}

void BM_CpuBusyAfterLargeStart(benchmark::State &state)
{
    constexpr qint64 windowMs = 500;
    constexpr double idleShare = 0.05; // at most 5 % of one core over a window counts as idle
    constexpr qint64 giveUpMs = 20000;
    FirstShellFrame frame;
    qApp->installEventFilter(&frame);
    for (auto _ : state) {
        QTemporaryDir dir;
        qputenv("OSTREVAN_SUPPORT_DIR", dir.path().toLocal8Bit());
        fillSupportDirectory(dir.path(), 10000, 20);
        frame.painted = false;
        auto window = std::make_unique<AppBootstrap>();
        window->resize(1280, 800);
        window->show();
        while (!frame.painted && window->stage() != AppBootstrap::Stage::Failed)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window->stage() == AppBootstrap::Stage::Failed) {
            state.SkipWithError(window->failureText().toStdString().c_str());
            break;
        }
        // Windows of 500 ms from the first frame until one uses (almost) no CPU.
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        qint64 busyMs = giveUpMs;
        while (sinceFrame.elapsed() < giveUpMs) {
            const qint64 windowStart = sinceFrame.elapsed();
            const double cpuBefore = processTreeCpuMs();
            // A real event loop, which sleeps while nothing happens.
            QEventLoop loop;
            QTimer::singleShot(windowMs, &loop, &QEventLoop::quit);
            loop.exec();
            if (processTreeCpuMs() - cpuBefore <= idleShare * double(windowMs)) {
                busyMs = windowStart;
                break;
            }
        }
        state.SetIterationTime(double(busyMs) / 1000.0);
        state.counters["busyMsAfterFirstFrame"] = double(busyMs);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    qApp->removeEventFilter(&frame);
}

// --- Process start --------------------------------------------------------------------------

// Starts `program` with `arguments` and reads what it writes (see startup_program.cpp).
void processStart(benchmark::State &state, const QString &program, const QStringList &arguments,
                  bool largeWorkspace)
{
    double sendPaintedMs = 0;
    double restingMb = 0;
    double workerRestingMb = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        if (largeWorkspace)
            fillFolderedSupportDirectory(dir.path(), 200, 50, 20);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OSTREVAN_SUPPORT_DIR"), dir.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const std::int64_t started = monotonicNs();
        child.start(program, arguments);
        std::int64_t paintedAt = 0;
        double restingKb = -1;
        double workerRestingKb = 0;
        QElapsedTimer giveUp;
        giveUp.start();
        while (restingKb < 0 && giveUp.elapsed() < 120000) {
            if (!child.canReadLine() && !child.waitForReadyRead(1000)) {
                if (child.state() == QProcess::NotRunning)
                    break;
                continue;
            }
            while (child.canReadLine()) {
                const QList<QByteArray> words = child.readLine().trimmed().split(' ');
                if (words.value(0) == "painted")
                    paintedAt = words.value(1).toLongLong();
                else if (words.value(0) == "resting" && words.size() == 3) {
                    restingKb = words[1].toDouble();
                    workerRestingKb = words[2].toDouble();
                }
            }
        }
        child.waitForFinished(30000);
        if (!paintedAt || restingKb < 0) {
            state.SkipWithError("the started process did not paint its button and rest");
            break;
        }
        state.SetIterationTime(double(paintedAt - started) / 1e9);
        sendPaintedMs += double(paintedAt - started) / 1e6;
        restingMb += restingKb / 1024;
        workerRestingMb += workerRestingKb / 1024;
    }
    // Means over the iterations.
    state.counters["sendPaintedMs"] = {sendPaintedMs, benchmark::Counter::kAvgIterations};
    state.counters["restingMb"] = {restingMb, benchmark::Counter::kAvgIterations};
    state.counters["workerRestingMb"] = {workerRestingMb, benchmark::Counter::kAvgIterations};
}

void BM_ProcessStartHelloWorld(benchmark::State &state)
{
    processStart(state, QStringLiteral(OSTREVAN_HELLO_WINDOW), {}, false);
}

void BM_ProcessStartEmpty(benchmark::State &state)
{
    processStart(state, QStringLiteral(OSTREVAN_STARTUP_PROGRAM), {}, false);
}

void BM_ProcessStartLargeWorkspace(benchmark::State &state)
{
    processStart(state, QStringLiteral(OSTREVAN_STARTUP_PROGRAM), {}, true);
}

void BM_ColdStartEmpty(benchmark::State &state)
{
    coldStart(state, 0, 0);
}

void BM_ColdStartLargeWorkspace(benchmark::State &state)
{
    coldStart(state, 10000, 20);
}

} // namespace

BENCHMARK(BM_ColdStartEmpty)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ColdStartLargeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(5);
// Reported as the time from the first frame to the start of the first idle half second.
BENCHMARK(BM_CpuBusyAfterLargeStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Measured one after another in one run, the baseline first, so the machine's load is alike.
BENCHMARK(BM_ProcessStartHelloWorld)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ProcessStartEmpty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ProcessStartLargeWorkspace)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

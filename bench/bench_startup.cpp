// Cold start to the first painted frame of the window shell: the state file read, the plugin
// store loaded, the plugin host initialised, the window built and shown. Once with an empty
// support directory, once with 10,000 saved requests and 20 installed plugins. Then, for the
// large start, how long the program (with its plugin worker) keeps the CPU busy after that
// first frame.

#include "BenchWidgetsMain.h"
#include "app/widgets/AppBootstrap.h"
#include "common/FileWrites.h"
#include "shell/widgets/RuntimeShell.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace ostrevan;

namespace {

void writeFile(const QString &path, const std::string &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text.data(), qint64(text.size()));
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

// CPU time of a process from /proc, in milliseconds (0 when it is gone).
double processCpuMs(const std::string &pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14)
            ticks += std::stod(field);
    }
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// CPU time of this process and of its direct children (the plugin worker).
double processTreeCpuMs()
{
    double total = processCpuMs("self");
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::string child;
    while (children >> child)
        total += processCpuMs(child);
    return total;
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

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

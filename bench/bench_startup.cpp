// Cold start to the first painted frame of the window shell: the state file read, the plugin
// store loaded, the plugin host initialised, the window built and shown. Once with an empty
// support directory, once with 10,000 saved requests and 20 installed plugins.

#include "BenchWidgetsMain.h"
#include "app/widgets/AppBootstrap.h"
#include "common/FileWrites.h"
#include "shell/widgets/RuntimeShell.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

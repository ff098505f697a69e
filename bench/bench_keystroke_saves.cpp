// Typing into a field bound to activeRequest.url in a 10,000-request workspace: 50 keystrokes,
// one every 30 ms, each written through the bind (which sets the field, starts a save and
// notifies, so the window renders again). Reports the longest stretch the UI thread spent
// without returning to its event loop (target <= 16 ms) and the time from the first keystroke
// until the save that holds the last one has landed. Run offscreen, release build.

#include "BenchWidgetsMain.h"
#include "app/widgets/WindowRendererComposer.h"
#include "app/RendererComposition.h"
#include "plugins/BaseAppDefinition.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace ostrevan;

namespace {

Json largeWorkspace()
{
    Json folders = Json::array();
    for (int f = 0; f < 200; ++f) {
        Json requests = Json::array();
        for (int r = 0; r < 50; ++r) {
            const std::string id = std::to_string(f * 50 + r);
            requests.push_back({{"id", "request-" + id},
                                {"name", "Request " + id},
                                {"method", r % 2 ? "POST" : "GET"},
                                {"url", "https://api.example.test/v1/items/" + id},
                                {"headers", {{"Accept", "application/json"}}},
                                {"body", r % 2 ? R"({"count":3})" : ""}});
        }
        folders.push_back({{"id", "folder-" + std::to_string(f)},
                           {"name", "Folder " + std::to_string(f)},
                           {"requests", std::move(requests)}});
    }
    return {{"collections", {{{"id", "c"}, {"name", "Large"}, {"folders", std::move(folders)}}}},
            {"activeCollectionId", "c"},
            {"pluginData", Json::object()}};
}

void BM_TypingIntoBoundUrl(benchmark::State &bench)
{
    QTemporaryDir dir;
    qputenv("OSTREVAN_SUPPORT_DIR", dir.path().toUtf8());
    AppState appState(JsonFilePreferencesStore::inDataDirectory());
    appState.applySnapshot(largeWorkspace());
    PluginManager manager(appState);
    RuntimeRenderer renderer(baseAppDefinition().at("layout"), appState, manager, nullptr, windowRendererComposer());
    renderer.resize(1280, 800);
    renderer.show();
    QApplication::processEvents();

    double worstStall = 0;
    double worstTotal = 0;
    for (auto _ : bench) {
        const std::string base = appState.activeRequest->url + "?q=";
        std::string typed = base;
        int keystrokes = 0;
        bool lastTyped = false;
        bool landed = false;
        QElapsedTimer sinceStart;
        QElapsedTimer sinceProbe;
        double stall = 0;

        QEventLoop loop;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            stall = std::max(stall, sinceProbe.nsecsElapsed() / 1e6);
            sinceProbe.restart();
        });
        QTimer typist;
        typist.setInterval(30);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            typed += char('a' + keystrokes % 26);
            renderer.state().writeBind("activeRequest.url", typed);
            if (++keystrokes == 50) {
                typist.stop();
                lastTyped = true;
            }
        });
        // The run that ends after the last keystroke holds it: the keystroke either started
        // that run or joined it.
        const auto connection = QObject::connect(&appState, &AppState::saveRunFinished, [&] {
            if (lastTyped && !landed) {
                landed = true;
                loop.quit();
            }
        });
        sinceStart.start();
        sinceProbe.start();
        probe.start();
        typist.start();
        loop.exec();
        probe.stop();
        QObject::disconnect(connection);
        const double total = sinceStart.nsecsElapsed() / 1e6;

        QFile file(dir.path() + QStringLiteral("/app_state.json"));
        if (!file.open(QIODevice::ReadOnly) ||
            !file.readAll().contains(QByteArray::fromStdString(typed))) {
            bench.SkipWithError("the last keystroke did not reach the state file");
            return;
        }
        worstStall = std::max(worstStall, stall);
        worstTotal = std::max(worstTotal, total);
        bench.SetIterationTime(total / 1000);
    }
    bench.counters["longestStallMs"] = worstStall;
    bench.counters["untilLastSaveMs"] = worstTotal;
    bench.counters["typingMs"] = 49 * 30;
}

} // namespace

BENCHMARK(BM_TypingIntoBoundUrl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

OSTREVAN_WIDGETS_BENCHMARK_MAIN()

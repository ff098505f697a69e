// Plugin code over a large workspace: 10,000 saved requests in 200 folders. One run of a
// before-request and of an after-response hook (targets: 5 ms each), one sendRequestById with
// both hooks against a loopback server (target: 15 ms), and the encoding of the workspace that
// every script receives, which the host caches per workspace change.
#include "BenchMain.h"
#include "LargeCollection.h"
#include "common/DebugLog.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginScriptEvaluation.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/LoopbackServer.h"
#include "support/RequestHookManager.h"
#include "workspace/AppState.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

constexpr int kFolders = 200;
constexpr int kRequestsPerFolder = 50;

LoopbackServer &server()
{
    static LoopbackServer instance(std::chrono::minutes(30));
    static const bool ready = [] {
        instance.respond("/ok", CannedResponse{200,
                                               {{"Content-Type", "application/json"}},
                                               R"({"ok":true,"items":[1,2,3]})"});
        return true;
    }();
    (void)ready;
    return instance;
}

// 10,000 requests in 200 folders of one collection; the last one, "target", asks the loopback
// server.
Json largeCollection()
{
    Json collection = largeCollectionJson("large", kFolders, kRequestsPerFolder);
    collection["requests"].push_back({{"id", "target"},
                                      {"name", "Target"},
                                      {"method", "GET"},
                                      {"url", server().url("/ok").toStdString()},
                                      {"headers", Json::object()},
                                      {"body", ""}});
    return collection;
}

// A hook plugin as plugins write them: one header added before the send, the status noted in
// the response afterwards.
constexpr const char *hookPlugin = R"(module.exports = {
  manifest: { id: 'bench-hooks', name: 'Bench hooks' },
  hooks: {
    beforeRequest: (ctx) => { ctx.request.headers['X-Bench'] = '1'; return ctx.request; },
    afterResponse: (ctx) => ctx.response
  }
};)";

struct LargeWorkspace
{
    QTemporaryDir supportDir;
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>();
    AppState state;
    std::unique_ptr<RequestHookManager> manager;

    LargeWorkspace()
    {
        qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
        setPluginScriptMode(PluginScriptMode::Worker);
        setLogSink([](const std::string &) {});
        state.collections.clear();
        state.addCollectionFromJson(largeCollection());
        state.activeCollection = state.collections.front();
        state.activeRequest = state.activeCollection->requests.front();
        manager = std::make_unique<RequestHookManager>(state, preferences);
        manager->installPlugins(*preferences, {{"bench-hooks", hookPlugin}});
    }
    ~LargeWorkspace()
    {
        manager->dispose();
        setLogSink({});
    }
};

void BM_BeforeRequestHookLargeWorkspace(benchmark::State &benchState)
{
    LargeWorkspace workspace;
    const ApiRequest request = *workspace.state.activeRequest;
    awaitTask(workspace.manager->runBeforeRequest(request)); // starts the worker
    for (auto _ : benchState)
        benchmark::DoNotOptimize(awaitTask(workspace.manager->runBeforeRequest(request)));
}
BENCHMARK(BM_BeforeRequestHookLargeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AfterResponseHookLargeWorkspace(benchmark::State &benchState)
{
    LargeWorkspace workspace;
    const ApiRequest request = *workspace.state.activeRequest;
    ApiResponse response;
    response.statusCode = 200;
    response.body = R"({"ok":true})";
    awaitTask(workspace.manager->runAfterResponse(request, response));
    for (auto _ : benchState)
        benchmark::DoNotOptimize(awaitTask(workspace.manager->runAfterResponse(request, response)));
}
BENCHMARK(BM_AfterResponseHookLargeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SendRequestByIdLargeWorkspace(benchmark::State &benchState)
{
    LargeWorkspace workspace;
    awaitTask(workspace.manager->sendRequestById("target"));
    for (auto _ : benchState) {
        const std::optional<ApiResponse> response =
            awaitTask(workspace.manager->sendRequestById("target"));
        if (!response || response->statusCode != 200) {
            benchState.SkipWithError("the send failed");
            break;
        }
    }
}
BENCHMARK(BM_SendRequestByIdLargeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(20);

// What one script received before the cache: the runtime state built and written as text.
void BM_EncodeRuntimeStateLargeWorkspace(benchmark::State &benchState)
{
    LargeWorkspace workspace;
    PluginBus bus(workspace.state);
    for (auto _ : benchState)
        benchmark::DoNotOptimize(dumpJson(bus.runtimeStateForPlugins()));
}
BENCHMARK(BM_EncodeRuntimeStateLargeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

OSTREVAN_BENCHMARK_MAIN()

// Saving and loading a large workspace: 10,000 requests in 200 folders, written to the state
// file and the preferences store in a temporary support directory. Deeply nested folders: a
// state file of folders N deep at start-up, and a collection of folders N deep added as a
// plugin's addCollection adds it.

#include "support/AwaitTask.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"
#include "BenchMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevan;

namespace {

constexpr int folderCount = 200;
constexpr int requestsPerFolder = 50;

Json largeWorkspace()
{
    Json folders = Json::array();
    for (int f = 0; f < folderCount; ++f) {
        Json requests = Json::array();
        for (int r = 0; r < requestsPerFolder; ++r) {
            const std::string id = std::to_string(f * requestsPerFolder + r);
            requests.push_back({{"id", "request-" + id},
                                {"name", "Request " + id},
                                {"method", r % 2 ? "POST" : "GET"},
                                {"url", "https://api.example.test/v1/items/" + id + "?page={{page}}"},
                                {"headers", {{"Accept", "application/json"},
                                             {"Authorization", "Bearer {{token}}"}}},
                                {"body", r % 2 ? R"({"name":"item )" + id + R"(","count":3})" : ""}});
        }
        folders.push_back({{"id", "folder-" + std::to_string(f)},
                           {"name", "Folder " + std::to_string(f)},
                           {"requests", std::move(requests)}});
    }
    return {{"collections", {{{"id", "c"}, {"name", "Large"}, {"folders", std::move(folders)}}}},
            {"activeCollectionId", "c"},
            {"pluginData", {{"p", {{"n", 1}}}}}};
}

struct Workspace
{
    QTemporaryDir dir;
    std::shared_ptr<JsonFilePreferencesStore> store;

    Workspace()
    {
        qputenv("OSTREVAN_SUPPORT_DIR", dir.path().toUtf8());
        store = JsonFilePreferencesStore::inDataDirectory();
    }
};

void saveLargeWorkspace(benchmark::State &bench)
{
    Workspace workspace;
    AppState state(workspace.store);
    state.applySnapshot(largeWorkspace());
    for (auto _ : bench)
        testing::awaitTask(state.save());
}
BENCHMARK(saveLargeWorkspace)->Unit(benchmark::kMillisecond);

void loadLargeWorkspace(benchmark::State &bench)
{
    Workspace workspace;
    {
        AppState source(workspace.store);
        source.applySnapshot(largeWorkspace());
        testing::awaitTask(source.save());
    }
    for (auto _ : bench) {
        AppState state(workspace.store);
        testing::awaitTask(state.load());
        benchmark::DoNotOptimize(state.activeRequest);
    }
}
BENCHMARK(loadLargeWorkspace)->Unit(benchmark::kMillisecond);

// A collection whose folders nest `depth` deep, each folder holding one request.
Json nestedCollection(int depth)
{
    Json folder = {{"id", "f"}, {"name", "Folder"}, {"requests", {{{"id", "r"}, {"name", "R"}}}}};
    for (int level = 1; level < depth; ++level) {
        Json outer = {{"id", "f"}, {"name", "Folder"}, {"folders", Json::array()},
                      {"requests", {{{"id", "r"}, {"name", "R"}}}}};
        outer["folders"].push_back(std::move(folder));
        folder = std::move(outer);
    }
    Json collection = {{"id", "deep"}, {"name", "Deep"}, {"folders", Json::array()}};
    collection["folders"].push_back(std::move(folder));
    return collection;
}

// Start-up with a state file of folders `range(0)` deep: 200 is the deepest tree the workspace
// holds; 5,000 is refused as nested too deeply and set aside.
void loadNestedFolders(benchmark::State &bench)
{
    Workspace workspace;
    const QString path = workspace.dir.filePath(QStringLiteral("app_state.json"));
    Json file = {{"collections", Json::array()}};
    file["collections"].push_back(nestedCollection(int(bench.range(0))));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray::fromStdString(dumpJson(file)));
    out.close();
    for (auto _ : bench) {
        AppState state(workspace.store);
        testing::awaitTask(state.load());
        benchmark::DoNotOptimize(state.collections);
    }
}
BENCHMARK(loadNestedFolders)->Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond);

// addCollection with folders `range(0)` deep; 3,000 is refused by the reader.
void addNestedCollection(benchmark::State &bench)
{
    const Json collection = nestedCollection(int(bench.range(0)));
    for (auto _ : bench) {
        AppState state;
        try {
            state.addCollectionFromJson(collection);
        } catch (const std::exception &) {
        }
        benchmark::DoNotOptimize(state.collections);
    }
}
BENCHMARK(addNestedCollection)->Arg(200)->Arg(3000)->Unit(benchmark::kMillisecond);

} // namespace

OSTREVAN_BENCHMARK_MAIN()

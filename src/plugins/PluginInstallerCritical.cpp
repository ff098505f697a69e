#include "plugins/PluginInstaller.h"

#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginCommandRegistry.h"
#include "plugins/PluginStore.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "platform/PackagedAssets.h"
#include "workspace/AppState.h"
#include "workspace/PreferencesStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <map>
#include <set>

// The critical plugins: single-file plugins shipped beside the program or among its packaged
// assets, brought in line with the installed plugins at every start.

namespace ostrevan {
namespace {

constexpr const char *defaultsAppliedPreference = "bundled_plugin_defaults_v1_applied";
constexpr const char *folderName = "critical plugins";
constexpr const char *assetPrefix = "critical plugins/";
// Directories visited by each upward walk: the start and up to 9 ancestors.
constexpr int walkLimit = 10;

// Plugins that earlier versions shipped and that are removed wherever they are installed.
constexpr std::array<std::string_view, 5> withdrawnPluginIds = {
    "bluetooth-test-plugin", "device-software-tools-plugin", "network-diagnostics-plugin",
    "platform-system-plugin", "productivity-files-plugin"};

// The plugins a new installation starts with; the other critical plugins start disabled.
constexpr std::array<std::string_view, 5> defaultEnabledPluginIds = {
    "core-request-composer", "live-theme-colour-picker-plugin", "variable-importer-plugin",
    "collection-import-hierarchy-plugin", "demo-ui-robot"};

bool isWithdrawn(const std::string &id)
{
    return std::find(withdrawnPluginIds.begin(), withdrawnPluginIds.end(), id) !=
           withdrawnPluginIds.end();
}

bool isDefaultEnabled(const std::string &id)
{
    return std::find(defaultEnabledPluginIds.begin(), defaultEnabledPluginIds.end(), id) !=
           defaultEnabledPluginIds.end();
}

bool isJsPath(const QString &path)
{
    return path.toLower().endsWith(QStringLiteral(".js"));
}

// Kept-aside copies live in folders named "backup" (exactly: "Backup" is an ordinary folder).
bool hasBackupSegment(const QStringList &segments)
{
    return segments.contains(QStringLiteral("backup"));
}

bool hasBackupFolder(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral(R"([/\\])"));
    return hasBackupSegment(path.split(separators));
}

} // namespace

QStringList PluginInstaller::criticalPluginFiles()
{
    QStringList candidates;
    QSet<QString> absolutePaths;
    const auto addCandidate = [&](const QString &candidate) {
        const QString absolute = QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
        if (absolutePaths.contains(absolute))
            return;
        absolutePaths.insert(absolute);
        candidates << candidate;
    };
    const auto walkUpFrom = [&](const QString &start) {
        QDir directory(start);
        for (int visited = 0; visited < walkLimit; ++visited) {
            const QString path = directory.absolutePath();
            addCandidate(path.endsWith(u'/') ? path + QLatin1String(folderName)
                                             : path + u'/' + QLatin1String(folderName));
            if (directory.isRoot() || !directory.cdUp())
                break;
        }
    };

    addCandidate(QLatin1String(folderName));
    walkUpFrom(QDir::currentPath());
    if (QCoreApplication::instance()) {
        const QString program = QCoreApplication::applicationFilePath();
        const QString resolved = program.isEmpty() ? QString() : QFileInfo(program).canonicalFilePath();
        if (!resolved.isEmpty())
            walkUpFrom(QFileInfo(resolved).path());
    }

    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isDir())
            continue;
        if (!info.isReadable() || !info.isExecutable()) {
            debugPrint("Skipping unreadable critical plugins directory: " + candidate.toStdString());
            continue;
        }
        // Links are not listed and not followed; neither are FIFOs, sockets and devices, whose
    // reading could block.
        QStringList files;
        QDirIterator entries(candidate, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            if (isJsPath(path) && !hasBackupFolder(path))
                files << path;
        }
        if (!files.isEmpty()) {
            std::sort(files.begin(), files.end());
            return files;
        }
    }
    return {};
}

std::vector<PluginInstaller::BundledPluginSource> PluginInstaller::criticalPluginSources()
{
    // Keyed by path: a later source with the same path replaces an earlier one.
    std::map<QString, BundledPluginSource> sources;
    for (const QString &path : criticalPluginFiles()) {
        try {
            sources[path] = BundledPluginSource{path.toStdString(), readUtf8File(path)};
        } catch (const std::exception &error) {
            debugPrint("Critical plugin unreadable: " + path.toStdString() + ": " +
                       failureText(error));
        }
    }

    try {
        QStringList keys;
        for (const QString &key : packagedAssetKeys()) {
            if (key.startsWith(QLatin1String(assetPrefix)) && isJsPath(key) &&
                !hasBackupSegment(key.split(u'/')))
                keys << key;
        }
        std::sort(keys.begin(), keys.end());
        for (const QString &key : keys) {
            try {
                sources[key] = BundledPluginSource{key.toStdString(), loadPackagedAssetText(key)};
            } catch (const std::exception &error) {
                debugPrint("Critical plugin asset unreadable: " + key.toStdString() + ": " +
                           failureText(error));
            }
        }
    } catch (const std::exception &error) {
        debugPrint("Critical plugin asset manifest unavailable: " + failureText(error));
    }

    if (sources.empty())
        debugPrint("No critical plugins found in filesystem or bundled assets.");
    std::vector<BundledPluginSource> ordered;
    ordered.reserve(sources.size());
    for (auto &[path, source] : sources)
        ordered.push_back(std::move(source));
    return ordered;
}

QCoro::Task<> PluginInstaller::installCriticalPlugins()
{
    const PluginHostLife life = lifetime;
    // Held here: the store must outlive the waits even if the host does not.
    const std::shared_ptr<PreferencesStore> preferences = store.preferences();
    bool changed = false;
    std::set<std::string> seen;
    const std::vector<BundledPluginSource> sources = criticalPluginSources();

    if (store.removeWhere([](const PluginPackage &package) { return isWithdrawn(package.id()); }) >
        0)
        changed = true;

    for (const BundledPluginSource &source : sources) {
        const PluginPackagePtr package = co_await seams.pluginPackageFromJs(source.source);
        life->ensureLive();
        const std::string id = package->id();
        if (isWithdrawn(id))
            continue;
        seen.insert(id);
        const PluginPackagePtr installed = store.find(id);
        if (!installed) {
            store.append(package);
            changed = true;
        } else if (installed->mainJs() != package->mainJs()) {
            // An update keeps the user's choice.
            store.replace(std::make_shared<PluginPackage>(package->manifest(), package->mainJs(),
                                                          installed->enabled()));
            changed = true;
        }
    }

    bool firstApplication = true;
    if (preferences) {
        const std::optional<Json> applied = co_await preferences->read(defaultsAppliedPreference);
        life->ensureLive();
        firstApplication = !(applied && applied->is_boolean() && applied->get<bool>());
    }
    if (firstApplication) {
        for (const PluginPackagePtr &plugin : store.installed()) {
            if (!seen.contains(plugin->id()))
                continue;
            const bool enable = isDefaultEnabled(plugin->id());
            if (plugin->enabled() != enable) {
                plugin->setEnabled(enable);
                changed = true;
            }
        }
    }
    if (!changed && !firstApplication)
        co_return;

    co_await registry.registerAllDeclaredCommands();
    life->ensureLive();
    co_await store.savePlugins();
    life->ensureLive();
    if (firstApplication && preferences) {
        co_await preferences->write(defaultsAppliedPreference, Json(true));
        life->ensureLive();
    }
    co_await appDefinition.rebuildAppDefinition();
    life->ensureLive();
    store.emitPlugins();
}

QCoro::Task<> PluginInstaller::refreshCriticalPluginsAfterStartup()
{
    const PluginHostLife life = lifetime;
    QPointer<AppState> state(&appState);
    std::exception_ptr failure;
    try {
        co_await installCriticalPlugins();
        life->ensureLive();
        co_await seams.rebuildTimers();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const std::string text = failureText(failure);
    debugPrint("Background critical plugin refresh failed: " + text);
    // A host shut down meanwhile records nothing: its refresh no longer matters.
    if (!life->live() || !state)
        co_return;
    state->pluginData["lastPluginRuntimeError"] = Json{
        {"message", text}, {"command", "core.plugin.refreshCritical"}, {"at", nowIsoLocal()}};
    state->scheduleSave();
}

} // namespace ostrevan

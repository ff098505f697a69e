#pragma once

#include "common/Json.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "plugins/PluginPackage.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

QT_FORWARD_DECLARE_CLASS(QRegularExpression)

namespace ostrevan {

class AppDefinitionBuilder;
class AppState;
class PluginCommandRegistry;
class PluginStore;

// What changes the installed plugins: loading the store, toggles, uninstalls and source updates,
// the single-file and the manifest-and-main installs with their ways in (file picker, install
// from a path, the directory scan that lists installable files), and the critical plugins shipped
// with the program. Each change registers the commands, saves, rebuilds and sends the stream as
// PluginManager describes.
class PluginInstaller
{
public:
    PluginInstaller(PluginHostLife lifetime, PluginHostSeams &seams, AppState &appState,
                    PluginStore &store, PluginCommandRegistry &registry,
                    AppDefinitionBuilder &appDefinition);

    // See PluginManager for these.
    QCoro::Task<> loadPlugins();
    QCoro::Task<> togglePlugin(std::string id);
    QCoro::Task<> uninstallPlugin(std::string id);
    QCoro::Task<> updatePluginSource(std::string id, std::string source);
    QCoro::Task<> installSingleFileJsPlugin(std::string source, bool persist = true);
    QCoro::Task<> installPluginFromJsonStrings(std::string mainJs, std::string manifestJson);
    QCoro::Task<> installPluginFromFilePicker();
    QCoro::Task<> installCriticalPlugins();

    // A package made from a plugin's source: the manifest that the source declares, checked.
    QCoro::Task<PluginPackagePtr> pluginPackageFromJs(std::string source);
    // Reinstalls the critical plugins in the background after start-up.
    QCoro::Task<> refreshCriticalPluginsAfterStartup();

    // One critical plugin source: a file path as the folder listing gave it, or an asset key.
    struct BundledPluginSource
    {
        std::string path;
        std::string source;
    };

    // The single-file source as it is stored: trimmed, unfenced, assigned to module.exports and,
    // when its exported object literal has no manifest, given the default one.
    static std::string normalizeSingleFilePluginSource(std::string source);
    // Fails unless the trimmed id is 1-80 letters, digits, ".", "_" or "-", the main source is
    // within pluginSourceLimit and every manifest text within pluginManifestTextLimit.
    static void validatePluginPackage(const PluginPackage &package);
    static const QRegularExpression &safePluginIdPattern();
    // The file's UTF-8 text; fails when it is larger than pluginSourceLimit bytes.
    static std::string readPluginSourceFile(const QString &path);
    // Whether the file is the last scanned plugin folder or the generated plugins folder, or lies
    // inside one of them, judged on resolved paths.
    bool isAllowedPluginInstallPath(const std::string &path) const;
    // The resolved path of an allowed file; none when it is not allowed.
    std::optional<QString> resolvedAllowedPluginInstallPath(const std::string &path) const;
    // The install from the plugin library's list: a "showMessage" action map whatever happens,
    // each step recorded in "aiPluginConsole".
    QCoro::Task<Json> installPluginFromPathAction(std::optional<std::string> inlineMainJs,
                                                   std::optional<std::string> path);
    // Lists the plugin files of the first existing candidate folder: a "setPluginData" action map
    // for "pluginDirectoryScan", or a "showMessage" one when no folder exists.
    QCoro::Task<Json> scanPluginDirectoryAction(std::optional<std::string> folder);
    // Puts an entry at the front of "aiPluginConsole" and saves the workspace.
    QCoro::Task<> appendPluginInstallDiagnostic(std::string level, std::string message,
                                                 std::optional<Json> details = std::nullopt);

    // The ".js" files of the first "critical plugins" folder that has any, found from the working
    // directory or the program's folder, sorted by path.
    static QStringList criticalPluginFiles();
    // The files' sources, then the packaged assets under "critical plugins/", sorted by path.
    static std::vector<BundledPluginSource> criticalPluginSources();

    // A plugin file is read only up to this size in bytes; a main source may have this many
    // UTF-16 code units. Both are shown as "512 KB".
    static constexpr std::int64_t pluginSourceLimit = 524288;
    // The longest manifest text (id, name, version, a permission), in bytes.
    static constexpr std::size_t pluginManifestTextLimit = 4096;
    // Install diagnostics kept in the plugin data list "aiPluginConsole", newest first.
    static constexpr std::size_t pluginInstallDiagnosticLimit = 30;

private:
    QCoro::Task<> resetLiveThemeRuntimeState();

    PluginHostLife lifetime;
    PluginHostSeams &seams;
    AppState &appState;
    PluginStore &store;
    PluginCommandRegistry &registry;
    AppDefinitionBuilder &appDefinition;
};

} // namespace ostrevan

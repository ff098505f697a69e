#include "plugins/PluginInstaller.h"

#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginCommandRegistry.h"
#include "plugins/PluginStore.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/LogRedaction.h"
#include "common/Text.h"
#include "platform/FilePicker.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/PluginScriptText.h"
#include "plugins/ScannedPluginFile.h"
#include "workspace/AppState.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

// Installing plugins: the single-file and the manifest-and-main installs, the ways in (file
// picker, install from a path) and the directory scan that lists installable files.

namespace ostrevan {
namespace {

// The id of the manifest object a plugin source declares (`manifest: { ... id: "x" ... }`, with
// no nested object before the id), read without running the source; none when there is no
// such literal.
std::optional<std::string> declaredManifestId(const std::string &source)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\bmanifest\s*:\s*\{[^{}]*?\bid\s*:\s*(["'])([^"'\r\n]{1,200})\1)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(source));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(2).toStdString();
}

constexpr const char *scanKey = "pluginDirectoryScan";
constexpr const char *consoleKey = "aiPluginConsole";
constexpr const char *installTitle = "Install Plugin";
constexpr std::size_t sourcePreviewLength = 1200;

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

Json showMessage(const std::string &title, const std::string &message)
{
    return Json{{"__action", "showMessage"}, {"title", title}, {"message", message}};
}

// The manifest that a single-file plugin without one is given.
Json defaultManifest(std::int64_t millis)
{
    return Json{{"id", "generated-plugin-" + std::to_string(millis)},
                {"name", "Generated Plugin"},
                {"version", "1.0.0"},
                {"priority", 500},
                {"permissions", {"ui.transform", "plugin.storage", "requests.send"}}};
}

// The default manifest as a member of an object literal, laid out as it is stored.
QString defaultManifestMember(std::int64_t millis)
{
    return QStringLiteral("\n  manifest: {\n"
                          "    id: \"generated-plugin-%1\",\n"
                          "    name: \"Generated Plugin\",\n"
                          "    version: \"1.0.0\",\n"
                          "    priority: 500,\n"
                          "    permissions: [\"ui.transform\", \"plugin.storage\", "
                          "\"requests.send\"]\n"
                          "  },\n"
                          "  ")
        .arg(millis);
}

// Removes the first match of `pattern`.
void removeFirst(QString &text, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch match = pattern.match(text);
    if (match.hasMatch())
        text.remove(match.capturedStart(), match.capturedLength());
}

bool hasJsExtension(const QString &path)
{
    return path.toLower().endsWith(QStringLiteral(".js"));
}

QString joinedPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Whether `path` is `root` or lies inside it. Both are resolved paths.
bool isInsideRoot(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    if (!path.startsWith(root))
        return false;
    if (root.endsWith(u'/'))
        return true; // the file-system root
    const QChar next = path.at(root.size());
#ifdef Q_OS_WIN
    return next == u'/' || next == u'\\';
#else
    // "\" is an ordinary character of a file name here: "/plugins\a.js" is not inside "/plugins".
    return next == u'/';
#endif
}

} // namespace

// --- Reading a source into a package ------------------------------------------------------------

const QRegularExpression &PluginInstaller::safePluginIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A[a-zA-Z0-9._-]{1,80}\z)"));
    return pattern;
}

std::string PluginInstaller::normalizeSingleFilePluginSource(std::string source)
{
    static const QRegularExpression openingFence(QStringLiteral(R"(\A```[a-zA-Z0-9_-]*\s*)"));
    static const QRegularExpression closingFence(QStringLiteral(R"(\s*```\z)"));
    static const QRegularExpression pluginMember(
        QStringLiteral(R"(\b(transformApp|commands|hooks|beforeRequest|afterResponse|timers)\s*:)"));
    static const QRegularExpression exportedManifest(
        QStringLiteral(R"(module\.exports\s*=\s*\{[\s\S]*?\bmanifest\s*:)"));
    static const QRegularExpression exportedObject(QStringLiteral(R"(module\.exports\s*=\s*\{)"));

    QString text = qText(source).trimmed();
    if (text.startsWith(QStringLiteral("```"))) {
        removeFirst(text, openingFence);
        removeFirst(text, closingFence);
        text = text.trimmed();
    }
    if (!text.contains(QStringLiteral("module.exports"))) {
        if (text.startsWith(u'{'))
            text.prepend(QStringLiteral("module.exports = "));
        else if (pluginMember.match(text).hasMatch())
            text = QStringLiteral("module.exports = {\n") + text + QStringLiteral("\n};");
    }
    if (exportedManifest.match(text).hasMatch())
        return text.toStdString();
    const QRegularExpressionMatch assignment = exportedObject.match(text);
    if (!assignment.hasMatch())
        return text.toStdString();
    text.insert(assignment.capturedEnd(), defaultManifestMember(epochMillis()));
    return text.toStdString();
}

QCoro::Task<PluginPackagePtr> PluginInstaller::pluginPackageFromJs(std::string source)
{
    const PluginHostLife life = lifetime;
    std::string normalized = normalizeSingleFilePluginSource(std::move(source));

    std::string epilogue = std::string(boundedJsonTextFunction());
    epilogue += "const exported = module.exports;\n"
                "if (!exported || (typeof exported !== \"object\" && "
                "typeof exported !== \"function\")) {\n"
                "throw new Error(\"Plugin must export an object\");\n"
                "}\n"
                "if (!exported.manifest) {\n"
                "exported.manifest = ";
    epilogue += jsJsonExpression(defaultManifest(epochMillis()));
    epilogue += ";\n"
                "}\n"
                "return __jsonText(exported.manifest);";
    std::string script = moduleScopeScript(normalized, epilogue);

    std::string manifestText;
    try {
        // A source not installed yet gets a realm for this one script.
        manifestText = co_await evaluatePluginCommandCodeOffUi(life->scriptWorker(), oneScriptRealm(),
                                                               std::move(script));
    } catch (const std::exception &error) {
        throw Failure("Invalid plugin: " + failureText(error));
    }
    life->ensureLive();
    const Json manifest = parseJson(manifestText);
    requireObject(manifest, "plugin manifest");
    auto package = std::make_shared<PluginPackage>(PluginManifest::fromJson(manifest),
                                                   std::move(normalized), true);
    validatePluginPackage(*package);
    co_return package;
}

void PluginInstaller::validatePluginPackage(const PluginPackage &package)
{
    const QString id = qText(package.id()).trimmed();
    if (!safePluginIdPattern().match(id).hasMatch())
        throw Failure("Plugin id must be 1-80 chars and contain only letters, numbers, dot, "
                      "underscore, or dash.");
    if (std::int64_t(utf16Length(package.mainJs())) > pluginSourceLimit)
        throw Failure("Plugin source is too large. Maximum size is 512 KB.");
    // A computed manifest text could be of any size; the store and every list would carry it.
    const PluginManifest &manifest = package.manifest();
    for (const auto &[field, text] : {std::pair<const char *, const std::string *>{"id", &manifest.id},
                                      {"name", &manifest.name},
                                      {"version", &manifest.version}}) {
        if (text->size() > pluginManifestTextLimit)
            throw Failure(std::string("Plugin manifest ") + field + " is too long. Maximum size is 4 KB.");
    }
    for (const std::string &permission : manifest.permissions) {
        if (permission.size() > pluginManifestTextLimit)
            throw Failure("Plugin manifest permission is too long. Maximum size is 4 KB.");
    }
}

// --- The two installs ---------------------------------------------------------------------------

QCoro::Task<> PluginInstaller::installSingleFileJsPlugin(std::string source, bool persist)
{
    const PluginHostLife life = lifetime;
    debugPrint("PLUGIN INSTALL SINGLE START bytes=" + std::to_string(utf16Length(source)));
    const PluginPackagePtr package = co_await seams.pluginPackageFromJs(std::move(source));
    life->ensureLive();
    const std::string id = package->id();
    debugPrint("PLUGIN INSTALL PACKAGE PARSED id=" + id);

    store.replaceInstalledPackage(package);
    co_await registry.registerAllDeclaredCommands();
    life->ensureLive();
    debugPrint("PLUGIN INSTALL COMMANDS REGISTERED id=" + id);

    if (persist) {
        co_await store.savePlugins();
        life->ensureLive();
        debugPrint("PLUGIN INSTALL SAVED id=" + id);
    } else {
        debugPrint("PLUGIN INSTALL SAVE SKIPPED id=" + id);
    }
    co_await appDefinition.rebuildAppDefinition();
    life->ensureLive();
    debugPrint("PLUGIN INSTALL REBUILT id=" + id);
    store.emitPlugins();
}

QCoro::Task<> PluginInstaller::installPluginFromJsonStrings(std::string mainJs,
                                                          std::string manifestJson)
{
    const PluginHostLife life = lifetime;
    const Json manifest = parseJson(manifestJson);
    requireObject(manifest, "plugin manifest");
    auto package =
        std::make_shared<PluginPackage>(PluginManifest::fromJson(manifest), std::move(mainJs), true);
    validatePluginPackage(*package);

    store.replaceInstalledPackage(package);
    // Only this package's commands are added: the table is not rebuilt.
    co_await seams.registerDeclaredCommands(package);
    life->ensureLive();
    co_await store.savePlugins();
    life->ensureLive();
    co_await appDefinition.rebuildAppDefinition();
    life->ensureLive();
    store.emitPlugins();
}

// --- Files --------------------------------------------------------------------------------------

std::string PluginInstaller::readPluginSourceFile(const QString &path)
{
    const QFileInfo status(path);
    // A FIFO or a device would block the window until someone writes to it.
    if (status.exists() && !status.isFile())
        throw Failure("Plugin file is not a regular file: " + path.toStdString());
    if (status.exists() && status.size() > pluginSourceLimit)
        throw Failure("Plugin file is too large. Maximum size is 512 KB.");
    return readUtf8File(path, pluginSourceLimit);
}

QCoro::Task<> PluginInstaller::installPluginFromFilePicker()
{
    const PluginHostLife life = lifetime;
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No file picker is available");
    // Literals are kept out of the awaited call: g++ 12 cannot keep them in a coroutine frame.
    std::string title = installTitle;
    std::vector<std::string> extensions{"json", "js"};
    const std::vector<std::string> picked =
        co_await picker->pickFiles(std::move(title), std::move(extensions));
    life->ensureLive();
    if (picked.empty())
        co_return;

    if (picked.size() == 1 && hasJsExtension(qText(picked.front()))) {
        std::string source = readPluginSourceFile(qText(picked.front()));
        co_await installSingleFileJsPlugin(std::move(source), true);
        co_return;
    }

    std::optional<std::string> manifestText;
    std::optional<std::string> mainJs;
    for (const std::string &path : picked) {
        std::string text = readPluginSourceFile(qText(path));
        const QString lowered = qText(path).toLower();
        if (lowered.endsWith(QStringLiteral(".json"))) {
            const Json parsed = parseJson(text);
            if (parsed.is_object() && parsed.contains("id") && parsed.contains("version"))
                manifestText = std::move(text);
        } else if (lowered.endsWith(QStringLiteral(".js")) &&
                   text.find("module.exports") != std::string::npos) {
            mainJs = std::move(text);
        }
    }
    if (!manifestText || !mainJs)
        throw Failure("Could not install plugin. Upload either one .js file with "
                      "module.exports.manifest, or upload both plugin.json and main.js.");
    co_await installPluginFromJsonStrings(std::move(*mainJs), std::move(*manifestText));
}

// --- Install from a path ------------------------------------------------------------------------

std::optional<QString>
PluginInstaller::resolvedAllowedPluginInstallPath(const std::string &path) const
{
    const QString resolved = QFileInfo(qText(path)).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;

    QStringList roots;
    const auto addRoot = [&](const QString &folder) {
        const QFileInfo info(folder);
        if (!info.isDir())
            return;
        const QString root = info.canonicalFilePath();
        if (!root.isEmpty())
            roots << root;
    };
    if (const Json *scan = findMember(appState.pluginData, scanKey); scan && scan->is_object()) {
        const std::string directory = lenientText(*scan, "directory");
        if (!trimmedText(directory).empty())
            addRoot(qText(directory));
    }
    try {
        addRoot(PluginStore::appDataDirectory() + QStringLiteral("/generated_plugins"));
    } catch (const std::exception &error) {
        debugPrint("The generated plugins folder cannot be used as an install root: " +
                   failureText(error));
    }

    for (const QString &root : roots) {
        if (isInsideRoot(resolved, root))
            return resolved;
    }
    return std::nullopt;
}

bool PluginInstaller::isAllowedPluginInstallPath(const std::string &path) const
{
    return resolvedAllowedPluginInstallPath(path).has_value();
}

QCoro::Task<Json> PluginInstaller::installPluginFromPathAction(std::optional<std::string> inlineMainJs,
                                                             std::optional<std::string> path)
{
    // Every argument of an awaited call below is a named local: g++ 12 cannot keep literal
    // arrays and initializer lists in a coroutine frame.
    const PluginHostLife life = lifetime;
    if (path)
        path = trimmedText(*path);
    const std::string filePath = path.value_or(std::string());
    const std::string inlineSource = inlineMainJs ? trimmedText(*inlineMainJs) : std::string();
    const bool hasInline = !inlineSource.empty();

    std::string level = "info";
    std::string message = "Install clicked.";
    std::optional<Json> details = Json{{"path", path ? Json(filePath) : Json(nullptr)},
                                       {"hasInlineMainJs", hasInline},
                                       {"inlineBytes", utf16Length(inlineSource)}};
    co_await appendPluginInstallDiagnostic(level, message, details);
    life->ensureLive();

    // The checks before the install: a refusal is recorded, then answered.
    level = "error";
    details.reset();
    std::optional<std::string> refusal;
    std::string source = inlineSource;
    if (filePath.empty()) {
        message = "Install failed: no plugin path was provided.";
        refusal = "No plugin file path was provided.";
    } else if (!hasJsExtension(qText(filePath))) {
        message = "Install failed: selected file is not a .js plugin.";
        details = Json{{"path", filePath}};
        refusal = "Only .js plugin files can be installed from this list.";
    } else if (!hasInline) {
        // The resolved file is the one read: a link changed after the check is not followed.
        std::optional<QString> allowed;
        if (!QFileInfo::exists(qText(filePath))) {
            message = "Install failed: plugin file does not exist.";
            details = Json{{"path", filePath}};
            refusal = "Plugin file not found: " + filePath;
        } else if (allowed = resolvedAllowedPluginInstallPath(filePath); !allowed) {
            const Json *scan = findMember(appState.pluginData, scanKey);
            const Json *directory =
                scan && scan->is_object() ? findMember(*scan, "directory") : nullptr;
            message = "Install failed: path is outside allowed plugin roots.";
            details = Json{{"path", filePath},
                           {"scanDirectory", directory ? *directory : Json(nullptr)}};
            refusal = "Plugin installs from paths are limited to the last scanned plugin "
                      "directory or the app generated plugin directory.";
        } else {
            try {
                source = readPluginSourceFile(*allowed);
            } catch (const std::exception &error) {
                const std::string errorText = failureText(error);
                message = "Install failed: could not read plugin file.";
                details = Json{{"path", filePath}, {"error", errorText}};
                refusal = "Could not read plugin file. Please rescan the plugin directory and "
                          "try again.\n\nPath: " +
                          filePath + "\n\nError: " + errorText;
            }
        }
    }
    if (refusal) {
        co_await appendPluginInstallDiagnostic(level, message, details);
        life->ensureLive();
        co_return showMessage(installTitle, *refusal);
    }

    std::optional<std::string> installError;
    try {
        co_await installSingleFileJsPlugin(source, true);
    } catch (const std::exception &error) {
        installError = failureText(error);
    }
    life->ensureLive();
    if (installError) {
        // Plugin sources often carry keys and tokens: the stored preview never shows them.
        const QString masked = qText(redactSecretsInSource(source));
        const QString preview = masked.size() <= qsizetype(sourcePreviewLength)
                                    ? masked
                                    : masked.left(qsizetype(sourcePreviewLength)) +
                                          QStringLiteral("...");
        message = "Install failed: plugin validation or registration failed.";
        details = Json{{"path", filePath},
                       {"hasInlineMainJs", hasInline},
                       {"sourceBytes", utf16Length(source)},
                       {"error", *installError},
                       {"sourcePreview", preview.toStdString()}};
        co_await appendPluginInstallDiagnostic(level, message, details);
        life->ensureLive();
        co_return showMessage(installTitle, "Plugin install failed: " + *installError);
    }

    std::optional<std::string> folder = QFileInfo(qText(filePath)).path().toStdString();
    const Json scan = co_await scanPluginDirectoryAction(folder);
    life->ensureLive();
    if (lenientText(scan, "__action") == "setPluginData") {
        const Json *value = findMember(scan, "value");
        appState.setPluginData(lenientText(scan, "key", scanKey), value ? *value : Json(nullptr));
    }
    level = "info";
    message = "Install succeeded.";
    details = Json{{"path", filePath}, {"pluginCount", store.installed().size()}};
    co_await appendPluginInstallDiagnostic(level, message, details);
    life->ensureLive();
    co_return showMessage(installTitle, "Installed plugin from: " + filePath);
}

// --- Directory scan -----------------------------------------------------------------------------

QCoro::Task<Json> PluginInstaller::scanPluginDirectoryAction(std::optional<std::string> folder)
{
    const QString workingDirectory = QDir::currentPath();
    QStringList candidates;
    if (folder && !trimmedText(*folder).empty())
        candidates << qText(trimmedText(*folder));
    try {
        candidates << PluginStore::appDataDirectory() + QStringLiteral("/generated_plugins");
    } catch (const std::exception &error) {
        debugPrint("The generated plugins folder cannot be scanned: " + failureText(error));
    }
    candidates << QStringLiteral("plugins") << QStringLiteral("./plugins")
               << QStringLiteral("../plugins") << QStringLiteral("../../plugins")
               << joinedPath(workingDirectory, QStringLiteral("plugins"))
               << joinedPath(workingDirectory, QStringLiteral("../plugins"))
               << joinedPath(workingDirectory, QStringLiteral("../../plugins"));

    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [](const QString &candidate) {
                                        return QFileInfo(candidate).isDir();
                                    });
    if (found == candidates.end())
        co_return showMessage("Plugin Directory Scan", "No plugins directory found. Current "
                                                       "directory: " +
                                                           workingDirectory.toStdString());
    const QString directory = *found;

    // Links are not listed and not followed; neither are FIFOs, sockets and devices, whose
    // reading could block.
    QStringList paths;
    QDirIterator entries(directory, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (hasJsExtension(path))
            paths << path;
    }
    std::sort(paths.begin(), paths.end());

    Json files = Json::array();
    for (const QString &path : paths) {
        std::optional<std::string> declaredId;
        ScannedPluginFile file;
        file.path = path.toStdString();
        file.name = QFileInfo(path).fileName().toStdString();
        const QFileInfo status(path);
        if (!status.exists()) {
            file.readError = "Cannot read the status of " + file.path;
        } else {
            file.sizeBytes = status.size();
            if (status.size() > pluginSourceLimit) {
                file.readError = "Plugin file exceeds 512 KB limit.";
            } else {
                try {
                    declaredId = declaredManifestId(readPluginSourceFile(path));
                } catch (const std::exception &error) {
                    file.readError = failureText(error);
                }
            }
        }
        // The file is the plugin when its name without ".js" is the plugin's id, or when the
        // manifest it declares carries that id: a plugin "a" does not mark every file whose
        // path holds an "a".
        const std::string stem = file.name.substr(0, file.name.size() - 3);
        const PluginList &installed = store.installed();
        file.installed = std::any_of(installed.begin(), installed.end(),
                                     [&](const PluginPackagePtr &package) {
                                         return package->id() == stem ||
                                                (declaredId && package->id() == *declaredId);
                                     });
        files.push_back(file.toJson());
    }

    Json value{{"directory", directory.toStdString()},
               {"count", files.size()},
               {"files", std::move(files)},
               {"lastScannedAt", nowIsoLocal()}};
    co_return Json{{"__action", "setPluginData"}, {"key", scanKey}, {"value", std::move(value)}};
}

// --- Diagnostics --------------------------------------------------------------------------------

QCoro::Task<> PluginInstaller::appendPluginInstallDiagnostic(std::string level, std::string message,
                                                            std::optional<Json> details)
{
    const PluginHostLife life = lifetime;
    Json console = Json::array();
    if (const Json *current = findMember(appState.pluginData, consoleKey);
        current && current->is_array()) {
        for (const Json &entry : *current) {
            if (entry.is_object())
                console.push_back(entry);
        }
    }
    Json entry{{"level", std::move(level)}, {"message", std::move(message)}};
    if (details)
        entry["details"] = std::move(*details);
    entry["createdAt"] = nowIsoLocal();
    entry["source"] = "pluginInstall";
    console.insert(console.begin(), std::move(entry));
    if (console.size() > pluginInstallDiagnosticLimit)
        console.erase(console.begin() + std::ptrdiff_t(pluginInstallDiagnosticLimit), console.end());
    appState.setPluginData(consoleKey, std::move(console));
    co_await appState.save();
    life->ensureLive();
}

} // namespace ostrevan

#include "plugins/PluginManager.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "workspace/PreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>

// The plugin store: "plugins.json" in the data directory, the compact JSON array of the
// packages in installation order, with the same text in the preference "plugins".

namespace ostrevan {
namespace {

constexpr const char *preferenceKey = "plugins";

// Why `text` is not a JSON array, or nullopt when it is one.
std::optional<std::string> notAJsonArray(const std::string &text)
{
    try {
        if (parseJson(text).is_array())
            return std::nullopt;
        return std::string("the content is not a JSON array");
    } catch (const std::exception &error) {
        return std::string(error.what());
    }
}

} // namespace

QString PluginManager::_appDataDirectory()
{
    return appDataDirectory();
}

QString PluginManager::_pluginsStoreFile()
{
    const QString directory = _appDataDirectory();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    return directory + QStringLiteral("/plugins.json");
}

QCoro::Task<std::optional<std::string>> PluginManager::_readPluginsStore()
{
    QPointer<PluginManager> guard(this);
    // Held here: the store must outlive the wait even if the manager does not.
    const std::shared_ptr<PreferencesStore> store = preferences;
    if (!store)
        co_return std::nullopt;
    const QString path = _pluginsStoreFile();
    QFile file(path);
    bool fileUnreadable = false;
    if (file.exists()) {
        std::string problem;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                problem = file.errorString().toStdString();
            } else {
                std::string text = bytes.toStdString();
                if (const auto notArray = notAJsonArray(text); !notArray)
                    co_return text;
                else
                    problem = *notArray;
            }
        } else {
            problem = file.errorString().toStdString();
        }
        debugPrint("Plugin store unreadable: " + path.toStdString() + ": " + problem);
        fileUnreadable = true;
    }

    const std::optional<Json> stored = co_await store->read(preferenceKey);
    _ensureLive(guard);
    if (!stored || stored->is_null())
        co_return std::nullopt;
    std::string text = stored->is_string() ? stored->get<std::string>() : dumpJson(*stored);
    if (!notAJsonArray(text)) {
        try {
            // The unreadable file is kept beside the store before the copy replaces it.
            if (fileUnreadable)
                copyUnreadableFileAside(path);
            _writePluginsStore(text);
        } catch (const std::exception &error) {
            debugPrint("The plugin store was not restored from the preferences: " +
                       failureText(error));
        }
    }
    // Also when it is not an array: the load then fails with the decoding error.
    co_return text;
}

void PluginManager::_writePluginsStore(const std::string &text)
{
    replaceFileContent(_pluginsStoreFile(), text);
}

QCoro::Task<> PluginManager::loadPlugins()
{
    QPointer<PluginManager> guard(this);
    const std::optional<std::string> text = co_await _readPluginsStore();
    _ensureLive(guard);
    if (!text)
        co_return;
    const Json stored = parseJson(*text);
    if (!stored.is_array())
        throw Failure("The plugin store is not a JSON array");
    plugins.clear();
    for (const Json &element : stored) {
        requireObject(element, "plugin store entry");
        auto package = std::make_shared<PluginPackage>(PluginPackage::fromJson(element));
        plugins.push_back(package);
        co_await _registerDeclaredCommands(package);
        _ensureLive(guard);
    }
    co_await rebuildAppDefinition();
    _ensureLive(guard);
    _emitPlugins();
}

QCoro::Task<> PluginManager::savePlugins()
{
    QPointer<PluginManager> guard(this);
    // This save becomes the end of the chain; the next one waits for it.
    const QFuture<void> previous = pluginsSaveChain;
    auto step = std::make_shared<QPromise<void>>();
    step->start();
    pluginsSaveChain = step->future();

    std::exception_ptr failure;
    try {
        co_await previous; // ends without a failure: steps never store one
        co_await _savePluginsStep(guard);
    } catch (...) {
        failure = std::current_exception();
    }
    step->finish();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> PluginManager::_savePluginsStep(QPointer<PluginManager> guard)
{
    _ensureLive(guard);
    const std::shared_ptr<PreferencesStore> store = preferences;
    if (!store)
        co_return;
    Json stored = Json::array();
    for (const PluginPackagePtr &package : plugins)
        stored.push_back(package->toJson());
    const std::string text = dumpJson(stored);
    _writePluginsStore(text);
    co_await store->write(preferenceKey, Json(text));
}

} // namespace ostrevan

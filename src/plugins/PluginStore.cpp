#include "plugins/PluginStore.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "workspace/PreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QString>

#include <algorithm>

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

PluginStore::PluginStore(PluginHostLife lifetime, std::shared_ptr<PreferencesStore> preferences)
    : lifetime(std::move(lifetime)),
      preferenceStore(std::move(preferences)),
      pluginsSaveChain(QtFuture::makeReadyFuture())
{
}

PluginList PluginStore::listPlugins() const
{
    PluginList ordered = plugins;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const PluginPackagePtr &a, const PluginPackagePtr &b) {
                         if (a->enabled() != b->enabled())
                             return a->enabled();
                         if (a->manifest().priority != b->manifest().priority)
                             return a->manifest().priority < b->manifest().priority;
                         // UTF-16 code units, compared one by one.
                         return QString::fromStdString(a->manifest().name).toLower() <
                                QString::fromStdString(b->manifest().name).toLower();
                     });
    return ordered;
}

PluginPackagePtr PluginStore::find(const std::string &id) const
{
    const auto found = std::find_if(plugins.begin(), plugins.end(),
                                    [&](const PluginPackagePtr &package) {
                                        return package->id() == id;
                                    });
    return found == plugins.end() ? nullptr : *found;
}

bool PluginStore::replace(const PluginPackagePtr &package)
{
    const auto found = std::find_if(plugins.begin(), plugins.end(),
                                    [&](const PluginPackagePtr &installed) {
                                        return installed->id() == package->id();
                                    });
    if (found == plugins.end())
        return false;
    *found = package;
    return true;
}

void PluginStore::replaceInstalledPackage(PluginPackagePtr package)
{
    const std::string id = package->id();
    std::erase_if(plugins, [&](const PluginPackagePtr &installed) { return installed->id() == id; });
    plugins.push_back(std::move(package));
}

std::size_t PluginStore::removeWhere(const std::function<bool(const PluginPackage &)> &drop)
{
    return std::erase_if(plugins, [&](const PluginPackagePtr &package) { return drop(*package); });
}

void PluginStore::emitPlugins()
{
    if (lifetime->disposed())
        return;
    Q_EMIT pluginsStream(listPlugins());
}

QString PluginStore::appDataDirectory()
{
    return ostrevan::appDataDirectory();
}

QString PluginStore::pluginsStoreFile()
{
    const QString directory = appDataDirectory();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    return directory + QStringLiteral("/plugins.json");
}

QCoro::Task<std::optional<std::string>> PluginStore::readPluginsStore()
{
    const PluginHostLife life = lifetime;
    // Held here: the store must outlive the wait even if the host does not.
    const std::shared_ptr<PreferencesStore> store = preferenceStore;
    if (!store)
        co_return std::nullopt;
    const QString path = pluginsStoreFile();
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
    life->ensureLive();
    if (!stored || stored->is_null())
        co_return std::nullopt;
    std::string text = stored->is_string() ? stored->get<std::string>() : dumpJson(*stored);
    if (!notAJsonArray(text)) {
        try {
            // The unreadable file is kept beside the store before the copy replaces it.
            if (fileUnreadable)
                copyUnreadableFileAside(path);
            writePluginsStore(text);
        } catch (const std::exception &error) {
            debugPrint("The plugin store was not restored from the preferences: " +
                       failureText(error));
        }
    }
    // Also when it is not an array: the load then fails with the decoding error.
    co_return text;
}

void PluginStore::writePluginsStore(const std::string &text)
{
    replaceFileContent(pluginsStoreFile(), text);
}

QCoro::Task<> PluginStore::savePlugins()
{
    const PluginHostLife life = lifetime;
    // This save becomes the end of the chain; the next one waits for it.
    const QFuture<void> previous = pluginsSaveChain;
    auto step = std::make_shared<QPromise<void>>();
    step->start();
    pluginsSaveChain = step->future();

    std::exception_ptr failure;
    try {
        co_await previous; // ends without a failure: steps never store one
        co_await savePluginsStep(life);
    } catch (...) {
        failure = std::current_exception();
    }
    step->finish();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> PluginStore::savePluginsStep(PluginHostLife life)
{
    life->ensureLive();
    const std::shared_ptr<PreferencesStore> store = preferenceStore;
    if (!store)
        co_return;
    Json stored = Json::array();
    for (const PluginPackagePtr &package : plugins)
        stored.push_back(package->toJson());
    const std::string text = dumpJson(stored);
    writePluginsStore(text);
    co_await store->write(preferenceKey, Json(text));
}

} // namespace ostrevan

#pragma once

#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginPackage.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class PreferencesStore;

// The installed plugins in installation order, their store and the plugins stream.
//
// Storage: "plugins.json" in the data directory, the compact JSON array of the packages in
// installation order, with the same text in the preference "plugins". A store without
// preferences has no storage: it finds nothing and writes nothing.
class PluginStore : public QObject
{
    Q_OBJECT

public:
    PluginStore(PluginHostLife lifetime, std::shared_ptr<PreferencesStore> preferences);

    const std::shared_ptr<PreferencesStore> &preferences() const { return preferenceStore; }

    // Installation order; the packages are shared, not copied.
    const PluginList &installed() const { return plugins; }
    // Plugin order: enabled first, then priority ascending, then the lower-cased name.
    PluginList listPlugins() const;
    PluginPackagePtr find(const std::string &id) const;

    void clear() { plugins.clear(); }
    void append(PluginPackagePtr package) { plugins.push_back(std::move(package)); }
    // Puts `package` in the place of the installed package with the same id; false when there
    // is none.
    bool replace(const PluginPackagePtr &package);
    // Removes every installed package with the package's id and appends the package.
    void replaceInstalledPackage(PluginPackagePtr package);
    // Removes the packages that `drop` picks; gives how many went.
    std::size_t removeWhere(const std::function<bool(const PluginPackage &)> &drop);

    // The stored JSON array text; none without a store or without stored plugins. A file that
    // is no JSON array gives way to the preference copy, which then replaces it.
    QCoro::Task<std::optional<std::string>> readPluginsStore();
    // Writes the plugin list to the store and the preference. Saves run one after another in
    // call order; each writes the list as it is when its turn comes.
    QCoro::Task<> savePlugins();

    // Sends the plugins stream (not once disposed).
    void emitPlugins();

    static QString appDataDirectory();

Q_SIGNALS:
    void pluginsStream(const ostrevan::PluginList &plugins);

private:
    static QString pluginsStoreFile();
    void writePluginsStore(const std::string &text);
    QCoro::Task<> savePluginsStep(PluginHostLife life);

    PluginHostLife lifetime;
    std::shared_ptr<PreferencesStore> preferenceStore;
    PluginList plugins;
    // The last save of the chain; each save waits for it before writing.
    QFuture<void> pluginsSaveChain;
};

} // namespace ostrevan

#pragma once

#include "common/Json.h"
#include "plugins/PluginManager.h"
#include "support/AwaitTask.h"
#include "workspace/SupportDirectory.h"

#include <QFile>

#include <map>
#include <string>
#include <vector>

namespace ostrevan::testing {

// A plugin manager for command tests. Each plugin declares the commands that `declared` names
// for its id (no worker is asked), and the result application is reachable directly.
class CommandTestManager : public PluginManager
{
public:
    using PluginManager::PluginManager;
    using PluginManager::commandDispatcher;
    using PluginManager::appDefinitionBuilder;
    using PluginManager::commandRegistryPart;
    using PluginManager::activity;

    // Plugin id -> command ids it declares.
    std::map<std::string, std::vector<std::string>> declared;

    // Makes `packages` (PluginPackage JSON forms) the installed plugins: writes them as the
    // store of the support directory and loads it. Needs a manager built with preferences.
    void install(const Json &packages)
    {
        QFile store(appDataDirectory() + QStringLiteral("/plugins.json"));
        if (!store.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the plugin store");
        store.write(QByteArray::fromStdString(dumpJson(packages)));
        store.close();
        awaitTask(loadPlugins());
    }

protected:
    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package) override
    {
        PluginCommandTable table = commands();
        for (const std::string &id : declared[package->id()])
            table[id] = PluginCommand{id, package->id()};
        commandRegistryPart().publishCommands(std::move(table));
        co_return;
    }
};

// The JSON form of an installed plugin.
inline Json pluginPackageJson(const std::string &id, const std::string &source, bool enabled = true)
{
    return Json{{"manifest", Json{{"id", id}, {"name", id}}}, {"mainJs", source}, {"enabled", enabled}};
}

} // namespace ostrevan::testing

#pragma once

#include "common/Json.h"
#include "plugins/PluginManager.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QFile>

#include <string>
#include <utility>
#include <vector>

namespace ostrevan::testing {

// A plugin manager whose request hooks can be called directly. Registration, which would run
// every plugin's source for its commands, is skipped: hook tests need only the plugin list.
class RequestHookManager : public PluginManager
{
public:
    using PluginManager::PluginManager;
    using PluginManager::runAfterResponse;
    using PluginManager::runBeforeRequest;

    // Replaces the installed plugins by enabled ones with these ids and sources, in this order.
    void installPlugins(FakePreferencesStore &preferences,
                        const std::vector<std::pair<std::string, std::string>> &sources)
    {
        Json store = Json::array();
        for (const auto &[id, source] : sources)
            store.push_back(Json{{"manifest", {{"id", id}}}, {"mainJs", source}, {"enabled", true}});
        // The store file, once written, would win over the preference.
        QFile::remove(appDataDirectory() + QStringLiteral("/plugins.json"));
        preferences.values["plugins"] = Json(dumpJson(store));
        awaitTask(loadPlugins());
    }

protected:
    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package) override
    {
        Q_UNUSED(package);
        co_return;
    }
};

} // namespace ostrevan::testing

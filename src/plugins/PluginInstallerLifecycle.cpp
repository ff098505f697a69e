#include "plugins/PluginInstaller.h"

#include "common/Failure.h"
#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginCommandRegistry.h"
#include "plugins/PluginStore.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QString>

#include <array>
#include <set>

// The changes to the installed plugins other than installs: loading the store, toggles,
// uninstalls and source updates.

namespace ostrevan {
namespace {

constexpr std::string_view liveThemePluginId = "live-theme-colour-picker-plugin";

} // namespace

PluginInstaller::PluginInstaller(PluginHostLife lifetime, PluginHostSeams &seams,
                                 AppState &appState, PluginStore &store,
                                 PluginCommandRegistry &registry,
                                 AppDefinitionBuilder &appDefinition)
    : lifetime(std::move(lifetime)), seams(seams), appState(appState), store(store),
      registry(registry), appDefinition(appDefinition)
{}

QCoro::Task<> PluginInstaller::loadPlugins()
{
    const PluginHostLife life = lifetime;
    const std::optional<std::string> text = co_await store.readPluginsStore();
    life->ensureLive();
    if (!text)
        co_return;
    const Json stored = parseJson(*text);
    if (!stored.is_array())
        throw Failure("The plugin store is not a JSON array");
    store.clear();
    for (const Json &element : stored) {
        requireObject(element, "plugin store entry");
        auto package = std::make_shared<PluginPackage>(PluginPackage::fromJson(element));
        store.append(package);
        co_await seams.registerDeclaredCommands(package);
        life->ensureLive();
    }
    co_await appDefinition.rebuildAppDefinition();
    life->ensureLive();
    store.emitPlugins();
}

// --- Operations on installed plugins ----------------------------------------------------------

QCoro::Task<> PluginInstaller::togglePlugin(std::string id)
{
    const PluginHostLife life = lifetime;
    const PluginPackagePtr package = store.find(id);
    if (!package)
        throw Failure("Plugin not found");
    const bool wasEnabled = package->enabled();
    package->setEnabled(!wasEnabled);
    try {
        co_await store.savePlugins();
    } catch (...) {
        package->setEnabled(wasEnabled);
        if (!life->destroyed())
            store.emitPlugins();
        throw;
    }
    life->ensureLive();
    store.emitPlugins();
    if (wasEnabled && id == liveThemePluginId) {
        co_await resetLiveThemeRuntimeState();
        life->ensureLive();
    }
    co_await appDefinition.rebuildAppDefinition();
}

QCoro::Task<> PluginInstaller::uninstallPlugin(std::string id)
{
    const PluginHostLife life = lifetime;
    store.removeWhere([&](const PluginPackage &package) { return package.id() == id; });
    registry.removeCommandsOf(id);
    co_await appDefinition.rebuildAppDefinition();
    life->ensureLive();
    co_await store.savePlugins();
    life->ensureLive();
    store.emitPlugins();
}

QCoro::Task<> PluginInstaller::updatePluginSource(std::string id, std::string source)
{
    const PluginHostLife life = lifetime;
    if (!store.find(id))
        throw Failure("Plugin not found: " + id);
    const PluginPackagePtr built = co_await seams.pluginPackageFromJs(std::move(source));
    life->ensureLive();
    if (built->id() != id)
        throw Failure("Updated plugin manifest id must remain \"" + id + "\". Found \"" +
                      built->id() + "\".");
    // Looked up again: the list may have changed while the source was read.
    const PluginPackagePtr current = store.find(id);
    if (!current)
        throw Failure("Plugin not found: " + id);
    store.replace(
        std::make_shared<PluginPackage>(built->manifest(), built->mainJs(), current->enabled()));

    co_await registry.registerAllDeclaredCommands();
    co_await store.savePlugins();
    life->ensureLive();
    co_await appDefinition.rebuildAppDefinition();
    life->ensureLive();
    store.emitPlugins();
}

// --- Live theme -------------------------------------------------------------------------------

QCoro::Task<> PluginInstaller::resetLiveThemeRuntimeState()
{
    static const std::set<std::string> fixedTargets = {
        "appShell",      "body",          "content",     "root",
        "main",          "workspace",     "centerPanel", "requestPanel",
        "requestEditor", "responsePanel", "leftSidebar", "leftSidebarContentCard",
        "mainPanel",     "rightPanel",    "sendButton",  "liveThemeColourPickerCard"};
    static const std::array<std::string_view, 6> styleKeys = {"background", "foreground",   "color",
                                                              "radius",     "borderRadius", "clip"};

    const std::string overridesKey(pluginDataKey::runtimeNodeOverrides);
    std::set<std::string> targets = fixedTargets;
    if (const Json *rules = findMember(appState.pluginData, pluginDataKey::runtimeStyleRules);
        rules && rules->is_object()) {
        for (const auto &[selector, rule] : rules->items()) {
            const QString trimmed = QString::fromStdString(selector).trimmed();
            if (trimmed.startsWith(u'#') && trimmed.size() > 1)
                targets.insert(trimmed.mid(1).toStdString());
        }
    }

    Json overrides = Json::object();
    if (const Json *current = findMember(appState.pluginData, overridesKey);
        current && current->is_object()) {
        for (const auto &[target, entry] : current->items()) {
            if (!targets.contains(target) || !entry.is_object()) {
                overrides[target] = entry;
                continue;
            }
            Json kept = entry;
            for (std::string_view key : styleKeys)
                kept.erase(std::string(key));
            if (!kept.empty())
                overrides[target] = std::move(kept);
        }
    }

    appState.setPluginData(std::string(pluginDataKey::runtimeStyleRules), nullptr);
    // setPluginData merges a map into a map: clearing the entry first makes it exactly the new map.
    appState.setPluginData(overridesKey, nullptr, false);
    appState.setPluginData(overridesKey, std::move(overrides));
    co_await appState.save();
}

} // namespace ostrevan

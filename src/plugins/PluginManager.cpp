#include "plugins/PluginManager.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/GlobalInput.h"
#include "common/UnwaitedTask.h"
#include "common/Text.h"
#include "common/Clock.h"
#include "plugins/BaseAppDefinition.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <QCoroFuture>
#include <QString>

#include <quickjs.h>

#include <algorithm>

namespace ostrevan {
namespace {

constexpr std::string_view liveThemePluginId = "live-theme-colour-picker-plugin";

PluginPackagePtr findPlugin(const PluginList &plugins, const std::string &id)
{
    const auto found = std::find_if(plugins.begin(), plugins.end(),
                                    [&](const PluginPackagePtr &package) {
                                        return package->id() == id;
                                    });
    return found == plugins.end() ? nullptr : *found;
}

} // namespace

PluginManager::PluginManager(AppState &appState, std::shared_ptr<PreferencesStore> preferences,
                             QObject *parent)
    : QObject(parent),
      appState(appState),
      preferences(std::move(preferences)),
      pluginsSaveChain(QtFuture::makeReadyFuture()),
      publishedAppDefinition(baseAppDefinition())
{
    for (QTimer *timer : {&appStateNotifyTimer, &rebuildTimer, &pluginRefreshTimer})
        timer->setSingleShot(true);
}

PluginManager::~PluginManager() = default;

void PluginManager::_ensureLive(const QPointer<PluginManager> &guard)
{
    if (!guard || guard->disposed)
        throw Failure("The plugin host has been shut down");
}

// --- Start-up and shut-down -------------------------------------------------------------------

QCoro::Task<> PluginManager::init()
{
    QPointer<PluginManager> guard(this);
    // A runtime made and dropped at once: an engine that cannot start fails start-up here,
    // before any plugin is loaded.
    JSRuntime *runtime = JS_NewRuntime();
    if (!runtime)
        throw Failure("The JavaScript engine cannot be started");
    JS_FreeRuntime(runtime);

    co_await loadPlugins();
    _ensureLive(guard);
    co_await rebuildTimers();
    _ensureLive(guard);
    logUnwaited(_refreshCriticalPluginsAfterStartup(), "Refreshing the critical plugins");
}

void PluginManager::dispose()
{
    if (disposed)
        return;
    disposed = true;
    for (QTimer *timer : {&appStateNotifyTimer, &rebuildTimer, &pluginRefreshTimer})
        timer->stop();
    _cancelAllPluginTimers();
    pendingRefreshPluginIds.clear();
}

// --- Publication ------------------------------------------------------------------------------

void PluginManager::_publishAppDefinition(Json definition)
{
    if (disposed)
        return;
    publishedAppDefinition = std::move(definition);
    Q_EMIT appDefinitionChanged(publishedAppDefinition);
}

void PluginManager::_publishCommands(PluginCommandTable table)
{
    if (disposed)
        return;
    publishedCommands = std::move(table);
    Q_EMIT commandsChanged(publishedCommands);
}

void PluginManager::_emitPlugins()
{
    if (disposed)
        return;
    Q_EMIT pluginsStream(listPlugins());
}

PluginList PluginManager::listPlugins() const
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

// --- Scheduling ---------------------------------------------------------------------------------

bool PluginManager::_uiRobotRunActive() const
{
    const Json *run = findMember(appState.pluginData, "uiRobotLastRun");
    if (!run || !run->is_object())
        return false;
    const Json *status = findMember(*run, "status");
    return status && status->is_string() && status->get<std::string>() == "running";
}

bool PluginManager::_recentGlobalInputActive() const
{
    // A stamp in the future counts as recent.
    return epochMicros() - _lastGlobalInputAt() < 120000;
}

// --- Operations on installed plugins ----------------------------------------------------------

QCoro::Task<> PluginManager::togglePlugin(std::string id)
{
    QPointer<PluginManager> guard(this);
    const PluginPackagePtr package = findPlugin(plugins, id);
    if (!package)
        throw Failure("Plugin not found");
    const bool wasEnabled = package->enabled();
    package->setEnabled(!wasEnabled);
    try {
        co_await savePlugins();
    } catch (...) {
        package->setEnabled(wasEnabled);
        if (guard)
            _emitPlugins();
        throw;
    }
    _ensureLive(guard);
    _emitPlugins();
    if (wasEnabled && id == liveThemePluginId) {
        co_await _resetLiveThemeRuntimeState();
        _ensureLive(guard);
    }
    co_await rebuildAppDefinition();
}

QCoro::Task<> PluginManager::uninstallPlugin(std::string id)
{
    QPointer<PluginManager> guard(this);
    std::erase_if(plugins, [&](const PluginPackagePtr &package) { return package->id() == id; });
    PluginCommandTable remaining;
    for (const auto &[commandId, command] : publishedCommands) {
        if (command.pluginId != id)
            remaining[commandId] = command;
    }
    _publishCommands(std::move(remaining));
    co_await rebuildAppDefinition();
    _ensureLive(guard);
    co_await savePlugins();
    _ensureLive(guard);
    _emitPlugins();
}

QCoro::Task<> PluginManager::updatePluginSource(std::string id, std::string source)
{
    QPointer<PluginManager> guard(this);
    const auto isTarget = [&](const PluginPackagePtr &package) { return package->id() == id; };
    if (std::find_if(plugins.begin(), plugins.end(), isTarget) == plugins.end())
        throw Failure("Plugin not found: " + id);
    const PluginPackagePtr built = co_await _pluginPackageFromJs(std::move(source));
    _ensureLive(guard);
    if (built->id() != id)
        throw Failure("Updated plugin manifest id must remain \"" + id + "\". Found \"" +
                      built->id() + "\".");
    // Looked up again: the list may have changed while the source was read.
    const auto index = std::find_if(plugins.begin(), plugins.end(), isTarget);
    if (index == plugins.end())
        throw Failure("Plugin not found: " + id);
    *index = std::make_shared<PluginPackage>(built->manifest(), built->mainJs(),
                                             (*index)->enabled());

    _publishCommands({});
    const PluginList installed = plugins;
    for (const PluginPackagePtr &package : installed) {
        co_await _registerDeclaredCommands(package);
        _ensureLive(guard);
    }
    co_await savePlugins();
    _ensureLive(guard);
    co_await rebuildAppDefinition();
    _ensureLive(guard);
    _emitPlugins();
}

// --- Live theme -------------------------------------------------------------------------------

QCoro::Task<> PluginManager::_resetLiveThemeRuntimeState()
{
    static const std::set<std::string> fixedTargets = {
        "appShell",     "body",          "content",         "root",
        "main",         "workspace",     "centerPanel",     "requestPanel",
        "requestEditor", "responsePanel", "leftSidebar",     "leftSidebarContentCard",
        "mainPanel",    "rightPanel",    "sendButton",      "liveThemeColourPickerCard"};
    static const std::array<std::string_view, 6> styleKeys = {
        "background", "foreground", "color", "radius", "borderRadius", "clip"};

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

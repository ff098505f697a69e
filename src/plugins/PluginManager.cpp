#include "plugins/PluginManager.h"

#include "common/UnwaitedTask.h"
#include "plugins/PluginCommandWorker.h"
#include "workspace/AppState.h"
#include "workspace/PreferencesStore.h"

#include <quickjs.h>

namespace ostrevan {

PluginManager::PluginManager(AppState &appState, std::shared_ptr<PreferencesStore> preferences,
                             QObject *parent)
    : QObject(parent), appState(appState), lifetime(std::make_shared<PluginHostLifetime>()),
      pluginStore(lifetime, std::move(preferences)), commandRegistry(lifetime, *this, pluginStore),
      pluginActivity(appState), pluginBus(appState),
      appDefinitionPart(lifetime, *this, appState, pluginStore, pluginBus, pluginActivity),
      pluginTimers(lifetime, *this, pluginStore, commandRegistry, appDefinitionPart),
      uiTargetTriggerPart(*this, appDefinitionPart),
      sendPipelinePart(lifetime, *this, appState, pluginStore, appDefinitionPart, pluginActivity),
      beforeRequestHooksPart(lifetime, appState, pluginStore, pluginBus, sendPipelinePart),
      afterResponseHooksPart(lifetime, *this, appState, pluginStore, pluginBus, appDefinitionPart,
                             sendPipelinePart),
      pluginInstaller(lifetime, *this, appState, pluginStore, commandRegistry, appDefinitionPart),
      commandDispatcherPart(lifetime, *this,
                            CommandDispatcher::Parts{appState, pluginStore, commandRegistry,
                                                     pluginBus, appDefinitionPart, pluginActivity,
                                                     sendPipelinePart, uiTargetTriggerPart,
                                                     pluginInstaller})
{
    connect(&pluginStore, &PluginStore::pluginsStream, this, &PluginManager::pluginsStream);
    connect(&commandRegistry, &PluginCommandRegistry::commandsChanged, this,
            &PluginManager::commandsChanged);
    connect(&appDefinitionPart, &AppDefinitionBuilder::appDefinitionChanged, this,
            &PluginManager::appDefinitionChanged);
}

// Work still waiting when the host goes asks the lifetime, not the parts, and so stops there.
PluginManager::~PluginManager()
{
    lifetime->markDestroyed();
    if (PluginCommandWorker *worker = lifetime->scriptWorker())
        worker->stop();
}

void PluginManager::useOwnScriptWorker(PluginWorkerTimeouts timeouts)
{
    // Freed from the event loop: the last holder may let go inside the worker's own signal.
    std::shared_ptr<PluginCommandWorker> worker(new PluginCommandWorker(timeouts),
                                                [](PluginCommandWorker *own) {
                                                    own->stop();
                                                    own->deleteLater();
                                                });
    lifetime->setScriptWorker(std::move(worker));
}

PluginCommandWorker *PluginManager::ownScriptWorker() const
{
    return lifetime->scriptWorker();
}

std::size_t PluginManager::runningPluginTimerCount() const
{
    std::size_t running = 0;
    for (const auto &[id, definition] : pluginTimers.timerDefinitions())
        running += definition.timer && definition.timer->isActive() ? 1 : 0;
    for (const auto &[key, timer] : pluginTimers.pluginTimers())
        running += timer && timer->isActive() ? 1 : 0;
    return running;
}

// --- Start-up and shut-down -------------------------------------------------------------------

QCoro::Task<> PluginManager::init()
{
    const PluginHostLife life = lifetime;
    // A runtime made and dropped at once: an engine that cannot start fails start-up here,
    // before any plugin is loaded.
    JSRuntime *runtime = JS_NewRuntime();
    if (!runtime)
        throw Failure("The JavaScript engine cannot be started");
    JS_FreeRuntime(runtime);

    co_await loadPlugins();
    life->ensureLive();
    co_await rebuildTimers();
    life->ensureLive();
    logUnwaited(refreshCriticalPluginsAfterStartup(), "Refreshing the critical plugins");
}

void PluginManager::dispose()
{
    if (lifetime->disposed())
        return;
    lifetime->markDisposed();
    sendPipelinePart.dispose();
    appDefinitionPart.dispose();
    pluginTimers.cancelAllPluginTimers();
    // Whatever the host's own worker still runs ends with it.
    if (PluginCommandWorker *worker = lifetime->scriptWorker())
        worker->stop();
}

// --- Operations handed to the parts -------------------------------------------------------------

QCoro::Task<> PluginManager::togglePlugin(std::string id)
{
    return pluginInstaller.togglePlugin(std::move(id));
}

QCoro::Task<> PluginManager::uninstallPlugin(std::string id)
{
    return pluginInstaller.uninstallPlugin(std::move(id));
}

QCoro::Task<> PluginManager::updatePluginSource(std::string id, std::string source)
{
    return pluginInstaller.updatePluginSource(std::move(id), std::move(source));
}

QCoro::Task<> PluginManager::installSingleFileJsPlugin(std::string source, bool persist)
{
    return pluginInstaller.installSingleFileJsPlugin(std::move(source), persist);
}

QCoro::Task<> PluginManager::installPluginFromJsonStrings(std::string mainJs,
                                                          std::string manifestJson)
{
    return pluginInstaller.installPluginFromJsonStrings(std::move(mainJs), std::move(manifestJson));
}

QCoro::Task<> PluginManager::installPluginFromFilePicker()
{
    return pluginInstaller.installPluginFromFilePicker();
}

QCoro::Task<> PluginManager::installCriticalPlugins()
{
    return pluginInstaller.installCriticalPlugins();
}

QCoro::Task<std::optional<ApiResponse>> PluginManager::sendRequestById(std::string id)
{
    return sendPipelinePart.sendRequestById(std::move(id));
}

QCoro::Task<Json> PluginManager::handlePluginBusAction(Json action,
                                                       std::optional<std::string> pluginId)
{
    return pluginBus.handlePluginBusAction(std::move(action), std::move(pluginId));
}

// --- Seams --------------------------------------------------------------------------------------

QCoro::Task<Json> PluginManager::runCommand(std::string id, Json extraContext)
{
    return commandDispatcherPart.runCommand(std::move(id), std::move(extraContext));
}

QCoro::Task<Json> PluginManager::runTransformApp(PluginPackagePtr package, Json definition)
{
    return appDefinitionPart.runTransformApp(std::move(package), std::move(definition));
}

QCoro::Task<ChainedTransforms> PluginManager::runTransformChain(PluginList packages,
                                                                Json definition)
{
    return appDefinitionPart.runTransformChain(std::move(packages), std::move(definition));
}

QCoro::Task<ApiRequest> PluginManager::runBeforeRequest(ApiRequest request)
{
    return beforeRequestHooksPart.runBeforeRequest(std::move(request));
}

QCoro::Task<ApiResponse> PluginManager::runAfterResponse(ApiRequest request, ApiResponse response)
{
    return afterResponseHooksPart.runAfterResponse(std::move(request), std::move(response));
}

QCoro::Task<PluginPackagePtr> PluginManager::pluginPackageFromJs(std::string source)
{
    return pluginInstaller.pluginPackageFromJs(std::move(source));
}

QCoro::Task<> PluginManager::registerDeclaredCommands(PluginPackagePtr package)
{
    return commandRegistry.registerDeclaredCommands(std::move(package));
}

QCoro::Task<> PluginManager::rebuildTimers()
{
    return pluginTimers.rebuildTimers();
}

QCoro::Task<> PluginManager::setupPluginTimers()
{
    return pluginTimers.setupPluginTimers();
}

QCoro::Task<Json> PluginManager::readTimerDeclarations(PluginPackagePtr package)
{
    // The timer passes follow a build, whose transform of the plugin ran its module and read
    // the declarations then: read again only when that did not happen with this source.
    if (std::optional<Json> declared = appDefinitionPart.declaredTimersOf(*package))
        co_return std::move(*declared);
    co_return co_await pluginTimers.readTimerDeclarations(std::move(package));
}

std::unique_ptr<QTimer> PluginManager::startPeriodicTimer(std::int64_t intervalSeconds,
                                                           std::function<void(QTimer *)> tick)
{
    return pluginTimers.startPeriodicTimer(intervalSeconds, std::move(tick));
}

QCoro::Task<> PluginManager::refreshCriticalPluginsAfterStartup()
{
    return pluginInstaller.refreshCriticalPluginsAfterStartup();
}

} // namespace ostrevan

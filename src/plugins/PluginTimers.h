#pragma once

#include "common/Json.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "plugins/PluginPackage.h"
#include "plugins/PluginTimerDefinition.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrevan {

class AppDefinitionBuilder;
class PluginCommandRegistry;
class PluginStore;

// Plugin timers. Plugins declare timers in module.exports.timers: {id, name, command,
// intervalSeconds, enabled}. Two passes read them. The reconciliation pass (setupPluginTimers,
// after every build) keeps pluginTimers_, "<plugin id>:<timer id>" -> timer, in line with the
// enabled plugins; each tick runs the command and rebuilds the app definition. The definition
// pass (rebuildTimers, at start-up and after the critical plugins' refresh) keeps
// timerDefinitions_ by timer id, with the defaults the other pass lacks (60 seconds, a generated
// id). A declaration that both passes accept runs from pluginTimers_ alone, so its definition
// holds no timer; the definition pass runs the rest, skips their ticks while the plugin is
// disabled and stops a timer whose command is no longer registered. Declarations of the wrong
// type and periods below one second are logged and skipped.
class PluginTimers : public QObject
{
    Q_OBJECT

public:
    PluginTimers(PluginHostLife lifetime, PluginHostSeams &seams, const PluginStore &store,
                 const PluginCommandRegistry &registry, AppDefinitionBuilder &appDefinition);

    // The definition pass.
    QCoro::Task<> rebuildTimers();
    // The reconciliation pass.
    QCoro::Task<> setupPluginTimers();
    // The JSON value of the package's module.exports.timers, an empty list when that is falsy;
    // fails when the source cannot be evaluated.
    QCoro::Task<Json> readTimerDeclarations(PluginPackagePtr package);
    // Starts a periodic timer that calls `tick` with itself every `intervalSeconds` seconds, the
    // first time one period from now.
    std::unique_ptr<QTimer> startPeriodicTimer(std::int64_t intervalSeconds,
                                                std::function<void(QTimer *)> tick);
    // Whole seconds as a timer interval, clamped to the longest interval a timer can hold.
    static std::chrono::milliseconds pluginTimerInterval(std::int64_t intervalSeconds);

    const std::map<std::string, PluginTimerDefinition> &timerDefinitions() const
    {
        return timerDefinitions_;
    }
    const std::map<std::string, std::unique_ptr<QTimer>> &pluginTimers() const
    {
        return pluginTimers_;
    }

    // Cancels every timer of both tables and empties them.
    void cancelAllPluginTimers();

private:
    QCoro::Task<> runDefinitionTimerTick(std::string id, std::string pluginId, std::string name,
                                          std::string command, QPointer<QTimer> timer);
    QCoro::Task<> runPluginTimerTick(std::string key, std::string command);
    // Stops the definition timer for good and drops its definition.
    void stopDefinitionTimer(const std::string &id, QTimer *timer);
    void stopAllTimers();

    PluginHostLife lifetime;
    PluginHostSeams &seams;
    const PluginStore &store;
    const PluginCommandRegistry &registry;
    AppDefinitionBuilder &appDefinition;

    std::map<std::string, PluginTimerDefinition> timerDefinitions_;
    // "<plugin id>:<timer id>" -> timer.
    std::map<std::string, std::unique_ptr<QTimer>> pluginTimers_;
    // Definitions whose id a later declaration took; their timers go on until the next
    // definition pass or dispose.
    std::vector<PluginTimerDefinition> displacedTimerDefinitions;
    // Generations of the passes: a pass that a newer one has overtaken leaves the stopping to
    // it, and one that a newer finished pass has overtaken starts nothing either.
    std::uint64_t timerDefinitionPass = 0;
    std::uint64_t timerReconciliationPass = 0;
    std::uint64_t finishedTimerReconciliationPass = 0;
};

} // namespace ostrevan

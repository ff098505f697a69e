#include "plugins/PluginTimers.h"

#include "common/JsonRead.h"
#include "plugins/AppDefinitionBuilder.h"
#include "plugins/PluginCommandRegistry.h"
#include "plugins/PluginStore.h"

#include "common/Clock.h"
#include "common/Failure.h"
#include "common/LogRedaction.h"
#include "common/UnwaitedTask.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/PluginScriptText.h"

#include <algorithm>
#include <limits>
#include <set>

namespace ostrevan {
namespace {

constexpr std::int64_t defaultIntervalSeconds = 60;

// Lets go of a timer. A tick may be the one letting go of the timer whose timeout is being
// delivered, so the object itself goes later.
void cancelTimer(std::unique_ptr<QTimer> &timer)
{
    if (!timer)
        return;
    timer->stop();
    timer.release()->deleteLater();
}

std::string whereOf(std::size_t index)
{
    return "timers[" + std::to_string(index) + "]";
}

// The period of a declaration that a pass runs; a period below one second would fire without
// pause.
std::int64_t checkedInterval(std::int64_t seconds, const std::string &where)
{
    if (seconds < 1)
        throw Failure(where + ".intervalSeconds must be at least 1, got " +
                      std::to_string(seconds));
    return seconds;
}

// A declaration as the definition pass reads it, with its defaults; none when it starts nothing.
// Members of the wrong type throw.
struct DefinitionDeclaration
{
    PluginTimerDefinition definition;
    bool hasId = false;
    // Whether the reconciliation pass runs it too: that pass needs an id and a period.
    bool reconciled = false;
};

std::optional<DefinitionDeclaration>
readDefinitionDeclaration(const Json &declaration, std::size_t index, const std::string &pluginId)
{
    const std::string where = whereOf(index);
    requireObject(declaration, where);
    DefinitionDeclaration read;
    PluginTimerDefinition &definition = read.definition;
    const std::optional<std::string> id = readOptionalText(declaration, "id", where);
    read.hasId = id.has_value();
    definition.id = id.value_or(std::string());
    definition.pluginId = pluginId;
    definition.name = readText(declaration, "name", "Plugin Timer", where);
    definition.command = readText(declaration, "command", {}, where);
    definition.intervalSeconds = checkedInterval(
        readInteger(declaration, "intervalSeconds", defaultIntervalSeconds, where), where);
    definition.enabled = readBool(declaration, "enabled", true, where);
    if (definition.command.empty() || !definition.enabled)
        return std::nullopt;
    read.reconciled = read.hasId && hasPresentMember(declaration, "intervalSeconds");
    return read;
}

// A declaration as the reconciliation pass reads it; none when the pass skips it.
struct ReconciledDeclaration
{
    std::string id;
    std::string command;
    std::int64_t intervalSeconds = 0;
};

std::optional<ReconciledDeclaration> readReconciledDeclaration(const Json &declaration,
                                                               std::size_t index)
{
    const std::string where = whereOf(index);
    requireObject(declaration, where);
    if (!hasPresentMember(declaration, "id") || !hasPresentMember(declaration, "command") ||
        !hasPresentMember(declaration, "intervalSeconds"))
        return std::nullopt;
    ReconciledDeclaration read;
    const Json &id = declaration.at("id");
    read.id = id.is_string() ? id.get<std::string>() : dumpJson(id);
    read.command = readText(declaration, "command", {}, where);
    read.intervalSeconds =
        checkedInterval(readInteger(declaration, "intervalSeconds", 0, where), where);
    if (!readBool(declaration, "enabled", true, where))
        return std::nullopt;
    return read;
}

} // namespace

PluginTimers::PluginTimers(PluginHostLife lifetime, PluginHostSeams &seams,
                           const PluginStore &store, const PluginCommandRegistry &registry,
                           AppDefinitionBuilder &appDefinition)
    : lifetime(std::move(lifetime)),
      seams(seams),
      store(store),
      registry(registry),
      appDefinition(appDefinition)
{
}

// --- Reading and starting -----------------------------------------------------------------------

QCoro::Task<Json> PluginTimers::readTimerDeclarations(PluginPackagePtr package)
{
    const PluginHostLife life = lifetime;
    const std::string text = co_await evaluatePluginCommandCodeOffUi(
        life->scriptWorker(), pluginRealmOf(*package),
        moduleScopeScript(package->mainJs(), std::string(boundedJsonTextFunction()) +
                                                 "const timers = module.exports.timers;\n"
                                                 "return __jsonText(timers ? timers : []);"));
    co_return parseJson(text);
}

std::chrono::milliseconds PluginTimers::pluginTimerInterval(std::int64_t intervalSeconds)
{
    // QTimer holds its interval as an int of milliseconds.
    constexpr std::int64_t longest = std::numeric_limits<int>::max();
    if (intervalSeconds > longest / 1000)
        return std::chrono::milliseconds(longest);
    return std::chrono::milliseconds(std::max<std::int64_t>(intervalSeconds, 1) * 1000);
}

std::unique_ptr<QTimer> PluginTimers::startPeriodicTimer(std::int64_t intervalSeconds,
                                                           std::function<void(QTimer *)> tick)
{
    auto timer = std::make_unique<QTimer>();
    QTimer *raw = timer.get();
    connect(raw, &QTimer::timeout, this, [raw, tick = std::move(tick)] { tick(raw); });
    timer->start(pluginTimerInterval(intervalSeconds));
    return timer;
}

// --- Definition pass ----------------------------------------------------------------------------

void PluginTimers::stopAllTimers()
{
    for (auto &[id, definition] : timerDefinitions_)
        cancelTimer(definition.timer);
    for (PluginTimerDefinition &definition : displacedTimerDefinitions)
        cancelTimer(definition.timer);
}

QCoro::Task<> PluginTimers::rebuildTimers()
{
    const PluginHostLife life = lifetime;
    const std::uint64_t pass = ++timerDefinitionPass;
    stopAllTimers();
    timerDefinitions_.clear();
    displacedTimerDefinitions.clear();
    // A newer pass has emptied the table again and reads the declarations itself.
    const auto overtaken = [&] {
        return !life->live() || timerDefinitionPass != pass;
    };

    for (const PluginPackagePtr &package : store.listPlugins()) {
        if (overtaken())
            co_return;
        if (!package->enabled())
            continue;
        const std::string name = package->manifest().name;
        Json declared;
        try {
            declared = co_await seams.readTimerDeclarations(package);
        } catch (const std::exception &error) {
            safeDebugPrint("Timer registration failed for " + name + ": " + failureText(error));
            continue;
        }
        if (overtaken())
            co_return;
        if (!declared.is_array())
            continue;

        for (std::size_t index = 0; index < declared.size(); ++index) {
            std::optional<DefinitionDeclaration> read;
            try {
                read = readDefinitionDeclaration(declared[index], index, package->id());
            } catch (const std::exception &error) {
                safeDebugPrint("Skipping timer declaration of " + name + ": " + failureText(error));
                continue;
            }
            if (!read)
                continue;
            PluginTimerDefinition &definition = read->definition;
            if (!read->hasId) {
                // Distinct even when two declarations are read within one microsecond.
                std::int64_t micros = epochMicros();
                while (timerDefinitions_.contains(std::to_string(micros)))
                    ++micros;
                definition.id = std::to_string(micros);
            }
            if (!read->reconciled) {
                definition.timer = seams.startPeriodicTimer(
                    definition.intervalSeconds,
                    [this, id = definition.id, pluginId = definition.pluginId,
                     timerName = definition.name, command = definition.command](QTimer *timer) {
                        logUnwaited(
                            runDefinitionTimerTick(id, pluginId, timerName, command, timer),
                            "The plugin timer " + timerName);
                    });
            }
            // A later declaration takes the id; a timer running under it goes on aside.
            PluginTimerDefinition &entry = timerDefinitions_[definition.id];
            if (entry.timer)
                displacedTimerDefinitions.push_back(std::move(entry));
            entry = std::move(definition);
        }
    }
}

QCoro::Task<> PluginTimers::runDefinitionTimerTick(std::string id, std::string pluginId,
                                                     std::string name, std::string command,
                                                     QPointer<QTimer> timer)
{
    const PluginHostLife life = lifetime;
    if (life->disposed())
        co_return;
    // Paused while its plugin is switched off; an uninstalled plugin's timer goes on to the
    // missing-command stop below.
    const PluginList &installed = store.installed();
    const bool switchedOff =
        std::any_of(installed.begin(), installed.end(), [&](const PluginPackagePtr &package) {
            return package->id() == pluginId && !package->enabled();
        });
    if (switchedOff)
        co_return;
    safeDebugPrint("Running plugin timer: " + name);
    std::string failure;
    try {
        co_await seams.runCommand(command, Json::object());
        co_return;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (life->destroyed())
        co_return;
    safeDebugPrint("Plugin timer failed: " + name + ": " + failure);
    // Only the timer's own command gone from the table stops it: a nested run's missing
    // command, reported inside this failure, is that run's fault. A timer already let go of (a
    // newer pass, or an earlier tick) is no one's to stop.
    if (registry.commands().find(command) != registry.commands().end() ||
        failure.find("Command not found: " + command) == std::string::npos || !timer)
        co_return;
    stopDefinitionTimer(id, timer);
    safeDebugPrint("Stopping missing-command timer: " + pluginId + ":" + id);
}

void PluginTimers::stopDefinitionTimer(const std::string &id, QTimer *timer)
{
    // Only this timer's own definition: the id may belong to a later declaration by now.
    if (const auto entry = timerDefinitions_.find(id);
        entry != timerDefinitions_.end() && entry->second.timer.get() == timer) {
        entry->second.enabled = false;
        cancelTimer(entry->second.timer);
        timerDefinitions_.erase(entry);
        return;
    }
    std::erase_if(displacedTimerDefinitions, [&](PluginTimerDefinition &definition) {
        if (definition.timer.get() != timer)
            return false;
        cancelTimer(definition.timer);
        return true;
    });
}

// --- Reconciliation pass ------------------------------------------------------------------------

QCoro::Task<> PluginTimers::setupPluginTimers()
{
    const PluginHostLife life = lifetime;
    const std::uint64_t pass = ++timerReconciliationPass;
    std::set<std::string> active;

    // A newer pass that has finished saw a newer plugin set: it decides alone.
    const auto overtaken = [&] {
        return !life->live() || finishedTimerReconciliationPass > pass;
    };

    for (const PluginPackagePtr &package : store.listPlugins()) {
        if (overtaken())
            co_return;
        if (!package->enabled())
            continue;
        const std::string name = package->manifest().name;
        Json declared;
        try {
            declared = co_await seams.readTimerDeclarations(package);
            if (!declared.is_array())
                throw Failure("the timers are a " + jsonTypeName(declared) + ", not a list");
        } catch (const std::exception &error) {
            safeDebugPrint("Timer extraction failed for " + name + ": " + failureText(error));
            continue;
        }
        if (overtaken())
            co_return;

        for (std::size_t index = 0; index < declared.size(); ++index) {
            std::optional<ReconciledDeclaration> read;
            try {
                read = readReconciledDeclaration(declared[index], index);
            } catch (const std::exception &error) {
                safeDebugPrint("Skipping timer declaration of " + name + ": " + failureText(error));
                continue;
            }
            if (!read)
                continue;
            const std::string key = package->id() + ":" + read->id;
            active.insert(key);
            if (pluginTimers_.contains(key))
                continue;
            safeDebugPrint("Starting timer: " + key);
            pluginTimers_[key] = seams.startPeriodicTimer(
                read->intervalSeconds, [this, key, command = read->command](QTimer *) {
                    logUnwaited(runPluginTimerTick(key, command), "The plugin timer " + key);
                });
        }
    }

    // The last declaration read may have failed because the host went away meanwhile.
    if (overtaken())
        co_return;
    // Only the newest pass stops timers: an older one has not seen the keys started since.
    if (pass != timerReconciliationPass)
        co_return;
    for (auto entry = pluginTimers_.begin(); entry != pluginTimers_.end();) {
        if (active.contains(entry->first)) {
            ++entry;
            continue;
        }
        safeDebugPrint("Stopping timer: " + entry->first);
        cancelTimer(entry->second);
        entry = pluginTimers_.erase(entry);
    }
    finishedTimerReconciliationPass = pass;
}

QCoro::Task<> PluginTimers::runPluginTimerTick(std::string key, std::string command)
{
    const PluginHostLife life = lifetime;
    if (life->disposed())
        co_return;
    std::string failure;
    try {
        co_await seams.runCommand(command, Json::object());
        life->ensureLive();
        co_await appDefinition.rebuildAppDefinition();
        co_return;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!life->destroyed())
        safeDebugPrint("Timer error (" + key + "): " + failure);
}

void PluginTimers::cancelAllPluginTimers()
{
    for (auto &[key, timer] : pluginTimers_)
        cancelTimer(timer);
    pluginTimers_.clear();
    stopAllTimers();
    timerDefinitions_.clear();
    displacedTimerDefinitions.clear();
}

} // namespace ostrevan

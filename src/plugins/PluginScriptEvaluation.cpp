/*
 * Sends plugin scripts and modules to the worker or to the synchronous evaluator, as one
 * process-wide mode says, unless the caller passes a worker of its own. The shorter overloads pass
 * on to the evaluator or to the overload that takes a worker. The mode also decides whether a
 * script's inputs and helpers are shared or embedded, so building a script and running it must
 * happen under the same mode.
 */
#include "plugins/PluginScriptEvaluation.h"

#include "common/Failure.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginPackage.h"
#include "plugins/SyncPluginScriptEvaluator.h"

#include <QCoreApplication>

namespace ostrevan {
namespace {

// Read afresh at each call, without a lock.
PluginScriptMode currentMode = PluginScriptMode::Worker;

} // namespace

void setPluginScriptMode(PluginScriptMode mode)
{
    currentMode = mode;
}

PluginScriptMode pluginScriptMode()
{
    return currentMode;
}

PluginCommandWorker &pluginCommandWorker()
{
    // Never destroyed: the worker lives as long as the process. The program's normal end ends
    // its worker too; the worker itself ends when the program is killed.
    static PluginCommandWorker *const worker = [] {
        auto *created = new PluginCommandWorker();
        // The initializer runs once, so the connection is made only if the application object
        // exists at the first call.
        if (QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, created,
                             &PluginCommandWorker::stop);
        return created;
    }();
    return *worker;
}

PluginScriptEvaluator &pluginScriptEvaluator()
{
    if (currentMode == PluginScriptMode::Synchronous) {
        // Created at the first synchronous use, then shared by the later ones.
        static SyncPluginScriptEvaluator evaluator;
        return evaluator;
    }
    return pluginCommandWorker();
}

PluginScriptEvaluator &pluginScriptEvaluator(PluginCommandWorker *own)
{
    if (own)
        return *own;
    return pluginScriptEvaluator();
}

PluginCommandWorker &pluginCommandWorker(PluginCommandWorker *own)
{
    return own ? *own : pluginCommandWorker();
}

PluginRealm pluginRealmOf(const PluginPackage &package)
{
    // The version is the source's hash in hexadecimal, so 255 gives "ff". An edited source thus
    // gets another version under the same id. std::hash promises equal results only within one run
    // of the program, so the version is not fit for storing.
    const std::size_t hash = std::hash<std::string>{}(package.mainJs());
    return {package.id(), QString::number(qulonglong(hash), 16).toStdString()};
}

PluginRealm oneScriptRealm()
{
    // The name keeps the script out of the host's unnamed realm; the empty version makes the realm
    // last for this script only.
    return {"#one-script", {}};
}

QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(std::string code)
{
    return pluginScriptEvaluator().evaluate(std::move(code));
}

QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginRealm realm, std::string code)
{
    return pluginScriptEvaluator().evaluate(std::move(realm), std::move(code));
}

QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginRealm realm, std::string code,
                                                         PluginScriptInputs inputs)
{
    return evaluatePluginCommandCodeOffUi(nullptr, std::move(realm), std::move(code),
                                          std::move(inputs));
}

QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginCommandWorker *own, PluginRealm realm,
                                                         std::string code)
{
    return pluginScriptEvaluator(own).evaluate(std::move(realm), std::move(code));
}

QCoro::Task<std::string> evaluatePluginCommandCodeOffUi(PluginCommandWorker *own, PluginRealm realm,
                                                         std::string code,
                                                         PluginScriptInputs inputs)
{
    // Only the worker's inputs share texts.
    if (inputs.sharedTexts().empty())
        return evaluatePluginCommandCodeOffUi(own, std::move(realm), std::move(code));
    // Shared texts need the three-argument evaluate, which PluginScriptEvaluator does not declare,
    // so this goes to a worker directly, without looking at the mode.
    return pluginCommandWorker(own).evaluate(std::move(realm), std::move(code),
                                             inputs.sharedTexts());
}

PluginScriptInputs pluginScriptInputs()
{
    return PluginScriptInputs(currentMode == PluginScriptMode::Worker
                                  ? PluginScriptInputs::Form::Shared
                                  : PluginScriptInputs::Form::Embedded);
}

QCoro::Task<> ensurePluginCommandModuleOffUi(std::string key, std::string source)
{
    return pluginScriptEvaluator().ensureModule(std::move(key), std::move(source));
}

QCoro::Task<> ensurePluginCommandModuleOffUi(PluginRealm realm, std::string key,
                                              std::string source)
{
    return ensurePluginCommandModuleOffUi(nullptr, std::move(realm), std::move(key),
                                          std::move(source));
}

QCoro::Task<> ensurePluginCommandModuleOffUi(PluginCommandWorker *own, PluginRealm realm,
                                              std::string key, std::string source)
{
    return pluginScriptEvaluator(own).ensureModule(std::move(realm), std::move(key),
                                                   std::move(source));
}

QCoro::Task<PluginContextHelpers> loadPluginContextHelpers()
{
    // Depends on the mode alone, not on whether the host has its own worker.
    co_return pluginScriptMode() == PluginScriptMode::Worker ? PluginContextHelpers::FromModuleCache
                                                             : PluginContextHelpers::Embedded;
}

QCoro::Task<std::string> evaluateWithPluginContextHelpers(
    PluginRealm realm,
    std::function<std::string(PluginContextHelpers, PluginScriptInputs &)> buildScript)
{
    return evaluateWithPluginContextHelpers(nullptr, std::move(realm), std::move(buildScript));
}

QCoro::Task<std::string> evaluateWithPluginContextHelpers(
    PluginCommandWorker *own, PluginRealm realm,
    std::function<std::string(PluginContextHelpers, PluginScriptInputs &)> buildScript)
{
    // At most two rounds: a failure at attempt 1 is always rethrown.
    for (int attempt = 0;; ++attempt) {
        const PluginContextHelpers helpers = co_await loadPluginContextHelpers();
        bool missing = false;
        try {
            // Made anew in each round, because the evaluation takes both the inputs and the script
            // by move. buildScript may therefore be called twice and must not rely on running
            // once.
            PluginScriptInputs inputs = pluginScriptInputs();
            std::string script = buildScript(helpers, inputs);
            co_return co_await evaluatePluginCommandCodeOffUi(own, realm, std::move(script),
                                                               std::move(inputs));
        } catch (const Failure &failure) {
            // The missing helpers are recognised by the failure's text, and only in the first
            // round with helpers from the module cache. Any other failure goes to the caller
            // unchanged.
            missing = attempt == 0 && helpers == PluginContextHelpers::FromModuleCache &&
                      std::string_view(failure.what()).find(pluginContextHelpersMissingText) !=
                          std::string_view::npos;
            if (!missing)
                throw;
        }
        // Done after the catch block, since co_await is not allowed inside a handler. The module
        // is forgotten first because a key is loaded once only; while it still counted as loaded,
        // the call below could leave the realm without it.
        pluginCommandWorker(own).forgetModule(std::string(pluginContextModuleKey), realm);
        co_await ensurePluginCommandModuleOffUi(own, realm, std::string(pluginContextModuleKey),
                                                 pluginContextModuleSource());
    }
}

} // namespace ostrevan

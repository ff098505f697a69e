#pragma once

#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginManager.h"
#include "workspace/AppState.h"

#include <QCoroTask>

#include <memory>
#include <string>

namespace ostrevan {

// A throw-away plugin host with a throw-away workspace, in which a generated plugin is installed
// to see that it loads, registers and declares commands. Nothing done in it can persist, by how
// it is made rather than by care: its workspace has no storage at all (a save on it does
// nothing), its host has no plugin store and no preferences (so no "plugins.json", no
// preference copies, no critical-plugin choices) and is never initialised (so no stored plugins
// load and no critical refresh starts). Its scripts run in a worker process of its own, so a
// plugin that never returns costs the sandbox its time-out and leaves the user's host, its
// worker and its pending scripts alone.
//
// The workspace: one new collection, active, with its first request active and pointed at a
// loopback address that no server answers, a 200 response with a fixed body, and plugin data
// holding that response as the last response.
class AiValidationSandbox
{
public:
    static constexpr const char *placeholderUrl = "http://127.0.0.1:1/validation";
    static constexpr const char *responseBody = "validation response body";

    explicit AiValidationSandbox(PluginWorkerTimeouts workerTimeouts = {});
    // Disposes the host when that has not happened yet.
    ~AiValidationSandbox();
    AiValidationSandbox(const AiValidationSandbox &) = delete;
    AiValidationSandbox &operator=(const AiValidationSandbox &) = delete;

    // Installs the source without persisting it: parsed, its commands registered and the
    // sandbox's definition rebuilt through its transformApp, all in the sandbox's worker.
    QCoro::Task<> install(std::string source);

    // Stops the host's timers and its worker; repeated calls do nothing.
    void dispose();

    AppState &state() { return *workspace; }
    PluginManager &host() { return *pluginHost; }
    const PluginManager &host() const { return *pluginHost; }

    // How many of the sandbox's scripts ran out of time so far.
    std::uint64_t timedOutScripts() const;

private:
    std::unique_ptr<AppState> workspace;
    std::unique_ptr<PluginManager> pluginHost;
};

} // namespace ostrevan

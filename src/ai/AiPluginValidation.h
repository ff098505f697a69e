#pragma once

#include "common/Json.h"
#include "plugins/PluginCommandWorker.h"

#include <QCoroTask>

#include <functional>
#include <string>
#include <string_view>

namespace ostrevan {

class PluginManager;

// How a full validation runs its sandbox.
struct AiValidationSettings
{
    // The time-outs of the sandbox's own worker.
    PluginWorkerTimeouts workerTimeouts;
    // Sees the sandbox's host once validation has disposed of it, just before it goes.
    std::function<void(const PluginManager &)> sandboxDisposed;
};

// The full check of a generated plugin: the text checks, then a test install into a sandbox
// (see AiValidationSandbox). Validation never fails: every problem is an error or a warning of
// the report.
class AiPluginValidation
{
public:
    AiPluginValidation() = delete;

    static constexpr const char *notRegisteredError = "Plugin did not register during validation.";
    static constexpr const char *noCommandsError = "Plugin registered no commands.";
    static constexpr const char *notLoadedPrefix =
        "Plugin could not be loaded in the validation runtime: ";
    static constexpr const char *unknownFailure = "Unknown validation failure.";

    // The contract of `prompt` against the `targetRegistry` member of a UI context (every member
    // that is a map; none when the member is not a map).
    static Json inferAiPluginValidationContract(std::string_view prompt, const Json &uiContext);

    // The report of the text checks and the sandbox install: the text checks' errors first, then
    // the sandbox's, and the text checks' warnings. A plugin whose scripts run out of time in the
    // sandbox (a transformApp that never returns) fails, as it would stall every rebuild of the
    // user's window; one whose transformApp merely throws does not.
    static QCoro::Task<Json> validateGeneratedPluginSource(Json contract, std::string name,
                                                           std::string placementId,
                                                           std::string prompt, std::string source,
                                                           AiValidationSettings settings = {});

    // The report's errors joined by single spaces, or unknownFailure when it has none.
    static std::string pluginValidationSummary(const Json &report);
};

} // namespace ostrevan

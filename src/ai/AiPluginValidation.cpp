/*
 * Runs a generated plugin through text checks and then a trial install, and folds both results
 * into one report. The contract inferred from the prompt drives the text checks; the sandbox adds
 * errors to the same list, even when the text checks have already failed. The verdict is computed
 * last, from the combined errors, and pluginValidationSummary flattens such a report into one line
 * of text.
 */
#include "ai/AiPluginValidation.h"

#include "ai/AiPluginValidationTools.h"
#include "ai/AiValidationSandbox.h"
#include "common/Failure.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

Json AiPluginValidation::inferAiPluginValidationContract(std::string_view prompt,
                                                         const Json &uiContext)
{
    // Stays empty when the context has no usable registry; selectors written out in the prompt
    // still work then, as they need no lookup.
    Json registry = Json::object();
    if (const Json *member = findMember(uiContext, "targetRegistry");
        member && member->is_object()) {
        for (const auto &[key, record] : member->items()) {
            if (record.is_object())
                registry[key] = record;
        }
    }
    return AiPluginValidationTools::inferContract(prompt, registry);
}

QCoro::Task<Json> AiPluginValidation::validateGeneratedPluginSource(
    Json contract, std::string name, std::string placementId, std::string prompt,
    std::string source, AiValidationSettings settings)
{
    const Json textReport =
        AiPluginValidationTools::validateSourceStatic(contract, name, placementId, prompt, source);
    Json errors = textReport.at("errors");
    const Json warnings = textReport.at("warnings");

    // Declared outside the try block so that a sandbox whose install threw is still disposed of
    // below. It stays null when its constructor throws.
    std::unique_ptr<AiValidationSandbox> sandbox;
    try {
        sandbox = std::make_unique<AiValidationSandbox>(settings.workerTimeouts);
        // When the install throws, the two registration checks are skipped and the load error
        // stands alone for the sandbox.
        co_await sandbox->install(source);
        if (sandbox->host().listPlugins().empty())
            errors.push_back(notRegisteredError);
        if (sandbox->host().commands().empty())
            errors.push_back(noCommandsError);
        // The host logs a transform that ran out of time and goes on without it; installed in
        // the user's host, the plugin would cost every rebuild that time.
        if (sandbox->timedOutScripts() > 0)
            errors.push_back(notLoadedPrefix + failureText(Failure(kPluginCommandTimedOutText)));
    } catch (const std::exception &error) {
        errors.push_back(notLoadedPrefix + failureText(error));
    }
    // Disposal comes before the callback, and the host stays valid during it because the pointer
    // still owns the sandbox.
    if (sandbox) {
        sandbox->dispose();
        if (settings.sandboxDisposed)
            settings.sandboxDisposed(sandbox->host());
    }

    Json report = Json::object();
    // Must be read before the errors are moved into the report. Warnings do not count against the
    // plugin.
    report["passed"] = errors.empty();
    report["prompt"] = prompt;
    report["name"] = name;
    report["placementId"] = placementId;
    report["contract"] = std::move(contract);
    report["errors"] = std::move(errors);
    report["warnings"] = warnings;
    co_return report;
}

std::string AiPluginValidation::pluginValidationSummary(const Json &report)
{
    const Json *errors = findMember(report, "errors");
    if (!errors || !errors->is_array() || errors->empty())
        return unknownFailure;
    std::string summary;
    for (const Json &error : *errors) {
        if (!summary.empty())
            summary += ' ';
        if (std::optional<std::string> text = textFormOf(error))
            summary += *text;
        else
            summary += error.is_null() ? std::string("null") : dumpJson(error);
    }
    return summary;
}

} // namespace ostrevan

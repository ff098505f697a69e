#pragma once

#include "common/Json.h"

#include <string>
#include <string_view>

namespace ostrevan {

// The checks a generated plugin meets before it is installed, as far as they are plain text
// tests. From the user's prompt comes the intent contract (what a button of the plugin must do,
// which targets are meant); a source is then checked against that contract and against the
// shape every plugin needs. The contract also goes to the AI service with every build and repair
// request, so the model can aim at it.
//
// The contract: {version 1, prompt, intents, explicitSelectors, currentTargets}. The report:
// {passed, prompt, name, placementId, contract, errors, warnings}; `passed` exactly when there
// are no errors.
class AiPluginValidationTools
{
public:
    AiPluginValidationTools() = delete;

    // The contract of `prompt`. `targetRegistry` maps target ids to target records; entries
    // whose value is not a map are ignored, and so is a registry that is not a map.
    static Json inferContract(std::string_view prompt, const Json &targetRegistry);

    // The report of the text checks of `source`: the structural errors first, then those of
    // each intent of the contract, in the contract's order.
    static Json validateSourceStatic(const Json &contract, std::string_view name,
                                     std::string_view placementId, std::string_view prompt,
                                     std::string_view source);

    static constexpr const char *noIntentWarning =
        "No specific intent contract inferred; only structural plugin validation was applied.";
};

} // namespace ostrevan

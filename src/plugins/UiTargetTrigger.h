#pragma once

#include "common/Json.h"
#include "plugins/PluginHostSeams.h"

#include <QCoroTask>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan {

class AppDefinitionBuilder;

// Presses a control of the published app definition found by a loose description.
class UiTargetTrigger
{
public:
    UiTargetTrigger(PluginHostSeams &seams, const AppDefinitionBuilder &appDefinition);

    // Presses the control of the published app definition that best matches `query` (the text
    // after a "ui.triggerTarget:" prefix): runs its command or action through runCommand and
    // gives that result, or a "Plugin UI Target" showMessage action when nothing matches or the
    // match has nothing to run. Failures of the command run reach the caller unchanged.
    QCoro::Task<Json> _triggerUiTarget(std::string query);
    // Appends the candidates of `node` and everything under its `layout` and `children`, in
    // document order: {id, type, text, value, label, title, description, action, command,
    // searchText}.
    static void _collectUiTargets(const Json &node, std::vector<Json> &targets);
    // How well a candidate matches the query; 0 for a blank query.
    static int _scoreUiTarget(const Json &candidate, std::string_view query);

private:
    // `visited` lives in the frame of _triggerUiTarget, which awaits every step.
    QCoro::Task<Json> _triggerUiTargetStep(std::string query, std::set<std::string> &visited,
                                           int depth);

    PluginHostSeams &seams;
    const AppDefinitionBuilder &appDefinition;
};

} // namespace ostrevan

#pragma once

#include "common/Json.h"
#include "plugins/PluginHostSeams.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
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
    QCoro::Task<Json> triggerUiTarget(std::string query);
    // Appends the candidates of `node` and everything under its `layout` and `children`, in
    // document order: {id, type, text, value, label, title, description, action, command,
    // searchText}.
    static void collectUiTargets(const Json &node, std::vector<Json> &targets);
    // How well a candidate matches the query; 0 for a blank query.
    static int scoreUiTarget(const Json &candidate, std::string_view query);

    // A renderer that presses targets by id as a click would: true when it knew the target and
    // pressed it, false (having done nothing) when it does not know it.
    using RendererPress = std::function<QCoro::Task<bool>(std::string targetId)>;
    // The window's renderer: a target that a trigger action names is handed to it first, while
    // `owner` lives; ids it does not know go on as commands or queries.
    void setRendererPress(QObject *owner, RendererPress press);

private:
    // `visited` lives in the frame of triggerUiTarget, which awaits every step.
    QCoro::Task<Json> triggerUiTargetStep(std::string query, std::set<std::string> &visited,
                                           int depth);

    // Whether the renderer pressed `target`; false without a renderer, or while presses handed
    // to it already nest too deeply (a target whose action triggers itself by query).
    QCoro::Task<bool> pressInRenderer(std::string target);

    PluginHostSeams &seams;
    const AppDefinitionBuilder &appDefinition;
    QPointer<QObject> pressOwner;
    RendererPress rendererPress;
    int pressesInRenderer = 0;
};

} // namespace ostrevan

#include "runtime/RuntimeRendererState.h"

#include "runtime/ChoiceNodeTypes.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "runtime/RuntimeText.h"

// What checkboxes, dropdowns and colour pickers do when the user changes them: a bind write and
// a re-render, which draws the control again from the bind; a dropdown also runs its change.

namespace ostrevan {
void RuntimeRendererState::checkboxChanged(const Json &node, bool ticked)
{
    writeBind(choiceBind(node), ticked ? "true" : "false");
    scheduleLocalRefresh();
}

void RuntimeRendererState::updateColour(const std::string &bind, std::uint32_t colourAtBuild,
                                         ColourChannel channel, double position)
{
    writeBind(bind, toHex(withChannel(colourAtBuild, channel, position)));
    scheduleLocalRefresh();
}

QCoro::Task<> RuntimeRendererState::dropdownChosen(Json node, std::string value)
{
    writeBind(choiceBind(node), value);
    Json action = dropdownChangeAction(node, value);
    if (action.is_null())
        co_return;
    try {
        auto run = actions().runAction(std::move(action));
        co_await run;
    } catch (const std::exception &error) {
        const Json *id = findMember(node, "id");
        debugPrint("PLUGIN/UI DROPDOWN CHANGE ERROR id=" + (id ? valueText(*id) : std::string()) +
                   " value=" + value + " error=" + failureText(error));
    }
}

} // namespace ostrevan

#include "runtime/RuntimeRendererState.h"

#include "runtime/ChoiceNodeTypes.h"

// What checkboxes and colour pickers do when the user changes them: a bind write and a
// re-render, which draws the control again from the bind.

namespace ostrevan {
void RuntimeRendererState::_checkboxChanged(const Json &node, bool ticked)
{
    _writeBind(_choiceBind(node), ticked ? "true" : "false");
    _scheduleLocalRefresh();
}

void RuntimeRendererState::_updateColour(const std::string &bind, std::uint32_t colourAtBuild,
                                         ColourChannel channel, double position)
{
    _writeBind(bind, toHex(withChannel(colourAtBuild, channel, position)));
    _scheduleLocalRefresh();
}

} // namespace ostrevan

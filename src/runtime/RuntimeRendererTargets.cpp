#include "runtime/RuntimeRendererState.h"

#include "plugins/PluginManager.h"
#include "runtime/AiUiContext.h"
#include "runtime/UiTargetRegistry.h"

// What the renderer knows of its targets as a whole: the UI context.

namespace ostrevan {

Json RuntimeRendererState::_currentUiContextForAi() const
{
    return AiUiContext::build(pluginManager.appDefinition(), _uiTargetRegistry().records());
}

} // namespace ostrevan

#include "runtime/RuntimeRendererState.h"

#include "plugins/PluginManager.h"
#include "runtime/AiUiContext.h"
#include "runtime/UiTargetRegistry.h"

// The UI context of the renderer's targets as a whole.

namespace ostrevan {

Json RuntimeRendererState::currentUiContextForAi() const
{
    const UiTargetRegistry &registry = uiTargetRegistry();
    return AiUiContext::build(pluginManager.appDefinition(), registry.records(),
                              registry.wholeRecordsWithTextsApart());
}

} // namespace ostrevan

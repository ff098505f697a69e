#include "pluginlibrary/widgets/PluginLibraryWidgets.h"

#include "pluginlibrary/PluginLibrary.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"

namespace ostrevan {

void attachPluginLibraryWidgets(RuntimeRenderer &renderer, PluginLibrary &library)
{
    registerPluginListWidgets(renderer.host().factories(), library.pluginList);
    installPluginListDialogs(renderer, library.pluginList);
    registerAiPluginBuilderWidgets(renderer.host().factories(), library.aiBuilder);
    installAiPluginBuilderDialogs(renderer, library.aiBuilder);
}

} // namespace ostrevan

#include "app/widgets/WindowRendererComposer.h"

#include "actions/widgets/ActionRuntimeWidgets.h"
#include "app/RendererComposition.h"
#include "automation/widgets/ComponentInspectDialog.h"
#include "automation/widgets/WorkflowRecorderWidgets.h"
#include "common/Failure.h"
#include "pluginlibrary/widgets/PluginLibraryWidgets.h"
#include "requestviews/widgets/RequestViewWidgets.h"
#include "runtime/widgets/RuntimeRenderer.h"
#if OSTREVAN_DEV_TOOLS
#include "automation/robot/widgets/UiRobot.h"
#include "runtime/RuntimeRendererState.h"
#endif

namespace ostrevan {
namespace {

class WindowRendererFeatures final : public RendererFeatures
{
public:
    explicit WindowRendererFeatures(RuntimeRenderer &renderer)
        : composition(renderer.state())
#if OSTREVAN_DEV_TOOLS
          ,
          robot(renderer.appState, renderer.captureBoundary(), &renderer,
                [state = &renderer.state()] { state->markPluginInput(); })
#endif
    {
        attachActionRuntimeWidgets(renderer, composition.actions);
        attachRequestViewWidgets(renderer, composition.requestViews);
        attachPluginLibraryWidgets(renderer, composition.pluginLibrary);
        attachComponentInspector(renderer, composition.inspector);
        attachWorkflowRecorderWidgets(renderer, composition.recorderControls);
    }

    RendererComposition composition;
#if OSTREVAN_DEV_TOOLS
    UiRobot robot;
#endif
};

} // namespace

RendererComposer windowRendererComposer()
{
    return [](RuntimeRenderer &renderer) -> std::unique_ptr<RendererFeatures> {
        return std::make_unique<WindowRendererFeatures>(renderer);
    };
}

RendererComposition &compositionOf(RuntimeRenderer &renderer)
{
    auto *features = dynamic_cast<WindowRendererFeatures *>(renderer.features());
    if (!features)
        throw Failure("The renderer was not made by the window's composer.");
    return features->composition;
}

#if OSTREVAN_DEV_TOOLS
UiRobot &uiRobotOf(RuntimeRenderer &renderer)
{
    auto *features = dynamic_cast<WindowRendererFeatures *>(renderer.features());
    if (!features)
        throw Failure("The renderer was not made by the window's composer.");
    return features->robot;
}
#endif

} // namespace ostrevan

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
#include "automation/robot/UiRobotTargets.h"
#include "automation/robot/widgets/UiRobot.h"
#include "automation/robot/widgets/UiRobotStepRunner.h"
#include "plugins/PluginManager.h"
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
                [state = &renderer.state()] { state->markPluginInput(); }),
          targets(renderer.state(), targetHooks(), realRobotSleeper()),
          runner(renderer.state(), robot, targets, runnerHooks(renderer), realRobotSleeper())
#endif
    {
#if OSTREVAN_DEV_TOOLS
        composition.actions.ports.runUiRobotAction = [this](Json action) {
            return runner.runUiRobotAction(std::move(action));
        };
#endif
        attachActionRuntimeWidgets(renderer, composition.actions);
        attachRequestViewWidgets(renderer, composition.requestViews);
        attachPluginLibraryWidgets(renderer, composition.pluginLibrary);
        attachComponentInspector(renderer, composition.inspector);
        attachWorkflowRecorderWidgets(renderer, composition.recorderControls);
    }

    RendererComposition composition;
#if OSTREVAN_DEV_TOOLS
    UiRobot robot;
    UiRobotTargets targets;
    UiRobotStepRunner runner;

private:
    UiRobotTargets::Hooks targetHooks()
    {
        ActionRuntime &actions = composition.actions;
        UiRobotTargets::Hooks hooks;
        hooks.visiblyClickable = [this](const std::string &id) {
            return robot.geometry.visibleRobotRectForTarget(id).has_value();
        };
        hooks.runAction = [&actions](Json action) {
            return actions.interpreter.handlePluginActionResultAny(std::move(action));
        };
        hooks.syncActiveRequestIntoFastTab = [&actions] {
            if (actions.ports.syncActiveRequestIntoFastTab)
                actions.ports.syncActiveRequestIntoFastTab();
        };
        hooks.viewportSize = [this] { return robot.space.captureBoundarySize(); };
        return hooks;
    }
    UiRobotStepRunner::Hooks runnerHooks(RuntimeRenderer &renderer)
    {
        ActionRuntime &actions = composition.actions;
        UiRobotStepRunner::Hooks hooks;
        hooks.runAction = [&actions](Json action) {
            return actions.interpreter.handlePluginActionResultAny(std::move(action));
        };
        hooks.triggerUiTargetById = [&actions](std::string id) {
            return actions.ports.triggerUiTargetById(std::move(id));
        };
        hooks.triggerCoreUiTarget = [&actions](std::string id) {
            return actions.ports.triggerCoreUiTarget(std::move(id));
        };
        hooks.runCommand = [manager = &renderer.pluginManager](std::string command, Json extra) {
            return manager->runCommand(std::move(command), std::move(extra));
        };
        return hooks;
    }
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

UiRobotStepRunner &uiRobotRunnerOf(RuntimeRenderer &renderer)
{
    auto *features = dynamic_cast<WindowRendererFeatures *>(renderer.features());
    if (!features)
        throw Failure("The renderer was not made by the window's composer.");
    return features->runner;
}
#endif

} // namespace ostrevan

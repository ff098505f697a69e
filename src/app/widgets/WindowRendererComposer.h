#pragma once

#include "runtime/widgets/RendererComposer.h"

namespace ostrevan {

class RendererComposition;
class RuntimeRenderer;
class UiRobot;
class UiRobotStepRunner;

// The composer of every renderer of the window (and of the renderers nested in its dialogs):
// the renderer composition with the widget sides of its features.
RendererComposer windowRendererComposer();

// The composition of a renderer made with that composer. Throws Failure for any other renderer.
RendererComposition &compositionOf(RuntimeRenderer &renderer);

#if OSTREVAN_DEV_TOOLS
// The UI robot of a renderer made with that composer (development builds only). Throws Failure
// for any other renderer.
UiRobot &uiRobotOf(RuntimeRenderer &renderer);
// Its step runner.
UiRobotStepRunner &uiRobotRunnerOf(RuntimeRenderer &renderer);
#endif

} // namespace ostrevan

#include "app/RendererComposition.h"

namespace ostrevan {

RendererComposition::RendererComposition(RuntimeRendererState &renderer)
    : actions(renderer), requestViews(renderer, actions), pluginLibrary(renderer, actions),
      recorder(renderer), recorderControls(renderer, recorder, actions), inspector(renderer)
{
    actions.ports.startWorkflowRecording = [this] { recorder.startWorkflowRecording(); };
    actions.ports.stopWorkflowRecordingAndShowPrompt = [this] {
        return recorder.stopWorkflowRecordingAndShowPrompt();
    };
    pluginLibrary.pluginList.workflowRecorderControls =
        [this](NodeBuildContext &context) -> std::optional<ViewNode> {
        ViewNode controls = recorderControls.workflowRecorderControls(context);
        controls.key = "workflowRecorderControls";
        return controls;
    };
}

} // namespace ostrevan

#include "app/RendererComposition.h"

namespace ostrevan {

RendererComposition::RendererComposition(RuntimeRendererState &renderer)
    : actions(renderer), requestViews(renderer, actions), pluginLibrary(renderer, actions),
      recorder(renderer), inspector(renderer)
{
    actions.ports.startWorkflowRecording = [this] { recorder.startWorkflowRecording(); };
    actions.ports.stopWorkflowRecordingAndShowPrompt = [this] {
        return recorder.stopWorkflowRecordingAndShowPrompt();
    };
}

} // namespace ostrevan

#pragma once

namespace ostrevan {

class RuntimeRenderer;
class ViewWidgetRegistry;
class WorkflowRecorderControls;

// Gives a renderer the widget side of its recorder controls: the panel with its four buttons and
// the dialogs it asks for ("Recorded Workflow" and "Load Replay").
void attachWorkflowRecorderWidgets(RuntimeRenderer &renderer, WorkflowRecorderControls &controls);

void registerWorkflowRecorderWidgets(ViewWidgetRegistry &registry,
                                     WorkflowRecorderControls &controls);
void installWorkflowRecorderDialogs(RuntimeRenderer &renderer, WorkflowRecorderControls &controls);

} // namespace ostrevan

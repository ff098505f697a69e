#pragma once

#include "actions/ActionRuntime.h"
#include "automation/ComponentInspector.h"
#include "automation/WorkflowRecorder.h"
#include "automation/WorkflowRecorderControls.h"
#include "pluginlibrary/PluginLibrary.h"
#include "requestviews/RequestViews.h"

namespace ostrevan {

class RuntimeRendererState;

// The features every renderer of the window has, attached to one renderer engine: its action
// runtime, its request views, its plugin library, its workflow recorder, which the action
// runtime starts and stops, with the recorder's controls (drawn in the plugin list too), and
// its component inspector. Made and destroyed with the renderer; the engine must outlive it.
class RendererComposition
{
public:
    explicit RendererComposition(RuntimeRendererState &renderer);

    ActionRuntime actions;
    RequestViews requestViews;
    PluginLibrary pluginLibrary;
    WorkflowRecorder recorder;
    WorkflowRecorderControls recorderControls;
    ComponentInspector inspector;
};

} // namespace ostrevan

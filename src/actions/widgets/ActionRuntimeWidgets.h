#pragma once

namespace ostrevan {

class ActionRuntime;
class RuntimeRenderer;

// Gives a renderer's action runtime the window around the renderer: transient messages, the
// message dialog, the route stack, the renderer's layout, plugin and JSON modals, plugin forms
// and the plugin data editor.
void attachActionRuntimeWidgets(RuntimeRenderer &renderer, ActionRuntime &actions);

} // namespace ostrevan

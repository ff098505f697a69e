#pragma once

#include "app/RendererComposition.h"
#include "runtime/RuntimeRendererState.h"

#include <functional>

namespace ostrevan {

// A renderer engine with the features of the window's renderers attached (its action runtime,
// request views and workflow recorder), for tests that run without widgets.
class ComposedRenderer : public RuntimeRendererState
{
public:
    ComposedRenderer(AppState &appState, PluginManager &pluginManager,
                     std::function<void()> requestRender)
        : RuntimeRendererState(appState, pluginManager, std::move(requestRender)),
          composition(*this)
    {}
    ComposedRenderer(AppState &appState, PluginManager &pluginManager,
                     std::function<void()> requestRender, NodeTypeRegistry types)
        : RuntimeRendererState(appState, pluginManager, std::move(requestRender),
                               std::move(types)),
          composition(*this)
    {}

    RendererComposition composition;
};

} // namespace ostrevan

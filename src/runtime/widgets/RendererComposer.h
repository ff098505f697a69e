#pragma once

#include <functional>
#include <memory>

namespace ostrevan {

class RuntimeRenderer;

// What a renderer is made of above its engine: the action runtime, the request views and the
// tools, with their widget sides. The composition root makes them for each new renderer (the
// window's and every renderer nested in a plugin dialog); the renderer keeps them for as long as
// it lives and disposes of them before its engine.
class RendererFeatures
{
public:
    virtual ~RendererFeatures() = default;
};

// Attaches the features to a renderer that has just made its engine and widget host. A renderer
// without a composer draws the engine's own node types and has no action runtime.
using RendererComposer = std::function<std::unique_ptr<RendererFeatures>(RuntimeRenderer &)>;

} // namespace ostrevan

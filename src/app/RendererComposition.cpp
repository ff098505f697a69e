#include "app/RendererComposition.h"

namespace ostrevan {

RendererComposition::RendererComposition(RuntimeRendererState &renderer)
    : actions(renderer), requestViews(renderer, actions),
      pluginLibrary(renderer, actions)
{}

} // namespace ostrevan

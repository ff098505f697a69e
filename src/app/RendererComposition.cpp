#include "app/RendererComposition.h"

namespace ostrevan {

RendererComposition::RendererComposition(RuntimeRendererState &renderer)
    : actions(renderer), requestViews(renderer, actions)
{}

} // namespace ostrevan

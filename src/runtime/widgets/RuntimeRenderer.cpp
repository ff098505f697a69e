#include "runtime/widgets/RuntimeRenderer.h"

namespace ostrevan {

RuntimeRenderer::RuntimeRenderer(Json layout, AppState &appState, PluginManager &pluginManager,
                                 QWidget *captureBoundary, QWidget *parent)
    : QWidget(parent), appState(appState), pluginManager(pluginManager), layout(std::move(layout)),
      boundary(captureBoundary)
{
    setObjectName(QStringLiteral("runtimeRenderer"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void RuntimeRenderer::setLayoutNode(Json node)
{
    layout = std::move(node);
    Q_EMIT layoutChanged();
}

} // namespace ostrevan

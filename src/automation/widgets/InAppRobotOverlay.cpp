#include "automation/widgets/InAppRobotOverlay.h"

#include "workspace/AppState.h"

namespace ostrevan {

InAppRobotOverlay::InAppRobotOverlay(AppState &appState, QWidget *parent)
    : QWidget(parent), appState(appState)
{
    setObjectName(QStringLiteral("inAppRobotOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&appState, &AppState::changed, this, qOverload<>(&QWidget::update));
}

} // namespace ostrevan

#include "automation/widgets/QaGridOverlay.h"

#include "workspace/AppState.h"

namespace ostrevan {

QaGridOverlay::QaGridOverlay(AppState &appState, QWidget *parent)
    : QWidget(parent), appState(appState)
{
    setObjectName(QStringLiteral("qaGridOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&appState, &AppState::changed, this, qOverload<>(&QWidget::update));
}

} // namespace ostrevan

#include "shell/widgets/InputDiagnosticsScope.h"

#include <QVBoxLayout>

namespace ostrevan {

InputDiagnosticsScope::InputDiagnosticsScope(AppState &appState, QWidget *child, QWidget *parent)
    : QWidget(parent), appState(appState)
{
    setObjectName(QStringLiteral("inputDiagnosticsScope"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

} // namespace ostrevan

#pragma once

#include <QWidget>

namespace ostrevan {

class AppState;

// The outermost layer of the window's content, where the input diagnostics watch every key and
// pointer event. For now it only holds its child.
class InputDiagnosticsScope : public QWidget
{
    Q_OBJECT

public:
    InputDiagnosticsScope(AppState &appState, QWidget *child, QWidget *parent = nullptr);

    AppState &appState;
};

} // namespace ostrevan

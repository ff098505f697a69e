#pragma once

#include <QWidget>

namespace ostrevan {

class AppState;

// The layer above every route where the UI robot's pointer is drawn. It follows the workspace's
// change notifications and never takes pointer input: every event passes to the controls below.
// It draws nothing until the UI robot draws its pointer here.
class InAppRobotOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit InAppRobotOverlay(AppState &appState, QWidget *parent = nullptr);

    AppState &appState;
};

} // namespace ostrevan

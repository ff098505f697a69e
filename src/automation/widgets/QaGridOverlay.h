#pragma once

#include <QWidget>

namespace ostrevan {

class AppState;

// The QA grid laid over the whole window while the grid is on. It takes no pointer input: the
// app bar and the window content stay usable beneath it. The grid's cells, labels and exported
// rectangle are drawn and written by the QA grid tool; for now the layer is empty.
class QaGridOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit QaGridOverlay(AppState &appState, QWidget *parent = nullptr);

    AppState &appState;
};

} // namespace ostrevan

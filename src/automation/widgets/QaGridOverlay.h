#pragma once

#include "automation/QaGridSettings.h"
#include "automation/widgets/QaGridPainter.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace ostrevan {

class AppState;

// The QA grid laid over the whole window while the grid is on: the numbered cells of the
// grid's settings (QaGridPainter), drawn again only when those settings or the size change.
// It takes no pointer input: the app bar and the window content stay usable beneath it.
//
// After each frame in which it was shown, moved, resized or rebuilt, it writes its rectangle in
// window coordinates into the grid's entry ("overlayRect"), when that changed.
class QaGridOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit QaGridOverlay(AppState &appState, QWidget *parent = nullptr);

    AppState &appState;

    // A shallow copy of the grid's plugin-data entry (an empty map when it is not a map).
    Json data() const;
    // Runs the export now (it normally runs after the frame).
    void exportRect();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void exportRectAfterFrame();

    QaGridRectExport rectExport;
    std::optional<QaGridPainter> painter;
    QImage grid;
    bool exportPosted = false;
};

} // namespace ostrevan

#pragma once

#include "common/Json.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <string>
#include <vector>

namespace ostrevan {

// The UI robot's pointer as the overlay draws it, read from the plugin-data entry "uiRobot".
// Missing or malformed members take the overlay's defaults.
struct RobotPointerView
{
    bool visible = false;
    QPointF point{48, 48};
    bool pressed = false;
    std::string label;
    std::string carry;
    std::vector<QPointF> trail;
};
RobotPointerView robotPointerViewOf(const Json &pluginData);

// Where the overlay's pieces go in a window of `window`: top-left corners, kept inside the
// window; a window smaller than a piece pins it to the left or top edge.
QPointF robotDiscTopLeft(QPointF point, QSizeF window);
QPointF robotCarryBadgeTopLeft(QPointF point, QSizeF window);
QPointF robotCaptionTopLeft(QPointF point, QSizeF window);
inline constexpr double robotDiscSize = 30;
inline constexpr double robotPressedScale = 1.22;
// The trail is drawn this far right of and below each of its points.
inline constexpr double robotTrailOffset = 15;

// The robot's cursor writes go into the plugin data without notifying the workspace (that would
// rebuild the whole window on every frame of a move). This repaint-only signal tells the overlay
// instead.
class RobotPointerRepaint : public QObject
{
    Q_OBJECT

public:
    static RobotPointerRepaint &instance();

Q_SIGNALS:
    void changed();
};

} // namespace ostrevan

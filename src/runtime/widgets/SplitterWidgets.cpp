#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "runtime/PanelSplitter.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/ViewKindProps.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

// The widget side of the splitter: a see-through strip with a thin line in its middle. Each
// horizontal move of a drag hands its movement to the splitter's resize, which republishes the
// app definition; the renders that follow are posted, so the moves of one turn of the event
// loop give one render.

namespace ostrevan {
namespace {

class SplitterHandle : public QWidget
{
public:
    explicit SplitterHandle(RuntimeRendererState &state) : state(state)
    {
        setCursor(Qt::SplitHCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setMinimumHeight(24);
    }

    void apply(const SplitterProps &props)
    {
        previousId = props.previousId;
        nextId = props.nextId;
        limits = props.limits;
        lineColor = qColor(props.lineColor).value_or(QColor(0, 0, 0, 40));
        setFixedWidth(std::max(0, px(props.width)));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(width() / 2, 0, 1, height()), lineColor);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        dragging = true;
        lastX = event->globalPosition().x();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!dragging || !(event->buttons() & Qt::LeftButton))
            return QWidget::mouseMoveEvent(event);
        // Screen positions: the handle itself moves under the pointer as the panels resize.
        const double x = event->globalPosition().x();
        const double movement = x - lastX;
        lastX = x;
        event->accept();
        if (movement == 0 || previousId.empty() || nextId.empty() || state.isDisposed())
            return;
        try {
            resizeNodesById(state.pluginManager, nextId, previousId, movement, limits);
        } catch (const std::exception &error) {
            debugPrint("SPLITTER RESIZE FAILED error=" + failureText(error));
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            dragging = false;
        QWidget::mouseReleaseEvent(event);
    }

private:
    RuntimeRendererState &state;
    std::string previousId;
    std::string nextId;
    SplitterLimits limits;
    QColor lineColor;
    bool dragging = false;
    double lastX = 0;
};

} // namespace

void registerSplitterWidgets(ViewWidgetRegistry &registry)
{
    registry.add("splitter", std::make_shared<TypedWidgets<SplitterProps, SplitterHandle>>());
}

} // namespace ostrevan

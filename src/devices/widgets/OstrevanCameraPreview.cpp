#include "devices/widgets/OstrevanCameraPreview.h"

#include "common/Failure.h"
#include "common/UnwaitedTask.h"
#include "devices/HardwareMediaService.h"
#include "devices/OstrevanCameraPreviewState.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrevan {
namespace {

constexpr double cornerRadius = 8;
constexpr int barMargin = 8;
constexpr int buttonGap = 8;
constexpr int badgeInset = 12;

// Stands for a surface the platform could not make: preparing it fails with the reason.
class MissingVideoSurface : public VideoSurface
{
public:
    explicit MissingVideoSurface(std::string reason) : reason(std::move(reason)) {}
    QCoro::Task<> initialize() override
    {
        throw Failure(reason);
        co_return;
    }
    void setSource(std::shared_ptr<CameraStream>) override {}
    void release() override {}
    void setFrameListener(FrameListener) override {}

private:
    std::string reason;
};

std::unique_ptr<VideoSurface> serviceSurface()
{
    try {
        return HardwareMediaService::instance().newVideoSurface();
    } catch (const std::exception &error) {
        return std::make_unique<MissingVideoSurface>(error.what());
    }
}

// The buttons side by side, 8 apart, going on to a new line when the bar is too narrow.
class WrappingBar : public QWidget
{
public:
    using QWidget::QWidget;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override
    {
        int width = barMargin;
        for (QWidget *child : buttons())
            width += child->sizeHint().width() + buttonGap;
        return {width - buttonGap + barMargin, place(width, false)};
    }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place(width(), true);
    }

private:
    QList<QWidget *> buttons() const
    {
        return findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }

    int place(int width, bool move) const
    {
        int x = barMargin;
        int y = barMargin;
        int lineHeight = 0;
        for (QWidget *child : buttons()) {
            const QSize size = child->sizeHint();
            if (x > barMargin && x + size.width() > width - barMargin) {
                x = barMargin;
                y += lineHeight + buttonGap;
                lineHeight = 0;
            }
            if (move)
                child->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + buttonGap;
            lineHeight = std::max(lineHeight, size.height());
        }
        return y + lineHeight + barMargin;
    }
};

enum class Glyph
{
    VideoCamera,
    StopCircle,
    CameraSwitch
};

void drawVideoCamera(QPainter &painter, const QRectF &box)
{
    const double u = box.width() / 24.0;
    QPainterPath body;
    body.addRoundedRect(QRectF(box.left() + 2 * u, box.top() + 6 * u, 13 * u, 12 * u), 2 * u,
                        2 * u);
    QPolygonF lens;
    lens << QPointF(box.left() + 16 * u, box.top() + 10.5 * u)
         << QPointF(box.left() + 22 * u, box.top() + 7 * u)
         << QPointF(box.left() + 22 * u, box.top() + 17 * u)
         << QPointF(box.left() + 16 * u, box.top() + 13.5 * u);
    lens << lens.front();
    body.addPolygon(lens);
    painter.drawPath(body);
}

QIcon glyphIcon(Glyph glyph, QColor color)
{
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 36, 36);
    const double u = 36.0 / 24.0;
    switch (glyph) {
    case Glyph::VideoCamera:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        drawVideoCamera(painter, box);
        break;
    case Glyph::StopCircle:
        painter.setPen(QPen(color, 2 * u));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box.center(), 9 * u, 9 * u);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRect(QRectF(box.center() - QPointF(3.5 * u, 3.5 * u), QSizeF(7 * u, 7 * u)));
        break;
    case Glyph::CameraSwitch: {
        painter.setPen(QPen(color, 1.8 * u));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(2 * u, 6 * u, 20 * u, 14 * u), 2 * u, 2 * u);
        painter.drawRect(QRectF(8 * u, 3.5 * u, 8 * u, 2.5 * u));
        // Two half arrows turning round the lens.
        const QRectF ring(8 * u, 9 * u, 8 * u, 8 * u);
        painter.drawArc(ring, 30 * 16, 150 * 16);
        painter.drawArc(ring, 210 * 16, 150 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPolygonF head;
        head << QPointF(16.5 * u, 9.5 * u) << QPointF(17.5 * u, 13 * u) << QPointF(14 * u, 12 * u);
        painter.drawPolygon(head);
        break;
    }
    }
    painter.end();
    return QIcon(pixmap);
}

// Up to two lines of `text` within `width`, the second cut with an ellipsis.
QString twoLines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return text;
    }
    first.setLineWidth(width);
    const int firstEnd = first.textStart() + first.textLength();
    layout.endLayout();
    if (firstEnd >= text.size())
        return text;
    const QString rest = text.mid(firstEnd).trimmed();
    return text.left(firstEnd).trimmed() + QLatin1Char('\n') +
           QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

} // namespace

OstrevanCameraPreview::OstrevanCameraPreview(CameraPreviewSettings settings, QWidget *parent)
    : OstrevanCameraPreview(settings, HardwareMediaService::instance().camera(), serviceSurface(),
                            parent)
{}

OstrevanCameraPreview::OstrevanCameraPreview(CameraPreviewSettings settings,
                                             std::shared_ptr<CameraCapture> camera,
                                             std::unique_ptr<VideoSurface> surface,
                                             QWidget *parent)
    : QWidget(parent),
      state(std::make_unique<OstrevanCameraPreviewState>(settings, std::move(camera),
                                                         std::move(surface)))
{
    build();
    state->surface().setFrameListener([this](const QImage &picture) {
        frame = picture;
        video->update();
    });
    state->setChangeListener([this] { refresh(); });
    refresh();
    logUnwaited(state->initRenderer(), "Preparing the camera preview");
}

OstrevanCameraPreview::~OstrevanCameraPreview()
{
    state->surface().setFrameListener(nullptr);
    // The state stops the stream and releases the surface; nothing is drawn any more.
    state->setChangeListener(nullptr);
    state->setShown(false);
}

void OstrevanCameraPreview::build()
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    video = new QWidget(this);
    video->installEventFilter(this);
    video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(video, 1);
    bar = new WrappingBar(this);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    bar->installEventFilter(this);
    const QColor ink = palette().color(QPalette::ButtonText);
    start_ = new QPushButton(glyphIcon(Glyph::VideoCamera, ink), QStringLiteral("Start"), bar);
    stop_ = new QPushButton(glyphIcon(Glyph::StopCircle, ink), QStringLiteral("Stop"), bar);
    flip_ = new QPushButton(glyphIcon(Glyph::CameraSwitch, ink), QStringLiteral("Flip"), bar);
    layout->addWidget(bar, 0);
    connect(start_, &QPushButton::clicked, this,
            [this] { logUnwaited(state->start(), "Starting the camera"); });
    connect(stop_, &QPushButton::clicked, this,
            [this] { logUnwaited(state->stop(true), "Stopping the camera"); });
    connect(flip_, &QPushButton::clicked, this,
            [this] { logUnwaited(state->flip(), "Flipping the camera"); });
}

void OstrevanCameraPreview::updateSettings(const CameraPreviewSettings &settings)
{
    state->updateSettings(settings);
    refresh();
}

void OstrevanCameraPreview::setColors(QColor dividerColor, QColor surfaceColor)
{
    divider = dividerColor;
    surface = surfaceColor;
    update();
}

QString OstrevanCameraPreview::status() const
{
    return QString::fromStdString(state->status());
}

std::string OstrevanCameraPreview::facingMode() const
{
    return state->facingMode();
}

bool OstrevanCameraPreview::audio() const
{
    return state->audio();
}

bool OstrevanCameraPreview::mirrored() const
{
    return state->mirrored();
}

bool OstrevanCameraPreview::showsPicture() const
{
    return state->hasStream();
}

void OstrevanCameraPreview::refresh()
{
    start_->setText(QString::fromStdString(state->startLabel()));
    start_->setEnabled(state->startEnabled());
    stop_->setEnabled(state->stopEnabled());
    flip_->setEnabled(state->flipEnabled());
    if (!state->hasStream())
        frame = QImage();
    bar->updateGeometry();
    update();
    video->update();
}

void OstrevanCameraPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath panel;
    panel.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(panel, Qt::black);
    // The bar's surface colour, inside the panel's rounded bottom corners.
    painter.save();
    painter.setClipPath(panel);
    painter.fillRect(QRectF(bar->geometry()), surface);
    painter.restore();
    painter.setPen(QPen(divider, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(panel);
}

bool OstrevanCameraPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == video && event->type() == QEvent::Paint) {
        paintVideo(video);
        return true;
    }
    if (watched == bar && event->type() == QEvent::Resize)
        bar->setFixedHeight(bar->heightForWidth(bar->width()));
    return QWidget::eventFilter(watched, event);
}

void OstrevanCameraPreview::paintVideo(QWidget *area)
{
    QPainter painter(area);
    const QRectF box(area->rect());
    QPainterPath clip;
    // Only the top corners are the panel's; the bar sits below.
    clip.addRoundedRect(box.adjusted(0, 0, 0, cornerRadius), cornerRadius - 1, cornerRadius - 1);
    painter.setClipPath(clip);
    painter.fillRect(box, Qt::black);

    if (state->hasStream() && !frame.isNull()) {
        // Cover the area: scale to the larger ratio and cut what overflows, low filtering.
        const double scale =
            std::max(box.width() / frame.width(), box.height() / frame.height());
        const QSizeF drawn(frame.width() * scale, frame.height() * scale);
        const QRectF target(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        if (state->mirrored()) {
            painter.translate(box.center().x() * 2, 0);
            painter.scale(-1, 1);
        }
        painter.drawImage(target, frame);
        painter.resetTransform();
    } else if (!state->hasStream()) {
        // A video-camera outline, 44 across, white at 70%.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, int(255 * 0.7)), 2.5, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        const QRectF icon(box.center() - QPointF(22, 22), QSizeF(44, 44));
        drawVideoCamera(painter, icon);
    }

    // The status line over the top of the picture.
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = area->font();
    font.setBold(true);
    const int textWidth = std::max(1, int(box.width()) - 2 * badgeInset - 16);
    const QString text = twoLines(status(), font, textWidth);
    const QFontMetrics metrics(font);
    const QRect textBox = metrics.boundingRect(QRect(0, 0, textWidth, 1000), Qt::AlignLeft, text);
    const QRectF badge(box.left() + badgeInset, box.top() + badgeInset, textBox.width() + 16,
                       textBox.height() + 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.58)));
    painter.drawRoundedRect(badge, cornerRadius, cornerRadius);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(badge.adjusted(8, 5, -8, -5), Qt::AlignLeft | Qt::AlignTop, text);
}

} // namespace ostrevan

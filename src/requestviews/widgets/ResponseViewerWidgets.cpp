#include "uikit/widgets/AppIcons.h"
#include "common/UnwaitedTask.h"
#include "requestviews/ResponseViewer.h"
#include "requestviews/ResponseViewProps.h"
#include "runtime/ViewKindProps.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/BoxWidget.h"
#include "runtime/widgets/ViewProps.h"
#include "requestviews/widgets/RequestViewWidgets.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "requestviews/widgets/PlainTextViewer.h"
#include "requestviews/widgets/ResponseJsonDialog.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

// The widget side of the response viewer: its card, the two tables, the body and headers
// texts, the loading bar and the JSON button.

namespace ostrevan {
namespace {

// A column with rounded corners, at least as tall as its "height" and else as tall as the
// scrolling panel it is in shows: scrolled to, the response takes the height the window has. The
// children in an expanding slot share the height left over; the body's own bound grows with the
// card.
class ResponseCard : public BoxWidget
{
public:
    static constexpr const char *baseMaxHeightProperty = "ostrevanBaseMaxHeight";

    ResponseCard()
    {
        column = new QVBoxLayout(this);
        column->setSpacing(0);
    }

    void apply(const ResponseCardProps &props)
    {
        const int padding = int(std::lround(props.padding));
        column->setContentsMargins(padding, padding, padding, padding);
        baseHeight = std::max(0, int(std::lround(props.height)));
        fitHeight();
        Look look;
        look.fill = qColor(props.background);
        look.radius = std::max(0, int(std::lround(props.radius)));
        setLook(look);
    }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(column);
        for (const HostedChild &child : children) {
            const bool fills = child.slot.fit == ViewSlot::Fit::Expanded;
            child.widget->setSizePolicy(QSizePolicy::Preferred,
                                        fills ? QSizePolicy::Expanding : QSizePolicy::Maximum);
            column->addWidget(child.widget, fills ? std::max(child.slot.flex, 1) : 0);
        }
        refitTexts();
    }

    // How much taller than its "height" the card is now.
    int extraHeight() const { return std::max(0, minimumHeight() - baseHeight); }

    void refitTexts()
    {
        for (QWidget *text : findChildren<QWidget *>()) {
            if (text->property(baseMaxHeightProperty).isValid())
                fitText(text);
        }
    }

    // A text's height bound inside the card: its own bound plus the card's extra height.
    static void fitText(QWidget *text)
    {
        const QVariant base = text->property(baseMaxHeightProperty);
        if (!base.isValid())
            return;
        int extra = 0;
        for (QWidget *up = text->parentWidget(); up; up = up->parentWidget()) {
            if (auto *card = dynamic_cast<ResponseCard *>(up)) {
                extra = card->extraHeight();
                break;
            }
        }
        text->setMaximumHeight(base.toInt() + extra);
    }

    QVBoxLayout *column;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
            watchViewport();
        return BoxWidget::event(event);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == viewport && event->type() == QEvent::Resize)
            fitHeight();
        return BoxWidget::eventFilter(watched, event);
    }

private:
    // The viewport of the nearest scrolling panel the card is in.
    void watchViewport()
    {
        QWidget *found = nullptr;
        for (QWidget *up = parentWidget(); up && !found; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QAbstractScrollArea *>(up->parentWidget());
                area && area->viewport() == up)
                found = up;
        }
        if (found == viewport)
            return;
        if (viewport)
            viewport->removeEventFilter(this);
        viewport = found;
        if (viewport)
            viewport->installEventFilter(this);
        fitHeight();
    }

    void fitHeight()
    {
        // The panel's padding above and below the card stays in view with it.
        constexpr int panelPadding = 24;
        int wanted = baseHeight;
        if (viewport)
            wanted = std::max(wanted, viewport->height() - panelPadding);
        if (minimumHeight() == wanted && maximumHeight() == wanted)
            return;
        setFixedHeight(wanted);
        refitTexts();
    }

    int baseHeight = 360;
    QPointer<QWidget> viewport;
};

// Two labels in bold over two values, in a one-pixel rounded border; the right column takes
// four shares of the width to the left one's one.
class ResponseTable : public BoxWidget
{
public:
    ResponseTable()
    {
        grid = new QGridLayout(this);
        grid->setContentsMargins(1, 1, 1, 1);
        grid->setSpacing(0);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 4);
        grid->setRowStretch(1, 1);
        for (QLabel *&label : labels) {
            label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setContentsMargins(6, 4, 6, 4);
        }
        grid->addWidget(labels[0], 0, 0);
        grid->addWidget(labels[1], 0, 1);
    }

    void apply(const ResponseTableProps &props)
    {
        QFont bold = font();
        bold.setPixelSize(std::max(1, int(std::lround(props.fontSize))));
        bold.setBold(true);
        labels[0]->setText(QString::fromStdString(props.leftLabel));
        labels[1]->setText(QString::fromStdString(props.rightLabel));
        for (QLabel *label : labels)
            label->setFont(bold);
        Look look;
        look.border = qColor(props.border);
        look.radius = std::max(0, int(std::lround(props.radius)));
        setLook(look);
    }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        for (QWidget *value : values) {
            if (value)
                grid->removeWidget(value);
        }
        values[0] = children.size() > 0 ? children[0].widget : nullptr;
        values[1] = children.size() > 1 ? children[1].widget : nullptr;
        if (values[0]) {
            values[0]->setContentsMargins(6, 4, 6, 6);
            grid->addWidget(values[0], 1, 0, Qt::AlignTop | Qt::AlignHCenter);
        }
        if (values[1])
            grid->addWidget(values[1], 1, 1);
    }

private:
    QGridLayout *grid;
    QLabel *labels[2] = {};
    QPointer<QWidget> values[2];
};

QFont monospace(const ResponseTextProps &props)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, int(std::lround(props.fontSize))));
    return font;
}

void setTextColour(QWidget *widget, const ResponseTextProps &props)
{
    if (const auto colour = qColor(props.color)) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Text, *colour);
        widget->setPalette(palette);
    }
}

// The body: only the lines in view are laid out, so a body of megabytes shows at once.
class BodyText : public PlainTextViewer
{
public:
    BodyText(RuntimeRendererState &, ResponseViewer &viewer) : viewer(viewer)
    {
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
    }

    void apply(const ResponseTextProps &props)
    {
        setFont(monospace(props));
        setTextColour(this, props);
        setProperty(ResponseCard::baseMaxHeightProperty,
                    std::max(0, int(std::lround(props.maxHeight))));
        ResponseCard::fitText(this);
        // The response's own body is read where the viewer keeps it, not from a copy.
        if (props.shownBody)
            setPlainTextUtf8(viewer.shownBody());
        else
            setPlainText(QString::fromStdString(props.text));
    }

private:
    ResponseViewer &viewer;
};

// The headers' text: wrapped, scrolling vertically.
class WrappedText : public QPlainTextEdit
{
public:
    WrappedText()
    {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        viewport()->setAutoFillBackground(false);
    }

    void apply(const ResponseTextProps &props)
    {
        setFont(monospace(props));
        setTextColour(this, props);
        const int maxHeight = std::max(0, int(std::lround(props.maxHeight)));
        setMaximumHeight(maxHeight);
        setFixedHeight(maxHeight);
        const QString shown = QString::fromStdString(props.text);
        if (toPlainText() != shown)
            setPlainText(shown);
    }
};

// A bar that runs without an end while the request is sent.
class LoadingBar : public QProgressBar
{
public:
    LoadingBar()
    {
        setRange(0, 0);
        setTextVisible(false);
        setFixedHeight(4);
    }

    void apply(const NoProps &) {}
};

// The "JSON" text button beside the title: opens the Response JSON dialog for the response the
// card was built with.
class JsonButton : public QToolButton
{
public:
    JsonButton(RuntimeRendererState &state, ResponseViewer &viewer) : state(state), viewer(viewer)
    {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(18, 18));
        connect(this, &QToolButton::clicked, this, [this] {
            if (this->state.isDisposed())
                return;
            logUnwaited(
                showResponseJsonDialog(this, this->viewer.responseJsonText()),
                "Response JSON dialog");
        });
    }

    void apply(const ResponseJsonButtonProps &props)
    {
        setText(QString::fromStdString(props.text));
        const QColor colour = qColor(props.color).value_or(QColor(Qt::black));
        if (colour != shownColour) {
            shownColour = colour;
            setIcon(appIcon("data_object", colour, 18));
            showCaptionInColour(this, colour);
        }
    }

private:
    RuntimeRendererState &state;
    ResponseViewer &viewer;
    QColor shownColour;
};

} // namespace

void registerResponseViewerWidgets(ViewWidgetRegistry &registry, ResponseViewer &viewer)
{
    registry.add("responseCard", std::make_shared<TypedWidgets<ResponseCardProps, ResponseCard>>());
    registry.add("responseTable",
                 std::make_shared<TypedWidgets<ResponseTableProps, ResponseTable>>());
    registry.add("responseBodyText",
                 std::make_shared<FeatureWidgets<BodyText, ResponseViewer, ResponseTextProps>>(
                     viewer));
    registry.add("responseWrappedText",
                 std::make_shared<TypedWidgets<ResponseTextProps, WrappedText>>());
    registry.add("responseLoading", std::make_shared<TypedWidgets<NoProps, LoadingBar>>());
    registry.add(
        "responseJsonButton",
        std::make_shared<FeatureWidgets<JsonButton, ResponseViewer, ResponseJsonButtonProps>>(
            viewer));
}

} // namespace ostrevan

#include "uikit/widgets/AppIcons.h"
#include "common/UnwaitedTask.h"
#include "requestviews/ResponseViewer.h"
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

    void showProps(const Json &props)
    {
        const int padding = px(props, "padding", 12);
        column->setContentsMargins(padding, padding, padding, padding);
        baseHeight = std::max(0, px(props, "height", 360));
        fitHeight();
        Look look;
        look.fill = colorProp(props, "background");
        look.radius = std::max(0, px(props, "radius", 10));
        setLook(look);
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

class ResponseCardWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *card = new ResponseCard;
        card->showProps(view.props.json());
        return card;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<ResponseCard *>(widget)->showProps(view.props.json());
    }
    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        QVBoxLayout *column = static_cast<ResponseCard *>(widget)->column;
        clearLayout(column);
        for (const HostedChild &child : children) {
            const bool fills = child.slot.fit == ViewSlot::Fit::Expanded;
            child.widget->setSizePolicy(QSizePolicy::Preferred,
                                        fills ? QSizePolicy::Expanding : QSizePolicy::Maximum);
            column->addWidget(child.widget, fills ? std::max(child.slot.flex, 1) : 0);
        }
        static_cast<ResponseCard *>(widget)->refitTexts();
    }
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

    void showProps(const Json &props)
    {
        QFont bold = font();
        bold.setPixelSize(std::max(1, px(props, "fontSize", 13)));
        bold.setBold(true);
        labels[0]->setText(QString::fromStdString(lenientText(props, "leftLabel")));
        labels[1]->setText(QString::fromStdString(lenientText(props, "rightLabel")));
        for (QLabel *label : labels)
            label->setFont(bold);
        Look look;
        look.border = colorProp(props, "border");
        look.radius = std::max(0, px(props, "radius", 8));
        setLook(look);
    }

    void place(const std::vector<HostedChild> &children)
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

class ResponseTableWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *table = new ResponseTable;
        table->showProps(view.props.json());
        return table;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<ResponseTable *>(widget)->showProps(view.props.json());
    }
    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        static_cast<ResponseTable *>(widget)->place(children);
    }
};

QFont monospace(const Json &props)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, px(props, "fontSize", 13)));
    return font;
}

// A text prop as a QString, converted straight from the props (a body may be megabytes).
QString textProp(const Json &props, const char *key)
{
    const Json *value = findMember(props, key);
    if (!value || !value->is_string())
        return QString::fromStdString(lenientText(props, key));
    const std::string &text = value->get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void setTextColour(QWidget *widget, const Json &props)
{
    if (const auto colour = colorProp(props, "color")) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Text, *colour);
        widget->setPalette(palette);
    }
}

// The body: only the lines in view are laid out, so a body of megabytes shows at once.
class BodyTextWidgets : public ViewWidgetFactory
{
public:
    explicit BodyTextWidgets(ResponseViewer &viewer) : viewer(viewer) {}

    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *text = new PlainTextViewer;
        text->setAutoFillBackground(false);
        text->viewport()->setAutoFillBackground(false);
        update(text, view, context);
        return text;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *text = static_cast<PlainTextViewer *>(widget);
        text->setFont(monospace(view.props.json()));
        setTextColour(text, view.props.json());
        text->setProperty(ResponseCard::baseMaxHeightProperty,
                          std::max(0, px(view.props.json(), "maxHeight", 190)));
        ResponseCard::fitText(text);
        // The response's own body is read where the viewer keeps it, not from a copy.
        if (findMember(view.props.json(), "shownBody"))
            text->setPlainTextUtf8(viewer.shownBody());
        else
            text->setPlainText(textProp(view.props.json(), "text"));
    }

private:
    ResponseViewer &viewer;
};

// The headers' text: wrapped, scrolling vertically.
class WrappedTextWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *text = new QPlainTextEdit;
        text->setReadOnly(true);
        text->setFrameShape(QFrame::NoFrame);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->viewport()->setAutoFillBackground(false);
        update(text, view, context);
        return text;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *text = static_cast<QPlainTextEdit *>(widget);
        text->setFont(monospace(view.props.json()));
        setTextColour(text, view.props.json());
        const int maxHeight = std::max(0, px(view.props.json(), "maxHeight", 70));
        text->setMaximumHeight(maxHeight);
        text->setFixedHeight(maxHeight);
        const QString shown = QString::fromStdString(lenientText(view.props.json(), "text"));
        if (text->toPlainText() != shown)
            text->setPlainText(shown);
    }
};

class LoadingWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &, ViewWidgetContext &) const override
    {
        auto *bar = new QProgressBar;
        // No range: the bar runs without an end.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        return bar;
    }
    void update(QWidget *, const ViewNode &, ViewWidgetContext &) const override {}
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

    void showProps(const Json &props)
    {
        setText(QString::fromStdString(lenientText(props, "text", "JSON")));
        const QColor colour = colorProp(props, "color").value_or(QColor(Qt::black));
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

class JsonButtonWidgets : public ViewWidgetFactory
{
public:
    explicit JsonButtonWidgets(ResponseViewer &viewer) : viewer(viewer) {}

    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new JsonButton(context.state, viewer);
        button->showProps(view.props.json());
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<JsonButton *>(widget)->showProps(view.props.json());
    }

private:
    ResponseViewer &viewer;
};

} // namespace

void registerResponseViewerWidgets(ViewWidgetRegistry &registry, ResponseViewer &viewer)
{
    registry.add("responseCard", std::make_shared<ResponseCardWidgets>());
    registry.add("responseTable", std::make_shared<ResponseTableWidgets>());
    registry.add("responseBodyText", std::make_shared<BodyTextWidgets>(viewer));
    registry.add("responseWrappedText", std::make_shared<WrappedTextWidgets>());
    registry.add("responseLoading", std::make_shared<LoadingWidgets>());
    registry.add("responseJsonButton", std::make_shared<JsonButtonWidgets>(viewer));
}

} // namespace ostrevan

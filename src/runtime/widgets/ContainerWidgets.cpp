/*
 * Builds the Qt widgets for collapsible containers, groups, tab sets and a plugin search field,
 * and fills them from typed props. Constructors set up layouts and signal handlers; apply then
 * copies one set of props into the existing widgets, and the container types take their mounted
 * children through placeChildren. Header presses and tab changes go to the renderer's element
 * states under the key that the last apply stored, so apply has to run before input means
 * anything. The search field instead shares a text model with the renderer and reports its query
 * separately.
 */
#include "runtime/RightPanelColumn.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "runtime/ViewKindProps.h"
#include "runtime/widgets/BoxWidget.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/AppIcons.h"

#include <QAction>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTabBar>

#include <cmath>

// The widget side of sections, accordions, plugin cards, plain groups, tab sets and the right
// panel's plugin search. Their state lives in the renderer's element states; a press writes
// there and the next render shows it.

namespace ostrevan {
namespace {

// Clears the column first, as children from the previous call would otherwise stay ahead of the
// new ones. The widgets then follow the order of the list.
void placeInColumn(QBoxLayout *column, const std::vector<HostedChild> &children)
{
    clearLayout(column);
    for (const HostedChild &child : children)
        column->addWidget(child.widget);
}

// Keeps the base font's family and replaces size and weight. Qt rejects pixel sizes of zero or
// less, hence the floor of 1. Weights collapse to two steps: 700 gives bold, 600 gives normal.
QFont styledFont(const QFont &base, const TextStyle &style)
{
    QFont font = base;
    font.setPixelSize(std::max(1, px(style.fontSize)));
    font.setWeight(style.weight >= 700 ? QFont::Bold : QFont::Normal);
    return font;
}

// A chevron pointing right (closed) or down (open).
class Chevron : public QWidget
{
public:
    // The size is set before the early return, because a new size with the same direction and
    // colour still has to take effect. Qt repaints after a resize by itself; the other two need
    // update.
    void setLook(int size, bool open, const QColor &color)
    {
        setFixedSize(size, size);
        if (open == this->open && color == this->color)
            return;
        this->open = open;
        this->color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A tenth of the width, but at least 1.5 px: a 20 px chevron gets a 2 px stroke, a 10 px
        // one gets 1.5 px instead of 1.
        QPen pen(color, std::max(1.5, width() / 10.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const double w = width();
        const double h = height();
        QPainterPath path;
        // The points are fractions of the widget, so the shape scales. At 20 by 20 the open one
        // runs (6, 8), (10, 12), (14, 8) and the closed one (8, 6), (12, 10), (8, 14).
        if (open) {
            path.moveTo(w * 0.3, h * 0.4);
            path.lineTo(w * 0.5, h * 0.6);
            path.lineTo(w * 0.7, h * 0.4);
        } else {
            path.moveTo(w * 0.4, h * 0.3);
            path.lineTo(w * 0.6, h * 0.5);
            path.lineTo(w * 0.4, h * 0.7);
        }
        painter.drawPath(path);
    }

private:
    bool open = false;
    QColor color = Qt::black;
};

// One line of text, cut with an ellipsis when its room is narrower.
class ElidedLabel : public QLabel
{
public:
    // The Ignored policy makes a layout disregard the text's width, so a long title takes the room
    // it gets and does not push its row wider.
    ElidedLabel() { setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); }

    void setFullText(const QString &text)
    {
        if (text == full)
            return;
        full = text;
        setToolTip(QString());
        refit();
    }

    // Zero width lets the row shrink below the shown text, which QLabel's own hint would prevent.
    // The height still follows the font.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    // A new font changes how much text fits. Collapsible relies on this: it sets the title's text
    // first and its font afterwards, and the font change cuts the text again with the new metrics.
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            refit();
    }

private:
    // Cuts from the full text each time, so a widened label gets its words back. An unchanged
    // result skips setText, which would ask for another layout in the middle of a resize. The
    // tooltip carries the full text while something is cut.
    void refit()
    {
        const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, std::max(width(), 1));
        if (shown != text())
            setText(shown);
        setToolTip(shown == full ? QString() : full);
    }

    QString full;
};

// The header row of a collapsible container: a press anywhere toggles it.
class Header : public QWidget
{
public:
    std::function<void()> pressed;

protected:
    // Qt sends the release to the widget that got the press, even if the pointer has left it. The
    // position check therefore lets the user cancel by dragging off the header before letting go.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            pressed)
            pressed();
    }
};

// A section's or accordion's expander, and the right panel's plugin card: a header over the
// mounted children.
class Collapsible : public BoxWidget
{
public:
    // Builds header, line and body once, top to bottom, for both kinds. The flag picks the
    // header's order, title first for a card and chevron first otherwise, and sets the paddings
    // that the card's apply does not touch.
    Collapsible(RuntimeRendererState &rendererState, bool pluginCard)
        : state(&rendererState), pluginCard(pluginCard)
    {
        outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        header = new Header;
        header->setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(header);
        row->setSpacing(4);
        chevron = new Chevron;
        title = new ElidedLabel;
        title->setTextFormat(Qt::PlainText);
        if (pluginCard) {
            row->setContentsMargins(12, 10, 12, 10);
            row->addWidget(title, 1);
            row->addWidget(chevron);
        } else {
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(chevron);
            row->addWidget(title, 1);
        }
        outer->addWidget(header);
        line = new QWidget;
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        // Starts hidden. The plugin card's apply shows it while the card is open; the expander's
        // apply leaves it alone.
        line->hide();
        outer->addWidget(line);
        body = new QWidget;
        column = new QVBoxLayout(body);
        column->setSpacing(0);
        outer->addWidget(body);
        if (pluginCard) {
            // Room under the card, outside its border.
            outer->setContentsMargins(0, 0, 0, 0);
            column->setContentsMargins(12, 8, 12, 10);
        }
        // Reads element at the time of the press, so the key is the one from the latest apply.
        // Capturing this is enough, because the header is a child of this widget and goes with it.
        header->pressed = [this] {
            if (state && !state->isDisposed())
                state->elementStates().toggleExpander(element);
        };
    }

    // The order matters: showHeader sets the text, the font change then cuts it anew, and
    // fitHeader comes last because it adds up the chevron size and header margins set in between.
    void apply(const ExpanderProps &props)
    {
        showHeader(props.element, props.title);
        const bool open = props.expanded;
        title->setFont(styledFont(title->font(), props.titleStyle));
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, qColor(props.titleStyle.color));
        title->setPalette(palette);
        chevron->setLook(std::max(1, px(props.chevron)), open, palette.color(QPalette::WindowText));
        const int paddingY = px(props.paddingY);
        header->layout()->setContentsMargins(0, paddingY, 0, paddingY);
        const int paddingX = px(props.paddingX);
        outer->setContentsMargins(paddingX, 0, paddingX, 0);
        column->setContentsMargins(0, px(props.childrenTop), 0, px(props.childrenBottom));
        Look look;
        look.fill = qColor(props.card);
        // Without a card colour there is no fill, and the radius drops to 0 with it.
        look.radius = look.fill ? px(props.radius) : 0;
        setLook(look);
        fitHeader();
    }

    void apply(const PluginCardProps &props)
    {
        showHeader(props.element, props.title);
        const bool open = props.expanded;
        QFont font = title->font();
        font.setPixelSize(15);
        font.setBold(true);
        title->setFont(font);
        const QColor closed = qColor(props.iconColor).value_or(Qt::black);
        // An open card without an openColor keeps the closed colour, which itself falls back to
        // black.
        chevron->setLook(20, open, open ? qColor(props.openColor).value_or(closed) : closed);
        QPalette palette = line->palette();
        const QColor border = qColor(props.border).value_or(Qt::lightGray);
        palette.setColor(QPalette::Window, border);
        line->setPalette(palette);
        line->setVisible(open);
        Look look;
        look.fill = qColor(props.background);
        look.radius = 8;
        look.border = border;
        setLook(look);
        // Set on the widget and not on a layout: layouts work inside the contents margins, so 10
        // px stay free below the body.
        setContentsMargins(0, 0, 0, 10);
        fitHeader();
    }

    QWidget *childParent() const { return body; }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        placeInColumn(column, children);
        // An empty body would still take the height of its column's margins, 8 + 10 px on a plugin
        // card, so it is hidden.
        body->setVisible(!children.empty());
    }

private:
    void showHeader(const std::string &elementKey, const std::string &text)
    {
        element = elementKey;
        header->setObjectName(QString::fromStdString(element + ".header"));
        title->setFullText(QString::fromStdString(text));
    }

    // Keeps the header high enough for the chevron when the title is lower. A plugin card gets 20
    // + 10 + 10 = 40 px; an expander with a 24 px chevron and paddingY 6 gets 36 px.
    void fitHeader()
    {
        header->setMinimumHeight(chevron->height() + header->layout()->contentsMargins().top() +
                                 header->layout()->contentsMargins().bottom());
    }

    RuntimeRendererState *state;
    bool pluginCard;
    QVBoxLayout *outer;
    Header *header;
    Chevron *chevron;
    ElidedLabel *title;
    QWidget *line;
    QVBoxLayout *column;
    QWidget *body;
    std::string element;
};

// Fixes the constructor flag, so the type can be made from the renderer state alone. Both apply
// overloads are inherited; the props type named at registration has to match the layout chosen
// here.
class Expander : public Collapsible
{
public:
    explicit Expander(RuntimeRendererState &state) : Collapsible(state, false) {}
};

class PluginCard : public Collapsible
{
public:
    explicit PluginCard(RuntimeRendererState &state) : Collapsible(state, true) {}
};

// A plain titled group: a column with its own padding, on a card or flat.
class Group : public BoxWidget
{
public:
    Group()
    {
        column = new QVBoxLayout(this);
        column->setSpacing(0);
    }

    void apply(const GroupProps &props)
    {
        const int x = px(props.paddingX);
        const int y = px(props.paddingY);
        column->setContentsMargins(x, y, x, y);
        BoxWidget::Look look;
        look.fill = qColor(props.background);
        look.radius = look.fill ? px(props.radius) : 0;
        setLook(look);
    }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        placeInColumn(column, children);
    }

private:
    QVBoxLayout *column;
};

// A row of tab labels over a page of fixed height; only the shown page has widgets.
class TabsWidget : public BoxWidget
{
public:
    explicit TabsWidget(RuntimeRendererState &rendererState) : state(&rendererState)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(0);
        bar = new QTabBar;
        bar->setObjectName(QStringLiteral("runtimeTabBar"));
        bar->setExpanding(false);
        bar->setUsesScrollButtons(true);
        bar->setElideMode(Qt::ElideRight);
        bar->setDrawBase(true);
        bar->setStyleSheet(QStringLiteral("QTabBar::tab { width: 128px; }"));
        column->addWidget(bar);
        scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        page = new QWidget;
        page->setAutoFillBackground(false);
        pageColumn = new QVBoxLayout(page);
        pageColumn->setContentsMargins(0, 0, 0, 0);
        scroll->setWidget(page);
        // Has to follow setWidget, which turns the page's background fill on. Left on, it would
        // cover the fill set through setLook.
        page->setAutoFillBackground(false);
        column->addWidget(scroll);
        // Qt reports index -1 when the last tab is removed, and the check drops it. The element
        // key is read when the signal arrives, so it is the latest one.
        QObject::connect(bar, &QTabBar::currentChanged, bar, [this](int index) {
            if (state && !state->isDisposed() && index >= 0)
                state->elementStates().selectTab(element, index);
        });
    }

    // The blocker lasts for the whole method. Adding, removing and selecting tabs emit
    // currentChanged, and without it a render would write its own selection back to the element
    // states.
    void apply(const TabsProps &props)
    {
        element = props.element;
        const QSignalBlocker blocker(bar);
        const int count = int(props.labels.size());
        // Surplus tabs go from the end, so the others keep their indexes: from five tabs to three,
        // 4 and then 3 are removed, and 0 to 2 get their new labels below.
        while (bar->count() > count)
            bar->removeTab(bar->count() - 1);
        for (int i = 0; i < count; ++i) {
            const QString label = QString::fromStdString(props.labels[std::size_t(i)]);
            if (i < bar->count())
                bar->setTabText(i, label);
            else
                bar->addTab(label);
        }
        // Comes after the labels, since QTabBar ignores an index that has no tab yet.
        bar->setCurrentIndex(props.selected);
        scroll->setFixedHeight(std::max(0, px(props.height)));
        Look look;
        look.fill = qColor(props.background);
        look.radius = px(props.radius);
        setLook(look);
    }

    QWidget *childParent() const { return page; }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        placeInColumn(pageColumn, children);
        // The stretch goes in last and takes the spare height, so a short page sits at the top
        // instead of spreading over the area.
        pageColumn->addStretch(1);
    }

    QTabBar *bar;
    QScrollArea *scroll;
    QWidget *page;
    QVBoxLayout *pageColumn;

private:
    RuntimeRendererState *state = nullptr;
    std::string element;
};

// The right panel's plugin search: its text lives in the renderer's text model of the same id,
// so a re-render (every keystroke makes one) keeps text, cursor and focus.
class SearchField : public QWidget
{
public:
    SearchField(RuntimeRendererState &state) : state(&state)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 8);
        edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(rightPluginSearchInputId));
        edit->setPlaceholderText(QStringLiteral("Search plugins"));
        search = edit->addAction(QIcon(), QLineEdit::LeadingPosition);
        // Owned by edit as its parent, so it survives being taken out of the field and can be put
        // back by a later apply.
        clear = new QAction(QStringLiteral("Clear right plugin search"), edit);
        clear->setObjectName(QStringLiteral("rightPluginSearchClear"));
        clear->setToolTip(QStringLiteral("Clear right plugin search"));
        layout->addWidget(edit);

        TextModel &model = state.textModels().modelFor(rightPluginSearchInputId);
        edit->setText(model.text());
        // textEdited fires for typing but not for setText, so text copied in from the model does
        // not come back here. Passing edit along lets the changed handler recognise the field's
        // own edits.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString &text) {
            if (!this->state || this->state->isDisposed())
                return;
            TextModel &model = this->state->textModels().modelFor(rightPluginSearchInputId);
            model.userEdited(text, edit->cursorPosition(), edit->selectionStart(),
                             edit->selectionEnd(), edit);
            this->state->setRightPluginSearchQuery(text.toStdString());
        });
        QObject::connect(&model, &TextModel::changed, edit,
                         [this, &model](TextModel::Source, const QObject *view) {
                             // Skips the field's own edits and equal text, because setText would
                             // move the cursor to the end while the user types.
                             if (view == edit || edit->text() == model.text())
                                 return;
                             const QSignalBlocker blocker(edit);
                             edit->setText(model.text());
                         });
        // Empties the model, not the line edit; the changed handler brings the text across. The
        // query needs its own call, as that handler does not set it.
        QObject::connect(clear, &QAction::triggered, edit, [this] {
            if (!this->state || this->state->isDisposed())
                return;
            this->state->textModels().modelFor(rightPluginSearchInputId).setText(QString());
            this->state->setRightPluginSearchQuery(std::string());
        });
    }

    void apply(const SearchFieldProps &props)
    {
        const bool clearable = props.clearable;
        if (clearable != shownClear) {
            shownClear = clearable;
            if (clearable)
                edit->addAction(clear, QLineEdit::TrailingPosition);
            else
                edit->removeAction(clear);
        }
        // The icons in the text colour, softened.
        QColor iconColor = qColor(props.textColor).value_or(Qt::black);
        iconColor.setAlphaF(0.6f);
        // shownIconColor starts as an invalid colour, so the first apply sets both icons whatever
        // the colour. Later calls make new icons only after a change.
        if (iconColor != shownIconColor) {
            shownIconColor = iconColor;
            search->setIcon(appIcon("search", iconColor, 20));
            clear->setIcon(appIcon("close", iconColor, 20));
        }
        const auto name = [](const std::optional<QColor> &color) {
            return color ? color->name(QColor::HexArgb) : QStringLiteral("#888888");
        };
        const QString sheet =
            QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; "
                           "padding: 4px 6px; color: %3; background: transparent; }"
                           "QLineEdit:focus { border: 1px solid %2; }")
                .arg(name(qColor(props.border)), name(qColor(props.focusBorder)),
                     name(qColor(props.textColor)));
        // Setting a style sheet makes Qt restyle the widget even if the text is the same, so an
        // unchanged sheet is left in place.
        if (edit->styleSheet() != sheet)
            edit->setStyleSheet(sheet);
    }

private:
    RuntimeRendererState *state;
    QLineEdit *edit;
    QAction *search;
    QAction *clear;
    bool shownClear = false;
    QColor shownIconColor;
};

} // namespace

void registerContainerWidgets(ViewWidgetRegistry &registry)
{
    registry.add("expander", std::make_shared<TypedWidgets<ExpanderProps, Expander>>());
    registry.add("pluginCard", std::make_shared<TypedWidgets<PluginCardProps, PluginCard>>());
    registry.add("group", std::make_shared<TypedWidgets<GroupProps, Group>>());
    registry.add("tabs", std::make_shared<TypedWidgets<TabsProps, TabsWidget>>());
    registry.add("rightPluginSearch",
                 std::make_shared<TypedWidgets<SearchFieldProps, SearchField>>());
}

} // namespace ostrevan

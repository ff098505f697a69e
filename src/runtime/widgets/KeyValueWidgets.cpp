#include "uikit/widgets/AppIcons.h"
#include "runtime/KeyValueTables.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/widgets/BoxWidget.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

// The widget side of key/value tables: the bordered box, heading cells, vertical dividers, the
// editable cells, the add and delete buttons, the compact table's button box and its "JSON"
// button. A cell shows the renderer's text model of its
// cell id and reports edits, submits and presses to the renderer's key/value tables, naming
// the table of the build that drew it.

namespace ostrevan {
namespace {

// A column of lines in a one-pixel rounded border, its lines clipped to the rounded shape.
class TableBox : public BoxWidget
{
public:
    TableBox()
    {
        column = new QVBoxLayout(this);
        column->setContentsMargins(1, 1, 1, 1);
        column->setSpacing(0);
    }

    void showProps(const Json &props)
    {
        Look look;
        look.border = colorProp(props, "border");
        look.radius = std::max(0, px(props, "radius", 8));
        setLook(look);
        clip();
    }

    QVBoxLayout *column;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        BoxWidget::resizeEvent(event);
        clip();
    }

private:
    void clip()
    {
        if (width() <= 0 || height() <= 0)
            return;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), look().radius, look().radius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

class TableBoxWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *box = new TableBox;
        box->showProps(view.props.json());
        return box;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<TableBox *>(widget)->showProps(view.props.json());
    }
    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        auto *box = static_cast<TableBox *>(widget);
        clearLayout(box->column);
        for (const HostedChild &child : children)
            box->column->addWidget(child.widget);
    }
};

class HeadingWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setContentsMargins(6, 4, 6, 4);
        update(label, view, context);
        return label;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *label = static_cast<QLabel *>(widget);
        const Json &props = view.props.json();
        QFont font = label->font();
        font.setPixelSize(std::max(1, px(props, "fontSize", 13)));
        font.setBold(true);
        label->setFont(font);
        label->setAlignment(lenientFlag(props, "centered") ? Qt::AlignCenter
                                                           : Qt::AlignLeft | Qt::AlignVCenter);
        if (const auto color = colorProp(props, "color")) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, *color);
            label->setPalette(palette);
        }
        label->setText(QString::fromStdString(lenientText(props, "text")));
    }
};

class VerticalDivider : public QWidget
{
public:
    void showProps(const Json &props)
    {
        color = colorProp(props, "color").value_or(QColor(0, 0, 0, 40));
        setFixedSize(1, std::max(0, px(props, "height", 42)));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color); }

private:
    QColor color;
};

class DividerWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &) const override
    {
        auto *divider = new VerticalDivider;
        divider->showProps(view.props.json());
        return divider;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<VerticalDivider *>(widget)->showProps(view.props.json());
    }
};

// A dense borderless text field showing the text model of its cell id. Enter submits the cell
// and moves the focus on to the next field.
class KeyValueCell : public QLineEdit
{
public:
    explicit KeyValueCell(RuntimeRendererState &state) : state(state)
    {
        setFrame(false);
        setStyleSheet(QStringLiteral(
            "QLineEdit { border: none; padding: 8px 8px; background: transparent; }"));
        connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
            if (!model || this->state.isDisposed())
                return;
            model->userEdited(text, cursorPosition(), selectionStart(),
                              selectionStart() + int(selectedText().size()), this);
            this->state.keyValueTables().cellChanged(table, cellId, text.toStdString());
        });
        connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int position) {
            // The user placed a caret: from now on the cell keeps what it shows.
            if (model && !applying)
                model->setSelection(hasSelectedText() ? selectionStart() : position,
                                    hasSelectedText() ? selectionEnd() : position, this);
        });
        connect(this, &QLineEdit::returnPressed, this, [this] {
            if (!model || this->state.isDisposed())
                return;
            const std::string submitted = text().toStdString();
            focusNextChild();
            this->state.keyValueTables().cellSubmitted(table, cellId, submitted);
        });
    }

    void showProps(const Json &props)
    {
        table = int(lenientInteger(props, "table", -1));
        const std::string id = lenientText(props, "cellId");
        if (id != cellId || !model) {
            cellId = id;
            if (model)
                disconnect(model.data(), nullptr, this, nullptr);
            model = &state.textModels().modelFor(cellId);
            connect(model.data(), &TextModel::changed, this,
                    [this](TextModel::Source, const QObject *view) {
                        if (view != this)
                            showModelText();
                    });
            showModelText();
        }
        setPlaceholderText(QString::fromStdString(lenientText(props, "hint")));
        QFont shown = font();
        shown.setPixelSize(std::max(1, px(props, "fontSize", 14)));
        setFont(shown);
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        if (model)
            model->setFocused(true);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        if (model)
            model->setFocused(false);
    }

private:
    void showModelText()
    {
        if (!model || text() == model->text())
            return;
        applying = true;
        const QSignalBlocker blocker(this);
        setText(model->text());
        setCursorPosition(model->cursor());
        applying = false;
    }

    RuntimeRendererState &state;
    QPointer<TextModel> model;
    std::string cellId;
    int table = -1;
    bool applying = false;
};

class CellWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *cell = new KeyValueCell(context.state);
        cell->showProps(view.props.json());
        return cell;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<KeyValueCell *>(widget)->showProps(view.props.json());
    }
};

// The add button of the last line and the delete button of every other line.
class TableButton : public QToolButton
{
public:
    explicit TableButton(RuntimeRendererState &state) : state(state)
    {
        setAutoRaise(true);
        setIconSize(QSize(20, 20));
        connect(this, &QToolButton::clicked, this, [this] {
            if (this->state.isDisposed())
                return;
            KeyValueTables &tables = this->state.keyValueTables();
            if (action == "add")
                tables.addPressed(table);
            else if (action == "delete")
                tables.deletePressed(table, key);
        });
    }

    void showProps(const Json &props)
    {
        table = int(lenientInteger(props, "table", -1));
        action = lenientText(props, "action");
        key = lenientText(props, "key");
        const Json icon = lenientText(props, "icon");
        setIcon(runtimeIcon(&icon));
        setToolTip(QString::fromStdString(lenientText(props, "tooltip")));
    }

private:
    RuntimeRendererState &state;
    int table = -1;
    std::string action;
    std::string key;
};

class ButtonWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new TableButton(context.state);
        button->showProps(view.props.json());
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<TableButton *>(widget)->showProps(view.props.json());
    }
};

// A fixed box that holds its one child (a compact row's delete button) in its middle.
class SlotWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *slot = new QWidget;
        auto *layout = new QHBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        update(slot, view, context);
        return slot;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        widget->setFixedSize(std::max(0, px(view.props.json(), "width", 28)),
                             std::max(0, px(view.props.json(), "height", 22)));
    }
    void placeChildren(QWidget *widget, const std::vector<HostedChild> &children) const override
    {
        QLayout *layout = widget->layout();
        clearLayout(layout);
        for (const HostedChild &child : children)
            static_cast<QHBoxLayout *>(layout)->addWidget(child.widget, 0, Qt::AlignCenter);
    }
};

// The "JSON" button above a compact table, at its right edge; a press starts the table's JSON
// command without waiting for it.
class JsonButton : public QWidget
{
public:
    explicit JsonButton(RuntimeRendererState &state) : state(state)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 4);
        layout->addStretch(1);
        button = new QToolButton(this);
        button->setObjectName(QStringLiteral("keyValueJsonButton"));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setText(QStringLiteral("JSON"));
        button->setIconSize(QSize(13, 13));
        button->setMinimumHeight(20);
        QFont font = button->font();
        font.setPixelSize(10);
        button->setFont(font);
        layout->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this] {
            if (!this->state.isDisposed())
                this->state.keyValueTables().jsonPressed(command);
        });
    }

    void showProps(const Json &props)
    {
        command = lenientText(props, "command");
        const QColor color = colorProp(props, "color").value_or(QColor(Qt::black));
        if (color != shownColor) {
            shownColor = color;
            button->setIcon(appIcon("data_object", color, 13));
            showCaptionInColour(button, color);
        }
    }

private:
    RuntimeRendererState &state;
    QToolButton *button;
    std::string command;
    QColor shownColor;
};

class JsonButtonWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new JsonButton(context.state);
        button->showProps(view.props.json());
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<JsonButton *>(widget)->showProps(view.props.json());
    }
};

} // namespace

void registerKeyValueWidgets(ViewWidgetRegistry &registry)
{
    registry.add("kvTable", std::make_shared<TableBoxWidgets>());
    registry.add("kvHeading", std::make_shared<HeadingWidgets>());
    registry.add("kvDivider", std::make_shared<DividerWidgets>());
    registry.add("kvCell", std::make_shared<CellWidgets>());
    registry.add("kvButton", std::make_shared<ButtonWidgets>());
    registry.add("kvSlot", std::make_shared<SlotWidgets>());
    registry.add("kvJsonButton", std::make_shared<JsonButtonWidgets>());
}

} // namespace ostrevan

#include "runtime/KeyValueTables.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/ViewKindProps.h"
#include "runtime/widgets/BoxWidget.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/AppIcons.h"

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

    void apply(const KeyValueTableProps &props)
    {
        Look look;
        look.border = qColor(props.border);
        look.radius = std::max(0, px(props.radius));
        setLook(look);
        clip();
    }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(column);
        for (const HostedChild &child : children)
            column->addWidget(child.widget);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        BoxWidget::resizeEvent(event);
        clip();
    }

private:
    QVBoxLayout *column;

    void clip()
    {
        if (width() <= 0 || height() <= 0)
            return;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), look().radius, look().radius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

class Heading : public QLabel
{
public:
    Heading()
    {
        setTextFormat(Qt::PlainText);
        setContentsMargins(6, 4, 6, 4);
    }

    void apply(const KeyValueHeadingProps &props)
    {
        QFont shown = font();
        shown.setPixelSize(std::max(1, px(props.fontSize)));
        shown.setBold(true);
        setFont(shown);
        setAlignment(props.centered ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        if (const auto color = qColor(props.color)) {
            QPalette colours = palette();
            colours.setColor(QPalette::WindowText, *color);
            setPalette(colours);
        }
        setText(QString::fromStdString(props.text));
    }
};

class VerticalDivider : public QWidget
{
public:
    void apply(const KeyValueDividerProps &props)
    {
        color = qColor(props.color).value_or(QColor(0, 0, 0, 40));
        setFixedSize(1, std::max(0, px(props.height)));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color); }

private:
    QColor color;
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

    void apply(const KeyValueCellProps &props)
    {
        table = props.table;
        if (props.cellId != cellId || !model) {
            cellId = props.cellId;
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
        setPlaceholderText(QString::fromStdString(props.hint));
        QFont shown = font();
        shown.setPixelSize(std::max(1, px(props.fontSize)));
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

    void apply(const KeyValueButtonProps &props)
    {
        table = props.table;
        action = props.action;
        key = props.key;
        const Json icon = props.icon;
        setIcon(runtimeIcon(&icon));
        setToolTip(QString::fromStdString(props.tooltip));
    }

private:
    RuntimeRendererState &state;
    int table = -1;
    std::string action;
    std::string key;
};

// A fixed box that holds its one child (a compact row's delete button) in its middle.
class Slot : public QWidget
{
public:
    Slot()
    {
        line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
    }

    void apply(const KeyValueSlotProps &props)
    {
        setFixedSize(std::max(0, px(props.width)), std::max(0, px(props.height)));
    }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(line);
        for (const HostedChild &child : children)
            line->addWidget(child.widget, 0, Qt::AlignCenter);
    }

private:
    QHBoxLayout *line;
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

    void apply(const KeyValueJsonButtonProps &props)
    {
        command = props.command;
        const QColor color = qColor(props.color).value_or(QColor(Qt::black));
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

} // namespace

void registerKeyValueWidgets(ViewWidgetRegistry &registry)
{
    registry.add("kvTable", std::make_shared<TypedWidgets<KeyValueTableProps, TableBox>>());
    registry.add("kvHeading", std::make_shared<TypedWidgets<KeyValueHeadingProps, Heading>>());
    registry.add("kvDivider",
                 std::make_shared<TypedWidgets<KeyValueDividerProps, VerticalDivider>>());
    registry.add("kvCell", std::make_shared<TypedWidgets<KeyValueCellProps, KeyValueCell>>());
    registry.add("kvButton", std::make_shared<TypedWidgets<KeyValueButtonProps, TableButton>>());
    registry.add("kvSlot", std::make_shared<TypedWidgets<KeyValueSlotProps, Slot>>());
    registry.add("kvJsonButton",
                 std::make_shared<TypedWidgets<KeyValueJsonButtonProps, JsonButton>>());
}

} // namespace ostrevan

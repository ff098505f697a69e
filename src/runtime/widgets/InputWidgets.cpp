#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include "common/UnwaitedTask.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <cmath>

// The widget side of inputs, textarea previews, buttons and icon buttons. An input widget
// shows the renderer's text model of its input id and hands user edits to it; the text, the
// cursor and the focus therefore stay when a render replaces the node.

namespace ostrevan {
namespace {

std::optional<int> optionalPx(const Json &props, const char *key)
{
    const Json *value = findMember(props, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return int(std::lround(std::clamp(value->get<double>(), 0.0, 10000.0)));
}

QString colourText(const Json &props, const char *key)
{
    const Json *value = findMember(props, key);
    if (!value || !value->is_number())
        return {};
    return QColor::fromRgba(QRgb(value->get<std::uint32_t>())).name(QColor::HexArgb);
}

// A labelled text field bound to a text model. Single-line fields use a line edit, others a
// plain text edit.
class InputField : public QWidget
{
public:
    InputField(RuntimeRendererState &state, bool multiline) : state(state)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(2);
        label = new QLabel(this);
        layout->addWidget(label);
        if (multiline) {
            multi = new QPlainTextEdit(this);
            multi->setTabChangesFocus(true);
            editor = multi;
            connect(multi, &QPlainTextEdit::textChanged, this, [this] {
                const QTextCursor cursor = multi->textCursor();
                userEdit(multi->toPlainText(), cursor.position(), cursor.selectionStart(),
                         cursor.selectionEnd());
            });
        } else {
            line = new QLineEdit(this);
            editor = line;
            connect(line, &QLineEdit::textEdited, this, [this](const QString &text) {
                userEdit(text, line->cursorPosition(), line->selectionStart(),
                         line->selectionStart() + int(line->selectedText().size()));
            });
            connect(line, &QLineEdit::returnPressed, this, [this] {
                if (!bound)
                    return;
                const Json current = node;
                line->clearFocus();
                this->state.inputSubmitted(current);
            });
        }
        editor->installEventFilter(this);
        layout->addWidget(editor);
    }

    void showProps(const Json &props)
    {
        node = props.contains("node") ? props.at("node") : Json::object();
        const std::string inputId = lenientText(props, "inputId");
        TextModel &target = state.textModels().modelFor(inputId);
        if (model != &target) {
            if (model)
                disconnect(model.data(), nullptr, this, nullptr);
            model = &target;
            connect(model.data(), &TextModel::changed, this,
                    [this](TextModel::Source, const QObject *view) {
                        if (view != editor)
                            showModelText();
                    });
            connect(model.data(), &TextModel::focusRequested, this, [this] { takeFocus(); });
            showModelText();
        }
        bound = true;
        const QString labelText = QString::fromStdString(lenientText(props, "label"));
        label->setText(labelText);
        label->setVisible(!labelText.isEmpty());
        const QString hint = QString::fromStdString(lenientText(props, "hint"));
        QFont font = editor->font();
        font.setPixelSize(std::max(1, px(props, "fontSize", 14)));
        editor->setFont(font);
        const int padX = px(props, "paddingX", 12);
        const int padY = px(props, "paddingY", 8);
        const bool borderless = lenientFlag(props, "borderless");
        const QString sheet =
            QStringLiteral("padding: %1px %2px;%3")
                .arg(padY)
                .arg(padX)
                .arg(borderless ? QStringLiteral(" border: none;") : QString());
        if (line) {
            line->setPlaceholderText(hint);
            line->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(sheet));
        } else {
            multi->setPlaceholderText(hint);
            multi->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(sheet));
            const int lines = std::clamp(px(props, "maxLines", 8), 1, 40);
            multi->setFixedHeight(QFontMetrics(font).lineSpacing() * lines + 2 * padY + 8);
        }
        const int margin = px(props, "marginY", 8);
        layout()->setContentsMargins(0, margin, 0, margin);
        if (const auto height = optionalPx(props, "height"))
            editor->setFixedHeight(*height);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == editor && model) {
            if (event->type() == QEvent::FocusIn)
                model->setFocused(true);
            else if (event->type() == QEvent::FocusOut)
                model->setFocused(false);
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void showModelText()
    {
        const QSignalBlocker blockLine(line);
        const QSignalBlocker blockMulti(multi);
        if (line && line->text() != model->text()) {
            line->setText(model->text());
            line->setCursorPosition(int(model->text().size()));
        } else if (multi && multi->toPlainText() != model->text()) {
            multi->setPlainText(model->text());
            multi->moveCursor(QTextCursor::End);
        }
    }

    // The focus with the model's cursor and selection.
    void takeFocus()
    {
        editor->setFocus(Qt::OtherFocusReason);
        if (line) {
            if (model->selectionStart() == model->selectionEnd())
                line->setCursorPosition(model->cursor());
            else
                line->setSelection(model->selectionStart(),
                                   model->selectionEnd() - model->selectionStart());
        } else {
            QTextCursor cursor = multi->textCursor();
            cursor.setPosition(model->selectionStart());
            cursor.setPosition(model->selectionEnd(), QTextCursor::KeepAnchor);
            multi->setTextCursor(cursor);
        }
    }

    void userEdit(const QString &text, int cursor, int selectionStart, int selectionEnd)
    {
        if (!model || !bound)
            return;
        model->userEdited(text, cursor, selectionStart, selectionEnd, editor);
        state.inputTextChanged(node, text.toStdString());
    }

    RuntimeRendererState &state;
    QLabel *label = nullptr;
    QLineEdit *line = nullptr;
    QPlainTextEdit *multi = nullptr;
    QWidget *editor = nullptr;
    QPointer<TextModel> model;
    Json node;
    bool bound = false;
};

class InputWidgets : public ViewWidgetFactory
{
public:
    explicit InputWidgets(bool multiline) : multiline(multiline) {}

    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *field = new InputField(context.state, multiline);
        field->showProps(view.props.json());
        return field;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<InputField *>(widget)->showProps(view.props.json());
    }

private:
    bool multiline;
};

// Read-only text in a monospace, selectable, scrolling box.
class TextPreviewWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        auto *text = new QPlainTextEdit(box);
        text->setReadOnly(true);
        text->setObjectName(QStringLiteral("preview"));
        layout->addWidget(text);
        update(box, view, context);
        return box;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        const Json &props = view.props.json();
        auto *text = widget->findChild<QPlainTextEdit *>(QStringLiteral("preview"));
        QFont font(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(std::max(1, px(props, "fontSize", 13)));
        text->setFont(font);
        text->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 12px; border: 1px solid "
                                           "palette(mid); border-radius: 8px; }"));
        const QString content = QString::fromStdString(lenientText(props, "text"));
        if (text->toPlainText() != content)
            text->setPlainText(content);
        const int lines = px(props, "maxLines", 18);
        const auto height = optionalPx(props, "height");
        text->setMaximumHeight(height ? *height
                                      : QFontMetrics(font).lineSpacing() * lines + 2 * 12 + 4);
        text->setMinimumHeight(height ? *height : 120);
        const int margin = px(props, "marginY", 8);
        widget->layout()->setContentsMargins(0, margin, 0, margin);
    }
};

constexpr int standardButtonHeight = 36;

class RuntimeButton : public QWidget
{
public:
    explicit RuntimeButton(RuntimeRendererState &state) : state(state)
    {
        auto *layout = new QHBoxLayout(this);
        button = new QPushButton(this);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this] {
            logUnwaited(this->state.actions().pressButton(node), "Button press");
        });
    }

    void showProps(const Json &props)
    {
        node = props.contains("node") ? props.at("node") : Json::object();
        compact = lenientFlag(props, "compact");
        caption = QString::fromStdString(lenientText(props, "caption"));
        button->setEnabled(lenientFlag(props, "enabled", true));
        QString sheet = QStringLiteral("QPushButton { padding: 0px %1px; border-radius: %2px;")
                            .arg(px(props, "padding", 8))
                            .arg(px(props, "radius", 10));
        const QString fill = colourText(props, "background");
        sheet += QStringLiteral(" background: %1;")
                     .arg(fill.isEmpty() ? QStringLiteral("palette(button)") : fill);
        if (const QString fore = colourText(props, "foreground"); !fore.isEmpty())
            sheet += QStringLiteral(" color: %1;").arg(fore);
        const QString edge = colourText(props, "borderColor");
        if (!edge.isEmpty())
            sheet += QStringLiteral(" border: 1px solid %1;").arg(edge);
        else if (fill.isEmpty())
            sheet += QStringLiteral(" border: 1px solid palette(mid);");
        else
            sheet += QStringLiteral(" border: none;");
        sheet += QStringLiteral(" } QPushButton:disabled { color: palette(mid); }");
        button->setStyleSheet(sheet);
        if (const Json *size = findMember(props, "fontSize"); size && size->is_number()) {
            QFont font = button->font();
            font.setPixelSize(std::max(1, px(props, "fontSize")));
            button->setFont(font);
        }
        // Without a given height a button keeps the toolkit's standard height: its caption alone
        // would make a bar as high as its text.
        const auto height = optionalPx(props, "height");
        button->setMinimumHeight(height ? *height : compact ? 0 : standardButtonHeight);
        if (const auto width = optionalPx(props, "width"))
            setFixedWidth(*width);
        const int spaceX = px(props, "spaceX", 4);
        const int spaceY = px(props, "spaceY", 6);
        const int shift = px(props, "translateY", 0);
        layout()->setContentsMargins(spaceX, std::max(0, spaceY + shift), spaceX,
                                     std::max(0, spaceY - shift));
        showCaption();
    }

    QPushButton *pushButton() const { return button; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        showCaption();
    }

private:
    // A compact button shows one line cut with an ellipsis; others may break onto two lines.
    void showCaption()
    {
        const QFontMetrics metrics(button->font());
        const int room = std::max(0, button->width() - 16);
        if (compact || room <= 0 || metrics.horizontalAdvance(caption) <= room) {
            button->setText(compact && room > 0 ? metrics.elidedText(caption, Qt::ElideRight, room)
                                                : caption);
            return;
        }
        const int cut = int(caption.lastIndexOf(QLatin1Char(' '), caption.size() / 2 + 1));
        button->setText(cut > 0 ? caption.left(cut) + QLatin1Char('\n') + caption.mid(cut + 1)
                                : caption);
    }

    RuntimeRendererState &state;
    QPushButton *button = nullptr;
    Json node;
    QString caption;
    bool compact = false;
};

class ButtonWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new RuntimeButton(context.state);
        button->showProps(view.props.json());
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<RuntimeButton *>(widget)->showProps(view.props.json());
    }
};

class IconButton : public QToolButton
{
public:
    explicit IconButton(RuntimeRendererState &state) : state(state)
    {
        setAutoRaise(true);
        connect(this, &QToolButton::clicked, this, [this] { this->state.actions().pressIconButton(node); });
    }
    void showProps(const Json &props)
    {
        node = props.contains("node") ? props.at("node") : Json::object();
        const Json icon = props.contains("icon") ? props.at("icon") : Json();
        setIcon(runtimeIcon(icon.is_null() ? nullptr : &icon));
        const int size = std::clamp(px(props, "iconSize", 20), 1, 512);
        setIconSize(QSize(size, size));
        setToolTip(QString::fromStdString(lenientText(props, "tooltip")));
        setEnabled(lenientFlag(props, "enabled", true));
        if (const auto width = optionalPx(props, "width"))
            setFixedWidth(*width);
        if (const auto height = optionalPx(props, "height"))
            setFixedHeight(*height);
    }

private:
    RuntimeRendererState &state;
    Json node;
};

class IconButtonWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new IconButton(context.state);
        button->showProps(view.props.json());
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<IconButton *>(widget)->showProps(view.props.json());
    }
};

} // namespace

void registerInputWidgets(ViewWidgetRegistry &registry)
{
    registry.add("input", std::make_shared<InputWidgets>(false));
    registry.add("multilineInput", std::make_shared<InputWidgets>(true));
    registry.add("textPreview", std::make_shared<TextPreviewWidgets>());
    registry.add("button", std::make_shared<ButtonWidgets>());
    registry.add("iconButton", std::make_shared<IconButtonWidgets>());
}

} // namespace ostrevan

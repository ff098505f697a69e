/*
 * Builds the Qt widgets for text inputs, read-only previews, buttons and icon buttons. In the
 * interactive types apply stores the node from the props, and handlers read it later, so a press
 * or an edit reports the node of the latest apply. Text in InputField runs both ways: a user edit
 * goes to the text model and then to the renderer state, while a change from elsewhere arrives
 * through the model's changed signal and is written with signals blocked, so it does not count as
 * another edit. These types hold the renderer state by reference, so it must outlive them.
 */
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/ViewKindProps.h"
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

// Keeps "not given" apart from zero, so callers can leave a size to Qt. Clamping comes before
// rounding and keeps the result within int: 12.5 gives 13, -4 gives 0 and 20000 gives 10000.
std::optional<int> optionalPx(const std::optional<double> &length)
{
    if (!length)
        return std::nullopt;
    return int(std::lround(std::clamp(*length, 0.0, 10000.0)));
}

// An unset colour gives an empty string, which RuntimeButton tests to choose its fallbacks. The
// HexArgb form keeps the alpha value in the style sheet.
QString colourText(const std::optional<PropsColor> &colour)
{
    return colour ? qColor(*colour).name(QColor::HexArgb) : QString();
}

// A labelled text field bound to a text model. Single-line fields use a line edit, others a
// plain text edit.
class InputField : public QWidget
{
public:
    // Creates one of the two editors and leaves the other pointer null; the remaining methods
    // branch on that. Code that suits both kinds goes through editor.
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
            // textChanged fires for changes made by code as well as by typing, unlike the line
            // edit's textEdited. That is why showModelText has to block signals.
            connect(multi, &QPlainTextEdit::textChanged, this, [this] {
                const QTextCursor cursor = multi->textCursor();
                userEdit(multi->toPlainText(), cursor.position(), cursor.selectionStart(),
                         cursor.selectionEnd());
            });
        } else {
            line = new QLineEdit(this);
            editor = line;
            connect(line, &QLineEdit::textEdited, this, [this](const QString &text) {
                // The end is computed as start plus length. With nothing selected QLineEdit gives
                // -1 as the start and the length is 0, so both ends come out equal.
                userEdit(text, line->cursorPosition(), line->selectionStart(),
                         line->selectionStart() + int(line->selectedText().size()));
            });
            connect(line, &QLineEdit::returnPressed, this, [this] {
                if (!bound)
                    return;
                // clearFocus sends a focus-out event through eventFilter to the model before the
                // submit call. The copy makes sure that the node submitted is the one current when
                // Return was pressed.
                const Json current = node;
                line->clearFocus();
                this->state.inputSubmitted(current);
            });
        }
        editor->installEventFilter(this);
        layout->addWidget(editor);
    }

    void apply(const InputProps &props)
    {
        node = props.node;
        TextModel &target = state.textModels().modelFor(props.inputId);
        // Connections and text are touched only when the input id leads to another model. The old
        // model's signals are cut first, or it would go on writing into this field. With the same
        // model a render leaves text and cursor alone.
        if (model != &target) {
            if (model)
                disconnect(model.data(), nullptr, this, nullptr);
            model = &target;
            connect(model.data(), &TextModel::changed, this,
                    [this](TextModel::Source, const QObject *view) {
                        // The model passes on which view made the change. The editor's own edits
                        // are skipped, since the text is already there.
                        if (view != editor)
                            showModelText();
                    });
            connect(model.data(), &TextModel::focusRequested, this, [this] { takeFocus(); });
            showModelText();
        }
        bound = true;
        const QString labelText = QString::fromStdString(props.label);
        label->setText(labelText);
        label->setVisible(!labelText.isEmpty());
        const QString hint = QString::fromStdString(props.hint);
        QFont font = editor->font();
        font.setPixelSize(std::max(1, px(props.fontSize)));
        editor->setFont(font);
        const int padX = px(props.paddingX);
        const int padY = px(props.paddingY);
        // Vertical padding comes first, as CSS expects: padY 4 and padX 8 give "padding: 4px
        // 8px;".
        const QString sheet =
            QStringLiteral("padding: %1px %2px;%3")
                .arg(padY)
                .arg(padX)
                .arg(props.borderless ? QStringLiteral(" border: none;") : QString());
        if (line) {
            line->setPlaceholderText(hint);
            line->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(sheet));
        } else {
            multi->setPlaceholderText(hint);
            multi->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(sheet));
            // Height follows the line count, held between 1 and 40, plus the padding and 8 px
            // more. Three lines of 20 px with padY 6 give 60 + 12 + 8 = 80 px. A height in the
            // props replaces this further down.
            const int lines = std::clamp(props.maxLines, 1, 40);
            multi->setFixedHeight(QFontMetrics(font).lineSpacing() * lines + 2 * padY + 8);
        }
        const int margin = px(props.marginY);
        layout()->setContentsMargins(0, margin, 0, margin);
        if (const auto height = optionalPx(props.height))
            editor->setFixedHeight(*height);
    }

protected:
    // Tells the model about focus and passes the event on, so the editor still handles it. Focus
    // changes before the first apply are ignored, as there is no model yet.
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
    // Needs a bound model. Equal text is left alone because setting it would reset the cursor; new
    // text puts the cursor at its end. One of the two blockers gets a null pointer, which
    // QSignalBlocker accepts.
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
            // The first setPosition moves the anchor too; KeepAnchor then stretches the selection
            // from there. With equal ends this leaves a plain cursor.
            cursor.setPosition(model->selectionEnd(), QTextCursor::KeepAnchor);
            multi->setTextCursor(cursor);
        }
    }

    // The model gets the text before the renderer state hears of it, so whatever inputTextChanged
    // sets off finds the new text in the model. Edits before the first apply are dropped, as there
    // is no node to report.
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
    // Becomes null if the model is destroyed first; eventFilter and userEdit test for that.
    QPointer<TextModel> model;
    Json node;
    bool bound = false;
};

// Fixes the multiline flag, so the type can be made from the renderer state alone. It shares
// InputProps with MultilineField, and the registered kind decides between them.
class LineField : public InputField
{
public:
    explicit LineField(RuntimeRendererState &state) : InputField(state, false) {}
};

class MultilineField : public InputField
{
public:
    explicit MultilineField(RuntimeRendererState &state) : InputField(state, true) {}
};

// Read-only text in a monospace, selectable, scrolling box.
class TextPreview : public QWidget
{
public:
    TextPreview()
    {
        auto *layout = new QVBoxLayout(this);
        text = new QPlainTextEdit(this);
        text->setReadOnly(true);
        text->setObjectName(QStringLiteral("preview"));
        layout->addWidget(text);
    }

    void apply(const TextPreviewProps &props)
    {
        QFont font(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(std::max(1, px(props.fontSize)));
        text->setFont(font);
        text->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 12px; border: 1px solid "
                                           "palette(mid); border-radius: 8px; }"));
        const QString content = QString::fromStdString(props.text);
        // setPlainText would drop the user's selection and scroll position, so a render with the
        // same text leaves the box untouched.
        if (text->toPlainText() != content)
            text->setPlainText(content);
        const auto height = optionalPx(props.height);
        // A given height sets both limits and so fixes the box. Otherwise it may grow up to
        // maxLines: 20 lines of 16 px give 320 + 24 + 4 = 348 px. The 2 * 12 matches the padding
        // in the style sheet above.
        text->setMaximumHeight(
            height ? *height : QFontMetrics(font).lineSpacing() * props.maxLines + 2 * 12 + 4);
        text->setMinimumHeight(height ? *height : 120);
        const int margin = px(props.marginY);
        layout()->setContentsMargins(0, margin, 0, margin);
    }

private:
    QPlainTextEdit *text;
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

    void apply(const ButtonProps &props)
    {
        node = props.node;
        compact = props.compact;
        caption = QString::fromStdString(props.caption);
        button->setEnabled(props.enabled);
        QString sheet = QStringLiteral("QPushButton { padding: 0px %1px; border-radius: %2px;")
                            .arg(px(props.padding))
                            .arg(px(props.radius));
        const QString fill = colourText(props.background);
        sheet += QStringLiteral(" background: %1;")
                     .arg(fill.isEmpty() ? QStringLiteral("palette(button)") : fill);
        if (const QString fore = colourText(props.foreground); !fore.isEmpty())
            sheet += QStringLiteral(" color: %1;").arg(fore);
        // A border colour wins. Without one, a button with no fill gets a thin palette line so
        // that its edge can be seen, and a filled button gets no border.
        const QString edge = colourText(props.borderColor);
        if (!edge.isEmpty())
            sheet += QStringLiteral(" border: 1px solid %1;").arg(edge);
        else if (fill.isEmpty())
            sheet += QStringLiteral(" border: 1px solid palette(mid);");
        else
            sheet += QStringLiteral(" border: none;");
        sheet += QStringLiteral(" } QPushButton:disabled { color: palette(mid); }");
        button->setStyleSheet(sheet);
        if (props.fontSize) {
            QFont font = button->font();
            font.setPixelSize(std::max(1, px(*props.fontSize)));
            button->setFont(font);
        }
        // Without a given height a button keeps the toolkit's standard height: its caption alone
        // would make a bar as high as its text.
        const auto height = optionalPx(props.height);
        button->setMinimumHeight(height ? *height : compact ? 0 : standardButtonHeight);
        if (const auto width = optionalPx(props.width))
            setFixedWidth(*width);
        const int spaceX = px(props.spaceX);
        const int spaceY = px(props.spaceY);
        // Moves the button by taking from one margin what the other gains: spaceY 6 and translateY
        // 2 give 8 above and 4 below, still 12 in all. Margins stop at 0, so a shift larger than
        // spaceY makes the widget higher.
        const int shift = px(props.translateY);
        layout()->setContentsMargins(spaceX, std::max(0, spaceY + shift), spaceX,
                                     std::max(0, spaceY - shift));
        // Comes after the font is set, because the caption is measured with it. resizeEvent
        // repeats the call when the width changes.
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
        // Leaves 16 px of the button's width for its edges, so a 100 px button has 84 px for text.
        // Before the button has a usable width the caption is shown uncut.
        const int room = std::max(0, button->width() - 16);
        if (compact || room <= 0 || metrics.horizontalAdvance(caption) <= room) {
            button->setText(compact && room > 0 ? metrics.elidedText(caption, Qt::ElideRight, room)
                                                : caption);
            return;
        }
        // Looks backwards for a space from just past the middle, to get two lines of similar
        // length. "Save all files" has 14 characters, so the search starts at 8 and gives "Save
        // all" over "files". Without a space after the first character the caption stays on one
        // line.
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

class IconButton : public QToolButton
{
public:
    explicit IconButton(RuntimeRendererState &state) : state(state)
    {
        setAutoRaise(true);
        connect(this, &QToolButton::clicked, this, [this] { this->state.actions().pressIconButton(node); });
    }
    void apply(const IconButtonProps &props)
    {
        node = props.node;
        setIcon(runtimeIcon(props.icon.is_null() ? nullptr : &props.icon));
        // The bounds keep the icon at a drawable size: 0 becomes 1 and 600 becomes 512.
        const int size = std::clamp(px(props.iconSize), 1, 512);
        setIconSize(QSize(size, size));
        setToolTip(QString::fromStdString(props.tooltip));
        setEnabled(props.enabled);
        if (const auto width = optionalPx(props.width))
            setFixedWidth(*width);
        if (const auto height = optionalPx(props.height))
            setFixedHeight(*height);
    }

private:
    RuntimeRendererState &state;
    Json node;
};

} // namespace

void registerInputWidgets(ViewWidgetRegistry &registry)
{
    registry.add("input", std::make_shared<TypedWidgets<InputProps, LineField>>());
    registry.add("multilineInput", std::make_shared<TypedWidgets<InputProps, MultilineField>>());
    registry.add("textPreview", std::make_shared<TypedWidgets<TextPreviewProps, TextPreview>>());
    registry.add("button", std::make_shared<TypedWidgets<ButtonProps, RuntimeButton>>());
    registry.add("iconButton", std::make_shared<TypedWidgets<IconButtonProps, IconButton>>());
}

} // namespace ostrevan

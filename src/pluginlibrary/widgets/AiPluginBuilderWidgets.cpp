#include "common/Failure.h"
#include "pluginlibrary/AiPluginBuilderPanel.h"
#include "pluginlibrary/AiPluginBuilderProps.h"
#include "pluginlibrary/widgets/PluginLibraryWidgets.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/AppIcons.h"
#include "uikit/widgets/DialogFrame.h"
#include "uikit/widgets/Navigator.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// The widget side of the AI builder panel: the card with its fields, key buttons, instructions
// line, build button and busy bar; the console; the plugin list's builder entry, its history
// button and the last-generated card; and the two dialogs. Presses go to the panel; what they
// change shows at the next render.

namespace ostrevan {
namespace {

QFont builderBold(QFont font)
{
    font.setBold(true);
    return font;
}

QLabel *builderLabel(const QString &text, bool selectable = false)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// A field that shows a text model and reports the user's edits to it; the model outlives the
// widget, so text and cursor survive re-renders.
class BuilderLineField : public QLineEdit
{
public:
    explicit BuilderLineField(TextModel &model) : model(&model)
    {
        setText(model.text());
        QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
            if (this->model)
                this->model->userEdited(text, cursorPosition(), selectionStart(),
                                        selectionStart() + selectedText().size(), this);
        });
        QObject::connect(&model, &TextModel::changed, this,
                         [this](TextModel::Source, const QObject *view) {
                             if (view == this || !this->model || text() == this->model->text())
                                 return;
                             const QSignalBlocker blocker(this);
                             setText(this->model->text());
                         });
    }

private:
    QPointer<TextModel> model;
};

class BuilderTextArea : public QPlainTextEdit
{
public:
    BuilderTextArea(TextModel &model, int minLines, int maxLines) : model(&model)
    {
        setPlainText(model.text());
        const int line = fontMetrics().lineSpacing();
        setMinimumHeight(line * minLines + 12);
        setMaximumHeight(line * maxLines + 12);
        QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
            if (!this->model || toPlainText() == this->model->text())
                return;
            const int cursor = textCursor().position();
            this->model->userEdited(toPlainText(), cursor, cursor, cursor, this);
        });
        QObject::connect(&model, &TextModel::changed, this,
                         [this](TextModel::Source, const QObject *view) {
                             if (view == this || !this->model ||
                                 toPlainText() == this->model->text())
                                 return;
                             const QSignalBlocker blocker(this);
                             setPlainText(this->model->text());
                         });
    }

private:
    QPointer<TextModel> model;
};

// At most two lines of a text, cut with an ellipsis at the width it is given.
class TwoLineLabel : public QLabel
{
public:
    TwoLineLabel()
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void setFullText(const QString &text)
    {
        if (text == full)
            return;
        full = text;
        setToolTip(text);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            elide();
    }

private:
    void elide()
    {
        const QFontMetrics metrics(font());
        setFixedHeight(metrics.lineSpacing() * 2 + 2);
        // Two lines hold a little less than twice the width once words wrap.
        const int room = std::max(0, width() * 2 - metrics.averageCharWidth() * 8);
        const QString shown = metrics.elidedText(full, Qt::ElideRight, room);
        if (shown != text())
            setText(shown);
    }
    QString full;
};

QWidget *labelled(const QString &label, QWidget *field)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *caption = builderLabel(label);
    QFont small = caption->font();
    small.setPixelSize(11);
    caption->setFont(small);
    layout->addWidget(caption);
    layout->addWidget(field);
    return box;
}

QPushButton *builderButton(const QString &text, const char *icon, const QString &objectName,
                           bool flat)
{
    auto *button = new QPushButton(appIcon(icon), text);
    button->setObjectName(objectName);
    // The card is as narrow as the sidebar that holds it: a button gives way rather than
    // widen it.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    button->setMinimumWidth(0);
    button->setToolTip(text);
    button->setFlat(flat);
    return button;
}

// The builder card. Its fields are made once, for the ids of the first view; a view with other
// ids (a changed node) gets a new widget, as its key is the node's target id.
class AiBuilderCardWidget : public QFrame
{
public:
    AiBuilderCardWidget(RuntimeRendererState &, AiPluginBuilderPanel &panel) : panel(panel)
    {
        setObjectName(QStringLiteral("aiPluginBuilderCard"));
        setFrameShape(QFrame::StyledPanel);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
        layout = new QVBoxLayout(this);
        layout->setSpacing(8);
    }

    void apply(const AiBuilderCardProps &props)
    {
        if (!slot)
            makeFields(props.ids);
        title->setText(QString::fromStdString(props.title));
        // Whole pixels towards zero, within what a layout can hold: a plugin's node gives it.
        const int padding = int(std::clamp(props.padding, 0.0, double(QWIDGETSIZE_MAX)));
        layout->setContentsMargins(padding, padding, padding, padding);
        preview->setFullText(QString::fromStdString(props.preview));
        build->setEnabled(props.buildEnabled);
        progress->setVisible(props.busy);
    }

    QWidget *childParent() const { return slot; }
    void placeChildren(const std::vector<HostedChild> &children)
    {
        while (slotLayout->count() > 0)
            delete slotLayout->takeAt(0);
        for (const HostedChild &child : children)
            slotLayout->addWidget(child.widget);
    }

private:
    void makeFields(const AiBuilderFieldIds &shownIds)
    {
        ids = shownIds;
        title = new QLabel;
        title->setObjectName(QStringLiteral("aiPluginBuilderTitle"));
        QFont titleFont = builderBold(title->font());
        titleFont.setPixelSize(16);
        title->setFont(titleFont);
        layout->addWidget(title);

        auto *name = new BuilderLineField(panel.fieldModel(ids.name));
        name->setObjectName(QStringLiteral("aiPluginBuilderName"));
        layout->addWidget(labelled(QStringLiteral("Plugin name"), name));
        auto *placement = new BuilderLineField(panel.fieldModel(ids.placement));
        placement->setObjectName(QStringLiteral("aiPluginBuilderPlacement"));
        layout->addWidget(labelled(
            QStringLiteral("Placement id, for example leftPanel, rightPanel, footer, header"),
            placement));
        auto *key = new BuilderLineField(panel.keyModel(ids.apiKey));
        key->setObjectName(QStringLiteral("aiPluginBuilderApiKey"));
        key->setEchoMode(QLineEdit::Password);
        key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
        key->setContextMenuPolicy(Qt::NoContextMenu);
        layout->addWidget(labelled(QStringLiteral("OpenAI API key"), key));
        auto *hint = builderLabel(QStringLiteral(
            "Saved only in this device's secure storage; never sent to plugins."));
        QFont small = hint->font();
        small.setPixelSize(11);
        hint->setFont(small);
        layout->addWidget(hint);

        // Side by side they do not fit the sidebar's width: one above the other.
        auto *keyRow = new QVBoxLayout;
        keyRow->setSpacing(4);
        auto *save = builderButton(QStringLiteral("Save key on this device"), "save",
                                   QStringLiteral("aiPluginBuilderSaveKey"), false);
        auto *clear = builderButton(QStringLiteral("Clear saved key"), "runtime/delete",
                                    QStringLiteral("aiPluginBuilderClearKey"), true);
        keyRow->addWidget(save);
        keyRow->addWidget(clear);
        layout->addLayout(keyRow);

        auto *prompt = new BuilderTextArea(panel.fieldModel(ids.prompt), 4, 8);
        prompt->setObjectName(QStringLiteral("aiPluginBuilderPrompt"));
        prompt->setPlaceholderText(QStringLiteral(
            "Example: Add a sidebar card that shows quick auth buttons and a warning before "
            "sending POST requests."));
        layout->addWidget(labelled(QStringLiteral("Describe the plugin you want"), prompt));

        auto *instructions =
            builderButton(QStringLiteral("Show / edit AI pre-request text"), "runtime/edit",
                          QStringLiteral("aiPluginBuilderInstructions"), false);
        layout->addWidget(instructions);
        preview = new TwoLineLabel;
        preview->setObjectName(QStringLiteral("aiPluginBuilderPreview"));
        preview->setFont(small);
        layout->addWidget(preview);

        build = builderButton(QStringLiteral("Build and Load Plugin"), "play",
                              QStringLiteral("aiPluginBuilderBuild"), false);
        layout->addWidget(build);
        progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("aiPluginBuilderBusy"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(6);
        progress->setVisible(false);
        layout->addWidget(progress);

        slot = new QWidget;
        slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(slot);

        QObject::connect(save, &QPushButton::clicked, this, [this] {
            this->panel.runInBackground(this->panel.saveKey(ids.apiKey), "Saving the OpenAI key");
        });
        QObject::connect(clear, &QPushButton::clicked, this, [this] {
            this->panel.runInBackground(this->panel.clearKey(ids.apiKey),
                                        "Clearing the OpenAI key");
        });
        QObject::connect(instructions, &QPushButton::clicked, this, [this] {
            this->panel.runInBackground(
                this->panel.showAiBuildInstructionsDialog(ids.buildInstructions),
                "The AI pre-request text dialog");
        });
        QObject::connect(build, &QPushButton::clicked, this, [this] {
            this->panel.runInBackground(this->panel.buildPlugin(ids), "The AI plugin build");
        });
    }

    AiPluginBuilderPanel &panel;
    AiBuilderFieldIds ids;
    QVBoxLayout *layout = nullptr;
    QLabel *title = nullptr;
    TwoLineLabel *preview = nullptr;
    QPushButton *build = nullptr;
    QProgressBar *progress = nullptr;
    QWidget *slot = nullptr;
    QVBoxLayout *slotLayout = nullptr;
};

// The console: a header with Clear, then the newest entries or the empty line.
class AiConsoleWidget : public QWidget
{
public:
    AiConsoleWidget(RuntimeRendererState &, AiPluginBuilderPanel &panel) : panel(panel)
    {
        setObjectName(QStringLiteral("aiPluginConsole"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 0);
        auto *header = new QHBoxLayout;
        auto *icon = new QLabel;
        icon->setPixmap(appIcon("data_object").pixmap(18, 18));
        auto *title = builderLabel(QStringLiteral("AI Plugin Console"));
        title->setFont(builderBold(title->font()));
        auto *clear = new QPushButton(QStringLiteral("Clear"));
        clear->setObjectName(QStringLiteral("aiPluginConsoleClear"));
        clear->setFlat(true);
        header->addWidget(icon);
        header->addWidget(title, 1);
        header->addWidget(clear);
        layout->addLayout(header);
        entries = new QVBoxLayout;
        entries->setSpacing(4);
        layout->addLayout(entries);
        QObject::connect(clear, &QPushButton::clicked, this, [this] {
            this->panel.runInBackground(this->panel.clearConsole(), "Clearing the AI console");
        });
    }

    void apply(const AiConsoleProps &props)
    {
        if (props == shown && entries->count() > 0)
            return;
        shown = props;
        while (QLayoutItem *item = entries->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (shown.entries.empty()) {
            entries->addWidget(builderLabel(QString::fromStdString(shown.empty)));
            return;
        }
        for (const AiConsoleEntry &entry : shown.entries) {
            auto *box = new QFrame;
            box->setObjectName(QStringLiteral("aiPluginConsoleEntry"));
            box->setFrameShape(QFrame::StyledPanel);
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(6, 4, 6, 4);
            auto *level = builderLabel(QString::fromStdString(entry.level));
            level->setFont(builderBold(level->font()));
            boxLayout->addWidget(level);
            if (!entry.message.empty())
                boxLayout->addWidget(builderLabel(QString::fromStdString(entry.message), true));
            if (entry.details)
                boxLayout->addWidget(builderLabel(QString::fromStdString(*entry.details), true));
            entries->addWidget(box);
        }
    }

private:
    AiPluginBuilderPanel &panel;
    QVBoxLayout *entries = nullptr;
    AiConsoleProps shown;
};

// The builder entry and the history button: one button whose press names what it does.
class AiBuilderButtonWidget : public QPushButton
{
public:
    AiBuilderButtonWidget(RuntimeRendererState &, AiPluginBuilderPanel &panel) : panel(panel)
    {
        QObject::connect(this, &QPushButton::clicked, this, [this] {
            if (action == "toggleBuilder")
                this->panel.toggleBuilder();
            else if (action == "clearGeneratedAiCards")
                this->panel.runInBackground(this->panel.clearGeneratedAiCards(),
                                            "Clearing the generated AI cards");
        });
    }

    void apply(const AiBuilderButtonProps &props)
    {
        action = props.action;
        setObjectName(QString::fromStdString(action == "toggleBuilder" ? "aiPluginBuilderToggle"
                                                                       : action));
        setText(QString::fromStdString(props.text));
        setEnabled(props.enabled);
        setFlat(true);
        const bool toggle = props.style == AiBuilderButtonProps::Style::Toggle;
        setFont(toggle ? builderBold(font()) : QFont());
        setIcon(appIcon(toggle ? "extension" : "close"));
        setStyleSheet(QStringLiteral("text-align: left;"));
    }

private:
    AiPluginBuilderPanel &panel;
    std::string action;
};

class AiLastGeneratedWidget : public QFrame
{
public:
    AiLastGeneratedWidget(RuntimeRendererState &, AiPluginBuilderPanel &panel) : panel(panel)
    {
        setObjectName(QStringLiteral("aiLastGeneratedCard"));
        setFrameShape(QFrame::StyledPanel);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        auto *header = new QHBoxLayout;
        auto *icon = new QLabel;
        icon->setPixmap(appIcon("check").pixmap(18, 18));
        title = builderLabel(QString());
        title->setFont(builderBold(title->font()));
        header->addWidget(icon);
        header->addWidget(title, 1);
        layout->addLayout(header);
        lines = new QVBoxLayout;
        lines->setSpacing(2);
        layout->addLayout(lines);
        auto *repair = builderButton(QStringLiteral("Repair runtime error with AI"),
                                     "runtime/edit", QStringLiteral("aiRepairRuntimeError"), false);
        auto *fix = builderButton(QStringLiteral("Fix issue with AI"), "error",
                                  QStringLiteral("aiFixIssue"), false);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(repair);
        buttons->addWidget(fix);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        QObject::connect(repair, &QPushButton::clicked, this, [this] {
            this->panel.runInBackground(this->panel.repairLastGeneratedPluginWithAi(),
                                        "The AI plugin repair");
        });
        QObject::connect(fix, &QPushButton::clicked, this, [this] {
            this->panel.runInBackground(this->panel.repairLastGeneratedPluginWithUserIssue(),
                                        "The AI plugin repair");
        });
    }

    void apply(const AiLastGeneratedCardProps &props)
    {
        title->setText(QString::fromStdString(props.title));
        while (QLayoutItem *item = lines->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const std::string &line : props.lines)
            lines->addWidget(builderLabel(QString::fromStdString(line)));
        const auto limited = [this](const QString &text, int maxLines) {
            QLabel *label = builderLabel(text, true);
            label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 2);
            label->setToolTip(text);
            lines->addWidget(label);
        };
        if (!props.path.empty())
            limited(QString::fromStdString(props.path), 2);
        if (!props.prompt.empty())
            limited(QString::fromStdString(props.prompt), 3);
    }

private:
    AiPluginBuilderPanel &panel;
    QLabel *title = nullptr;
    QVBoxLayout *lines = nullptr;
};

template <typename Widget, typename Props>
using BuilderWidgets = FeatureWidgets<Widget, AiPluginBuilderPanel, Props>;

// --- The dialogs -------------------------------------------------------------------------------

Navigator *builderNavigator(const QPointer<QWidget> &anchor, const char *title)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure(std::string("The dialog \"") + title + "\" cannot be shown outside a window");
    return navigator;
}

void closeBuilderDialog(QWidget *dialog, Json result)
{
    if (Navigator *route = Navigator::of(dialog))
        route->pop(std::move(result));
}

QCoro::Task<> editBuildInstructions(QPointer<QWidget> anchor, AiPluginBuilderPanel *panel,
                                    std::string instructionsId)
{
    Navigator *navigator = builderNavigator(anchor, "AI pre-request text");
    auto *dialog = new DialogFrame(QStringLiteral("AI pre-request text"), QSize(760, 520));
    dialog->setObjectName(QStringLiteral("aiBuildInstructionsDialog"));
    dialog->contentLayout()->addWidget(
        builderLabel(QStringLiteral("Instructions sent to AI before your plugin request")));
    auto *field = new BuilderTextArea(panel->fieldModel(instructionsId), 1, 100000);
    field->setObjectName(QStringLiteral("aiBuildInstructionsField"));
    dialog->contentLayout()->addWidget(field, 1);
    dialog->contentLayout()->addWidget(builderLabel(QStringLiteral(
        "Default source: ai_plugin_build_instructions.md. Saving here stores an app override.")));
    QPushButton *reset = dialog->addButton(QStringLiteral("Reset"),
                                           QStringLiteral("aiBuildInstructionsReset"));
    QPushButton *save = dialog->addButton(QStringLiteral("Save"),
                                          QStringLiteral("aiBuildInstructionsSave"));
    save->setIcon(appIcon("save"));
    QPushButton *close = dialog->addButton(QStringLiteral("Close"),
                                           QStringLiteral("aiBuildInstructionsClose"),
                                           DialogFrame::ButtonStyle::Raised);
    const std::string id = instructionsId;
    QObject::connect(reset, &QPushButton::clicked, dialog, [panel, id] {
        panel->runInBackground(panel->resetBuildInstructions(id), "Resetting the AI text");
    });
    QObject::connect(save, &QPushButton::clicked, dialog, [panel, id] {
        panel->runInBackground(panel->saveBuildInstructions(id), "Saving the AI text");
    });
    QObject::connect(close, &QPushButton::clicked, dialog,
                     [dialog] { closeBuilderDialog(dialog, nullptr); });
    auto shown = navigator->showDialog(dialog);
    co_await shown;
}

QCoro::Task<std::optional<std::string>> askPluginIssue(QPointer<QWidget> anchor)
{
    Navigator *navigator = builderNavigator(anchor, "Describe the plugin issue");
    auto *dialog = new DialogFrame(QStringLiteral("Describe the plugin issue"), QSize(520, 200));
    dialog->setObjectName(QStringLiteral("aiPluginIssueDialog"));
    dialog->contentLayout()->addWidget(builderLabel(QStringLiteral("What went wrong?")));
    // The field's text lives only as long as the dialog.
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("aiPluginIssueField"));
    field->setPlaceholderText(QStringLiteral(
        "Example: The plugin clicks Send but clears the request URL first, so the request fails."));
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * 4 + 12);
    field->setMaximumHeight(line * 8 + 12);
    dialog->contentLayout()->addWidget(field);
    QPushButton *cancel =
        dialog->addButton(QStringLiteral("Cancel"), QStringLiteral("aiPluginIssueCancel"));
    QPushButton *fix = dialog->addButton(QStringLiteral("Fix with AI"),
                                         QStringLiteral("aiPluginIssueFix"),
                                         DialogFrame::ButtonStyle::Raised);
    fix->setIcon(appIcon("play"));
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [dialog] { closeBuilderDialog(dialog, nullptr); });
    QObject::connect(fix, &QPushButton::clicked, dialog, [dialog, field] {
        closeBuilderDialog(dialog,
                           Json{{"text", field->toPlainText().trimmed().toStdString()}});
    });
    field->setFocus();
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    if (!result.is_object())
        co_return std::nullopt;
    co_return lenientText(result, "text");
}

} // namespace

void registerAiPluginBuilderWidgets(ViewWidgetRegistry &registry, AiPluginBuilderPanel &panel)
{
    registry.add("aiPluginBuilderCard",
                 std::make_shared<BuilderWidgets<AiBuilderCardWidget, AiBuilderCardProps>>(panel));
    registry.add("aiPluginConsole",
                 std::make_shared<BuilderWidgets<AiConsoleWidget, AiConsoleProps>>(panel));
    registry.add(
        "aiBuilderButton",
        std::make_shared<BuilderWidgets<AiBuilderButtonWidget, AiBuilderButtonProps>>(panel));
    registry.add(
        "aiLastGeneratedCard",
        std::make_shared<BuilderWidgets<AiLastGeneratedWidget, AiLastGeneratedCardProps>>(panel));
}

void installAiPluginBuilderDialogs(RuntimeRenderer &renderer, AiPluginBuilderPanel &panel)
{
    QPointer<QWidget> guard(&renderer);
    AiPluginBuilderPanel *target = &panel;
    panel.dialogs.editBuildInstructions = [guard, target](std::string id, std::string) {
        return editBuildInstructions(guard, target, std::move(id));
    };
    panel.dialogs.askPluginIssue = [guard] { return askPluginIssue(guard); };
}

} // namespace ostrevan

/*
 * Turns the recorder's view nodes into widgets and its dialog requests into navigator routes.
 * Registered factories build the panel and buttons and feed them props on each update; a button
 * click goes back to the controls as an action name. The dialogs run as coroutines: each builds
 * its frame, shows it as a route, suspends until the route is popped, and translates the popped
 * JSON value into a typed answer. The controls are held by reference, so they must outlive the
 * factories and buttons.
 */
#include "automation/widgets/WorkflowRecorderWidgets.h"

#include "automation/WorkflowRecorderControls.h"
#include "automation/WorkflowRecorderProps.h"
#include "common/Failure.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/AppIcons.h"
#include "uikit/widgets/DialogFrame.h"
#include "uikit/widgets/FlowLayout.h"
#include "uikit/widgets/Navigator.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// The widget side of the recorder controls: a bordered box with a wrapping row of four outlined
// buttons and the status line under them, and the "Recorded Workflow" and "Load Replay" dialogs
// as routes of the window's navigator.

namespace ostrevan {
namespace {

constexpr int buttonWidth = 112;
constexpr int buttonIconSize = 18;

// The layout is built once. Later changes arrive through apply() for the status line and border,
// and through placeChildren() for the buttons, whose parent is the inner widget and not the panel.
class RecorderPanel : public QFrame
{
public:
    RecorderPanel(RuntimeRendererState &, WorkflowRecorderControls &)
    {
        setObjectName(QStringLiteral("workflowRecorderControls"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(8);
        buttons = new QWidget;
        flow = new FlowLayout(buttons);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setGaps(8, 8);
        column->addWidget(buttons);
        status = new QLabel;
        status->setObjectName(QStringLiteral("workflowRecorderStatus"));
        status->setTextFormat(Qt::PlainText);
        status->setWordWrap(true);
        column->addWidget(status);
    }

    void apply(const RecorderPanelProps &props)
    {
        status->setText(QString::fromStdString(props.status));
        QFont small = status->font();
        // QFont accepts only pixel sizes above zero, so a tiny or zero size becomes 1.
        small.setPixelSize(std::max(1, px(props.statusSize)));
        status->setFont(small);
        const QColor text = qColor(props.color).value_or(QColor(Qt::black));
        QPalette palette = status->palette();
        palette.setColor(QPalette::WindowText, text);
        status->setPalette(palette);
        const QColor border = qColor(props.border).value_or(QColor(Qt::gray));
        // The selector names the panel because QLabel is a QFrame too: a plain QFrame rule would
        // also put a border around the status text.
        const QString sheet = QStringLiteral("QFrame#workflowRecorderControls { border: 1px solid "
                                             "%1; border-radius: 8px; }")
                                  .arg(border.name(QColor::HexArgb));
        // Setting a style sheet makes Qt restyle the widget and its children, so an unchanged one
        // is left alone.
        if (styleSheet() != sheet)
            setStyleSheet(sheet);
    }

    QWidget *childParent() const { return buttons; }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        // The row is refilled from scratch, so its order follows `children`.
        clearLayout(flow);
        for (const HostedChild &child : children)
            flow->addWidget(child.widget);
        flow->invalidate();
    }

    QWidget *buttons;
    FlowLayout *flow;
    QLabel *status;
};

// One of the four buttons: outlined, 112 pixels wide, an 18-pixel icon and a one-line label cut
// with an ellipsis. A press goes straight to the controls: it is no node press and records
// nothing.
class RecorderButton : public QPushButton
{
public:
    RecorderButton(RuntimeRendererState &state, WorkflowRecorderControls &controls)
        : state(state), controls(controls)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedWidth(buttonWidth);
        setIconSize(QSize(buttonIconSize, buttonIconSize));
        // `action` is read at the time of the click, so the connection made here follows later
        // updates. `this->` picks the members over the constructor's parameters of the same names,
        // which the lambda does not capture.
        connect(this, &QPushButton::clicked, this, [this] {
            if (!this->state.isDisposed())
                this->controls.press(action);
        });
    }

    // Brings the button in line with its props. The enabled state is set before the colour is
    // chosen, because the colour depends on it, and the label is fitted last.
    void apply(const RecorderButtonProps &props, const std::string &targetId)
    {
        action = props.action;
        setObjectName(QString::fromStdString(targetId));
        label = QString::fromStdString(props.label);
        setToolTip(label);
        setEnabled(props.enabled);
        const bool stop = props.stop;
        const QColor text = qColor(props.color).value_or(QColor(Qt::black));
        const QColor danger = qColor(props.danger).value_or(QColor(Qt::red));
        QColor colour = stop ? danger : text;
        // Asks the widget and not the props, so a button inside a disabled parent is dimmed as
        // well.
        if (!isEnabled())
            colour.setAlphaF(0.38f);
        // The record button changes to a stop icon while `stop` is set; an action other than the
        // three named gets the folder icon.
        const char *name = action == "record" ? (stop ? "stop" : "record")
                           : action == "play" ? "play"
                           : action == "save" ? "save"
                                              : "folder_open";
        setIcon(appIcon(name, colour, buttonIconSize));
        showCaptionInColour(this, colour);
        const QString sheet = QStringLiteral("QPushButton { border: 1px solid palette(mid); "
                                             "border-radius: 8px; padding: 5px 8px; "
                                             "background: transparent; color: %1; }")
                                  .arg(colour.name(QColor::HexArgb));
        if (styleSheet() != sheet)
            setStyleSheet(sheet);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPushButton::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        // Icon, the gap beside it and the padding of the outline.
        const int room = std::max(0, buttonWidth - buttonIconSize - 4 - 2 * 9);
        setText(fontMetrics().elidedText(label, Qt::ElideRight, room));
    }

    RuntimeRendererState &state;
    WorkflowRecorderControls &controls;
    // Empty until the first apply().
    std::string action;
    // The full label. The button's own text may be cut, so it can't serve as the source for the
    // next fitting or the tooltip.
    QString label;
};

// The button's view carries only what the controls put in it; its target id comes from the node.
class RecorderButtonWidgets : public ViewWidgetFactory
{
public:
    explicit RecorderButtonWidgets(WorkflowRecorderControls &controls) : controls(controls) {}

    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new RecorderButton(context.state, controls);
        // Fills the new button at once, through the same path as later updates.
        update(button, view, context);
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        // The cast is unchecked: `widget` must be one that create() of this factory returned.
        static_cast<RecorderButton *>(widget)->apply(propsOf<RecorderButtonProps>(view),
                                                     view.targetId);
    }

private:
    WorkflowRecorderControls &controls;
};

// --- Dialogs ------------------------------------------------------------------------------------

Navigator *navigatorOf(const QPointer<QWidget> &anchor, const std::string &title)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + title + "\" cannot be shown outside a window");
    return navigator;
}

// Closes the route that holds `dialog` and hands `result` to the coroutine waiting on it. Does
// nothing if the dialog is no longer under a navigator.
void popWith(QWidget *dialog, Json result)
{
    if (Navigator *route = Navigator::of(dialog))
        route->pop(std::move(result));
}

// The parameters are taken by value because the coroutine's frame must keep them while it is
// suspended; a reference could dangle by then.
QCoro::Task<WorkflowRecorderDialogs::Choice> showRecordedWorkflow(QPointer<QWidget> anchor,
                                                                  RecordedWorkflowDialog shown)
{
    // Looked up before the dialog is built, so a failure leaves no parentless widget behind.
    Navigator *navigator = navigatorOf(anchor, "Recorded Workflow");
    auto *dialog = new DialogFrame(QStringLiteral("Recorded Workflow"), QSize(760, 560));
    dialog->setObjectName(QStringLiteral("recordedWorkflowDialog"));
    if (shown.hasSteps) {
        auto *prompt = new QPlainTextEdit(QString::fromStdString(shown.prompt));
        prompt->setObjectName(QStringLiteral("recordedWorkflowPrompt"));
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(12);
        prompt->setFont(font);
        prompt->setReadOnly(true);
        prompt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        prompt->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        prompt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        dialog->contentLayout()->addWidget(prompt, 1);
    } else {
        auto *empty = new QLabel(QStringLiteral("No recorded steps yet."));
        empty->setObjectName(QStringLiteral("recordedWorkflowEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        dialog->contentLayout()->addWidget(empty, 1);
    }
    const QColor iconColour = dialog->palette().color(QPalette::WindowText);
    QPushButton *clear =
        dialog->addButton(QStringLiteral("Clear"), QStringLiteral("recordedWorkflowClear"));
    clear->setIcon(appIcon("runtime/delete", iconColour, 18));
    QPushButton *copy =
        dialog->addButton(QStringLiteral("Copy AI Prompt"), QStringLiteral("recordedWorkflowCopy"));
    copy->setIcon(appIcon("copy", iconColour, 18));
    // With no steps there is nothing to copy, while Clear and Close stay available.
    copy->setEnabled(shown.hasSteps);
    QPushButton *close =
        dialog->addButton(QStringLiteral("Close"), QStringLiteral("recordedWorkflowClose"));
    QObject::connect(clear, &QPushButton::clicked, dialog,
                     [dialog] { popWith(dialog, "clear"); });
    // Copying leaves the dialog open: no result is popped. The callback is captured by copy and
    // may be empty, in which case the click does nothing.
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [copyPrompt = shown.copyPrompt] {
                         if (copyPrompt)
                             copyPrompt();
                     });
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { popWith(dialog, nullptr); });
    // Kept in a local and awaited in the next statement, for the reason given at runInBackground:
    // no temporary should live in the awaited expression.
    auto route = navigator->showDialog(dialog);
    const Json result = co_await route;
    // Anything but "clear" counts as Close, including the null that the Close button pops.
    co_return result == "clear" ? WorkflowRecorderDialogs::Choice::Clear
                                : WorkflowRecorderDialogs::Choice::Close;
}

// Gives the path of the chosen recording, or nothing when the dialog ends without a choice.
QCoro::Task<std::optional<std::string>>
chooseRecordingFile(QPointer<QWidget> anchor,
                    std::vector<workflowRecordingFiles::RecordingFileEntry> files)
{
    Navigator *navigator = navigatorOf(anchor, "Load Replay");
    auto *dialog = new DialogFrame(QStringLiteral("Load Replay"), QSize(520, 360));
    dialog->setObjectName(QStringLiteral("loadReplayDialog"));
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("loadReplayFiles"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const workflowRecordingFiles::RecordingFileEntry &file : files) {
        const QString modified =
            QDateTime::fromMSecsSinceEpoch(file.modifiedMicros / 1000)
                .toLocalTime()
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        auto *item = new QListWidgetItem(QString::fromStdString(file.fileName) +
                                         QLatin1Char('\n') + modified);
        // The path travels with the item, since the visible text holds just the file name and
        // time.
        item->setData(Qt::UserRole, QString::fromStdString(file.path));
        item->setToolTip(QString::fromStdString(file.path));
        list->addItem(item);
    }
    dialog->contentLayout()->addWidget(list, 1);
    QPushButton *cancel =
        dialog->addButton(QStringLiteral("Cancel"), QStringLiteral("loadReplayCancel"));
    const auto choose = [dialog](QListWidgetItem *item) {
        if (item)
            popWith(dialog, item->data(Qt::UserRole).toString().toStdString());
    };
    // One click chooses and closes at once; activation lets the keyboard do the same.
    QObject::connect(list, &QListWidget::itemClicked, dialog, choose);
    QObject::connect(list, &QListWidget::itemActivated, dialog, choose);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { popWith(dialog, nullptr); });
    // Lets the arrow keys work in the list without a click first.
    list->setFocus();
    auto route = navigator->showDialog(dialog);
    const Json result = co_await route;
    // Cancel pops null, which is not a string; a chosen item pops its path.
    if (!result.is_string())
        co_return std::nullopt;
    co_return result.get<std::string>();
}

} // namespace

// Adds one factory for each of the two view names. The button factory keeps a reference to
// `controls`, so they must live as long as the registry can use it.
void registerWorkflowRecorderWidgets(ViewWidgetRegistry &registry,
                                     WorkflowRecorderControls &controls)
{
    registry.add(
        "workflowRecorderPanel",
        std::make_shared<
            FeatureWidgets<RecorderPanel, WorkflowRecorderControls, RecorderPanelProps>>(controls));
    registry.add("workflowRecorderButton", std::make_shared<RecorderButtonWidgets>(controls));
}

void installWorkflowRecorderDialogs(RuntimeRenderer &renderer, WorkflowRecorderControls &controls)
{
    // The controls may keep these callbacks longer than the renderer lives. The guard then turns
    // null and navigatorOf() throws a Failure, where a raw pointer would dangle.
    QPointer<QWidget> guard(&renderer);
    controls.dialogs.showRecordedWorkflow = [guard](RecordedWorkflowDialog dialog) {
        return showRecordedWorkflow(guard, std::move(dialog));
    };
    controls.dialogs.chooseRecordingFile =
        [guard](std::vector<workflowRecordingFiles::RecordingFileEntry> files) {
            return chooseRecordingFile(guard, std::move(files));
        };
}

void attachWorkflowRecorderWidgets(RuntimeRenderer &renderer, WorkflowRecorderControls &controls)
{
    registerWorkflowRecorderWidgets(renderer.host().factories(), controls);
    installWorkflowRecorderDialogs(renderer, controls);
}

} // namespace ostrevan

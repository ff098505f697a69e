/*
 * Builds and drives the dialog that shows one inspected control and lets a property or its raw
 * node text be edited. attachComponentInspector ties a renderer's inspectRequested signal to
 * showInspectDialog, which asks the inspector for a sheet of ready texts and puts a dialog made
 * from it on the renderer's navigator. The constructor lays that sheet out, and edits go back
 * through the same inspector in runUpdate and runSaveRaw. Both are coroutines that can resume
 * after the dialog is gone, so they check a QPointer before touching it. The inspector is held by
 * plain pointer and reference and must outlive them.
 */
#include "automation/widgets/ComponentInspectDialog.h"

#include "automation/ComponentInspector.h"
#include "common/Failure.h"
#include "common/UnwaitedTask.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/Navigator.h"
#include "uikit/widgets/Snackbar.h"

#include <QApplication>

#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrevan {
namespace {

constexpr QSize inspectContentSize(720, 640);

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

QFont monospaced()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    return font;
}

// A width of 0 keeps the label's natural width; a positive one fixes it, so keys in successive
// rows line up. Plain text format shows markup in a node's data literally instead of rendering it.
QLabel *boldLabel(const QString &text, int width = 0)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    if (width > 0)
        label->setFixedWidth(width);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel *selectableText(const QString &text, bool mono = false)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (mono)
        label->setFont(monospaced());
    return label;
}

QToolButton *copyButton(const QString &objectName)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(QStringLiteral("Copy"));
    button->setToolTip(QStringLiteral("Copy"));
    button->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Used for the identity rows, where an empty value would leave a blank cell; node field values are
// shown as they are.
QString shownOrDash(const std::string &text)
{
    return text.empty() ? QStringLiteral("-") : qText(text);
}

// Focus is dropped before the pop, so a field being edited gets its focus-out while the dialog
// still stands. Without a navigator above the dialog nothing is closed.
void popDialog(QWidget *dialog)
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    if (Navigator *navigator = Navigator::of(dialog))
        navigator->pop();
}

// The node is taken by value because the coroutine outlives the signal emission that supplied it.
// The renderer may be gone by the time this runs, which ends it quietly; a missing navigator is a
// Failure, raised before the inspector is asked for a sheet.
QCoro::Task<> showInspectDialog(QPointer<RuntimeRenderer> renderer, ComponentInspector *inspector,
                                Json node)
{
    if (!renderer)
        co_return;
    Navigator *navigator = Navigator::of(renderer);
    if (!navigator)
        throw Failure("The dialog \"Component Inspect\" cannot be shown outside a window");
    InspectorSheet sheet = inspector->openInspector(node);
    // The result is kept and awaited only at the end, because the route has to be found and tied
    // to the renderer while the dialog is open. With the route as context object, the connection
    // disappears if the dialog closes first.
    auto shown = navigator->showDialog(new ComponentInspectDialog(*inspector, std::move(sheet)));
    // The dialog works through the renderer's inspector: it goes when the renderer does.
    if (DialogRoute *route = navigator->topRoute())
        QObject::connect(renderer.data(), &QObject::destroyed, route, [route] { route->close(); });
    co_await shown;
}

} // namespace

ComponentInspectDialog::ComponentInspectDialog(ComponentInspector &inspector, InspectorSheet sheet,
                                               QWidget *parent)
    : DialogFrame(QStringLiteral("Component Inspect"), inspectContentSize, parent),
      inspector(inspector), sheet_(std::move(sheet))
{
    setObjectName(QStringLiteral("componentInspectDialog"));
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("componentInspectScroll"));
    // The page follows the viewport's width, so long values wrap; with the horizontal scroll bar
    // off, a wider page would be cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    scroll->setWidget(page);
    contentLayout()->addWidget(scroll);

    // Identity rows.
    auto *rows = new QGridLayout;
    rows->setHorizontalSpacing(8);
    rows->setVerticalSpacing(4);
    int line = 0;
    for (const auto &[label, text] : sheet_.rows) {
        rows->addWidget(boldLabel(qText(label), 96), line, 0);
        QLabel *valueLabel = selectableText(shownOrDash(text));
        valueLabel->setObjectName(QStringLiteral("inspectRow_") + qText(label));
        rows->addWidget(valueLabel, line, 1);
        ++line;
    }
    rows->setColumnStretch(1, 1);
    column->addLayout(rows);

    // Node fields.
    auto *fields = new QFrame;
    fields->setObjectName(QStringLiteral("inspectNodeFields"));
    fields->setFrameShape(QFrame::StyledPanel);
    auto *fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(10, 10, 10, 10);
    fieldColumn->setSpacing(6);
    fieldColumn->addWidget(boldLabel(QStringLiteral("Node Fields")));
    // Dividers go between fields only: three fields get two lines, none above the first.
    bool first = true;
    for (const auto &[key, text] : sheet_.nodeFields) {
        if (!first) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Sunken);
            fieldColumn->addWidget(divider);
        }
        first = false;
        auto *fieldRow = new QHBoxLayout;
        fieldRow->addWidget(boldLabel(qText(key), 128));
        fieldRow->addWidget(selectableText(qText(text), true), 1);
        fieldColumn->addLayout(fieldRow);
    }
    column->addWidget(fields);

    // A long text (the prompt runs to some hundred lines) scrolls in its own box, so the editor
    // below it stays within reach.
    const auto addBlock = [&](const std::string &title, const std::string &text,
                              const QString &name) {
        auto *header = new QHBoxLayout;
        header->addWidget(boldLabel(qText(title)), 1);
        QToolButton *copy = copyButton(name + QStringLiteral("Copy"));
        // The text is copied into the handler, since the reference passed to addBlock need not
        // last until the click. this-> picks the member, as the plain name means the constructor's
        // parameter here.
        connect(copy, &QToolButton::clicked, this,
                [this, text] { this->inspector.copyInspectorText(text); });
        header->addWidget(copy);
        column->addLayout(header);
        auto *box = new QPlainTextEdit(qText(text));
        box->setObjectName(name);
        box->setReadOnly(true);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box->setFont(monospaced());
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setFrameShape(QFrame::Box);
        // Counts line breaks, not wrapped lines, and caps at 14. Text with 3 breaks gives 4 lines
        // and a height of 5 line spacings plus 16; text with 100 breaks gives 15 spacings plus 16
        // and scrolls inside the box.
        const int lines = std::min<int>(int(std::count(text.begin(), text.end(), '\n')) + 1, 14);
        box->setFixedHeight(QFontMetrics(box->font()).lineSpacing() * (lines + 1) + 16);
        column->addWidget(box);
    };
    addBlock("AI Builder Prompt", sheet_.prompt, QStringLiteral("inspectPrompt"));

    // The property editor.
    auto *editor = new QHBoxLayout;
    editor->setSpacing(8);
    property = addLabelledField(editor, QStringLiteral("Property"), qText(sheet_.property),
                                QStringLiteral("inspectProperty"), 180);
    value = addLabelledField(editor, QStringLiteral("New value"), qText(sheet_.currentValue),
                             QStringLiteral("inspectNewValue"), 0);
    column->addLayout(editor);

    // Numbers the object names from zero: the first block is inspectBlock0 and its button
    // inspectBlock0Copy.
    int index = 0;
    for (const auto &[title, text] : sheet_.blocks)
        addBlock(title, text, QStringLiteral("inspectBlock%1").arg(index++));

    // The raw node.
    auto *rawHeader = new QHBoxLayout;
    rawHeader->addWidget(boldLabel(QStringLiteral("Raw Node")), 1);
    QToolButton *copyRaw = copyButton(QStringLiteral("inspectRawCopy"));
    rawHeader->addWidget(copyRaw);
    saveRaw = new QPushButton(QStringLiteral("Save Raw Node"));
    saveRaw->setObjectName(QStringLiteral("inspectSaveRaw"));
    rawHeader->addWidget(saveRaw);
    column->addLayout(rawHeader);
    raw = new QPlainTextEdit(qText(sheet_.rawNode));
    raw->setObjectName(QStringLiteral("inspectRawNode"));
    raw->setFont(monospaced());
    const int lineHeight = QFontMetrics(raw->font()).lineSpacing();
    raw->setMinimumHeight(lineHeight * 8 + 12);
    raw->setMaximumHeight(lineHeight * 16 + 12);
    column->addWidget(raw);
    column->addStretch(1);

    QPushButton *copyAll = addButton(QStringLiteral("Copy All"), QStringLiteral("inspectCopyAll"));
    update =
        addButton(QStringLiteral("Update"), QStringLiteral("inspectUpdate"), ButtonStyle::Raised);
    QPushButton *close = addButton(QStringLiteral("Close"), QStringLiteral("inspectClose"));

    // Copies what the editor holds at the click, unsaved edits included, while "Copy All" uses the
    // text prepared with the sheet.
    connect(copyRaw, &QToolButton::clicked, this,
            [this] { this->inspector.copyInspectorText(raw->toPlainText().toStdString()); });
    connect(copyAll, &QPushButton::clicked, this,
            [this] { this->inspector.copyInspectorText(sheet_.copyAllText); });
    connect(close, &QPushButton::clicked, this, [this] { popDialog(this); });
    // A slot cannot await, so the task is handed to logUnwaited.
    const auto startUpdate = [this] { logUnwaited(runUpdate(), "Inspector update"); };
    connect(update, &QPushButton::clicked, this, startUpdate);
    connect(property, &QLineEdit::returnPressed, this, startUpdate);
    connect(value, &QLineEdit::returnPressed, this, startUpdate);
    connect(saveRaw, &QPushButton::clicked, this,
            [this] { logUnwaited(runSaveRaw(), "Inspector raw save"); });
}

QCoro::Task<> ComponentInspectDialog::runUpdate()
{
    // guard and owner live in the coroutine frame, so they stay usable after the await even if the
    // dialog, and with it the inspector member, has been destroyed.
    QPointer<ComponentInspectDialog> guard(this);
    ComponentInspector &owner = inspector;
    try {
        const std::string propertyText = property->text().toStdString();
        const std::string valueText = value->text().toStdString();
        auto updating =
            owner.updateInspectedNodeValue(sheet_.node, propertyText, valueText, sheet_.targetId);
        co_await updating;
    } catch (const std::exception &error) {
        if (owner.showMessage && guard)
            owner.showMessage("Update failed: " + failureText(error));
    }
    // Reached after a failure too: the raw editor is then reloaded from the inspector, replacing
    // anything typed there, and editFinished is emitted. The signal therefore marks the end of an
    // attempt, not its success.
    if (!guard)
        co_return;
    raw->setPlainText(qText(owner.rawNodeAfterUpdate(sheet_.node, sheet_.targetId)));
    Q_EMIT editFinished();
}

// Follows runUpdate's pattern but leaves the raw editor alone, so rejected text stays there to be
// corrected.
QCoro::Task<> ComponentInspectDialog::runSaveRaw()
{
    QPointer<ComponentInspectDialog> guard(this);
    ComponentInspector &owner = inspector;
    try {
        const std::string rawText = raw->toPlainText().toStdString();
        auto saving = owner.saveRawInspectedNode(sheet_.node, rawText, sheet_.targetId);
        co_await saving;
    } catch (const std::exception &error) {
        if (owner.showMessage && guard)
            owner.showMessage("Save failed: " + failureText(error));
    }
    if (guard)
        Q_EMIT editFinished();
}

// Call once per renderer: a second call replaces showMessage but adds another connection, so one
// request would open two dialogs.
void attachComponentInspector(RuntimeRenderer &renderer, ComponentInspector &inspector)
{
    QPointer<RuntimeRenderer> guard(&renderer);
    // The inspector keeps this callback and may call it after the renderer is gone; the message is
    // then dropped.
    inspector.showMessage = [guard](const std::string &message) {
        if (guard)
            Snackbar::show(guard, QString::fromStdString(message));
    };
    QObject::connect(&renderer, &RuntimeRenderer::inspectRequested, &renderer,
                     [guard, inspector = &inspector](const Json &node) {
                         logUnwaited(showInspectDialog(guard, inspector, node),
                                     "Component Inspect");
                     });
}

} // namespace ostrevan

#include "actions/widgets/PluginDataEditorDialog.h"

#include "actions/PluginDataEditor.h"
#include "common/Failure.h"
#include "common/UnwaitedTask.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "uikit/widgets/Navigator.h"
#include "workspace/AppState.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrevan {
namespace {

constexpr QSize variablesContentSize(720, 460);
constexpr QSize rawJsonContentSize(720, 520);

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

void takeFocusAway()
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
}

} // namespace

PluginDataVariablesDialog::PluginDataVariablesDialog(std::shared_ptr<PluginDataEditor> editor,
                                                     TransientMessage showTransientMessage,
                                                     QWidget *parent)
    : DialogFrame(qText(editor->title()), variablesContentSize, parent), editor(std::move(editor)),
      showTransientMessage(std::move(showTransientMessage))
{
    setObjectName(QStringLiteral("pluginDataDialog"));
    QVBoxLayout *content = contentLayout();

    rowsArea = new QScrollArea;
    rowsArea->setObjectName(QStringLiteral("pluginDataRows"));
    rowsArea->setWidgetResizable(true);
    rowsArea->setFrameShape(QFrame::NoFrame);
    rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->addWidget(rowsArea, 1);

    content->addSpacing(8);
    const Json plusIcon = "add";
    auto *add = new QPushButton(runtimeIcon(&plusIcon), QStringLiteral("Add Variable"));
    add->setObjectName(QStringLiteral("pluginDataAddVariable"));
    add->setFlat(true);
    content->addWidget(add, 0, Qt::AlignLeft);
    content->addSpacing(8);
    auto *raw = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                QStringLiteral("JSON"));
    raw->setObjectName(QStringLiteral("pluginDataRawJson"));
    raw->setFlat(true);
    content->addWidget(raw, 0, Qt::AlignLeft);

    QPushButton *cancel = addButton(QStringLiteral("Cancel"), QStringLiteral("pluginDataCancel"));
    QPushButton *save =
        addButton(QStringLiteral("Save"), QStringLiteral("pluginDataSave"), ButtonStyle::Raised);

    connect(add, &QPushButton::clicked, this, [this] {
        this->editor->addRow();
        redraw();
    });
    connect(raw, &QPushButton::clicked, this, [this] {
        QPointer<PluginDataVariablesDialog> guard(this);
        auto edit = [](QPointer<PluginDataVariablesDialog> dialog) -> QCoro::Task<> {
            auto applied = dialog->editRawJson();
            const bool changed = co_await applied;
            if (changed && dialog)
                dialog->redraw();
        };
        logUnwaited(edit(guard), "Raw JSON view");
    });
    connect(cancel, &QPushButton::clicked, this, [this] { close(false); });
    connect(save, &QPushButton::clicked, this, [this] { close(true); });
    redraw();
}

void PluginDataVariablesDialog::redraw()
{
    setTitle(qText(editor->title()));
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("pluginDataRowList"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const auto &rows = editor->rows();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const QString at = QString::number(index);
        const QString key = qText(rows[index].key);
        const QString value = qText(rows[index].value);
        // Named by index and texts, so every field is made afresh with its row's current text.
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("env-row-") + at + u'-' + key + u'-' + value);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        QLineEdit *keyField = addLabelledField(line, QStringLiteral("Key"), key,
                                               QStringLiteral("env-key-") + at + u'-' + key, 220);
        line->addSpacing(12);
        QLineEdit *valueField = addLabelledField(
            line, QStringLiteral("Value"), value, QStringLiteral("env-value-") + at + u'-' + value, 0);
        line->addSpacing(8);
        auto *remove = new QToolButton;
        remove->setObjectName(QStringLiteral("env-delete-") + at);
        remove->setToolTip(QStringLiteral("Delete variable"));
        remove->setText(QStringLiteral("\u2715"));
        remove->setAutoRaise(true);
        remove->setStyleSheet(QStringLiteral("QToolButton { color: #d32f2f; }"));
        line->addWidget(remove, 0, Qt::AlignBottom);
        column->addWidget(row);

        // Typing changes the row at once, without drawing the dialog again.
        connect(keyField, &QLineEdit::textEdited, this, [this, index](const QString &text) {
            editor->setRowKey(index, text.toStdString());
        });
        connect(valueField, &QLineEdit::textEdited, this, [this, index](const QString &text) {
            editor->setRowValue(index, text.toStdString());
        });
        connect(remove, &QToolButton::clicked, this, [this, index] {
            editor->removeRow(index);
            redraw();
        });
    }
    column->addStretch(1);
    // The old rows (and the button that may have asked for this) go once their events are done.
    if (QWidget *old = rowsArea->takeWidget())
        old->deleteLater();
    rowsArea->setWidget(list);
}

void PluginDataVariablesDialog::close(bool saved)
{
    takeFocusAway();
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop(saved);
}

QCoro::Task<bool> PluginDataVariablesDialog::editRawJson()
{
    QPointer<PluginDataVariablesDialog> guard(this);
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return false;
    // The working state outlives this dialog if the dialog goes while the raw view is open.
    std::shared_ptr<PluginDataEditor> working = editor;
    TransientMessage message = showTransientMessage;
    auto *raw = new RawJsonDialog(qText(working->rawJson()));
    auto rawText = std::make_shared<std::string>(raw->rawText());
    connect(raw->editor(), &QPlainTextEdit::textChanged, raw,
            [raw, rawText] { *rawText = raw->rawText(); });
    auto shown = navigator->showDialog(raw);
    const Json result = co_await shown;
    if (!result.is_boolean() || !result.get<bool>())
        co_return false;
    try {
        working->applyRawJson(*rawText);
    } catch (const std::exception &error) {
        if (message)
            message("Invalid JSON: " + failureText(error));
        co_return false;
    }
    co_return bool(guard);
}

RawJsonDialog::RawJsonDialog(const QString &rawText, QWidget *parent)
    : DialogFrame(QStringLiteral("Edit Raw Environment JSON"), rawJsonContentSize, parent)
{
    setObjectName(QStringLiteral("rawJsonDialog"));
    auto *label = new QLabel(QStringLiteral("Raw JSON"));
    contentLayout()->addWidget(label);
    text = new QPlainTextEdit(rawText);
    text->setObjectName(QStringLiteral("rawJsonText"));
    text->setTabChangesFocus(false);
    text->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); "
                                       "border-radius: 4px; }"));
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    contentLayout()->addWidget(text, 1);

    QPushButton *cancel = addButton(QStringLiteral("Cancel"), QStringLiteral("rawJsonCancel"));
    QPushButton *apply = addButton(QStringLiteral("Apply JSON"), QStringLiteral("rawJsonApply"),
                                   ButtonStyle::Raised);
    const auto close = [this](bool applied) {
        takeFocusAway();
        if (Navigator *navigator = Navigator::of(this))
            navigator->pop(applied);
    };
    connect(cancel, &QPushButton::clicked, this, [close] { close(false); });
    connect(apply, &QPushButton::clicked, this, [close] { close(true); });
}

std::string RawJsonDialog::rawText() const
{
    return text->toPlainText().toStdString();
}

QCoro::Task<> editPluginDataDialog(QPointer<QWidget> anchor, AppState &appState, Json action,
                                    TransientMessage showTransientMessage)
{
    auto editor = std::make_shared<PluginDataEditor>(PluginDataEditor::fromAction(action));
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + editor->title() + "\" cannot be shown outside a window");
    auto *dialog = new PluginDataVariablesDialog(editor, std::move(showTransientMessage));
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    // Cancel, a click outside and Escape write nothing.
    if (result.is_boolean() && result.get<bool>())
        appState.setPluginData(editor->key(), editor->savedEntry());
}

} // namespace ostrevan

#include "actions/widgets/PluginFormDialog.h"

#include "actions/PluginForm.h"
#include "common/Failure.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/WheelFocus.h"
#include "uikit/widgets/Navigator.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ostrevan {
namespace {

constexpr int fieldGap = 12;
constexpr int textareaLines = 6;

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

QSize contentSize(double width, double height)
{
    // Sizes from plugins: kept within what a window could show.
    const auto bounded = [](double value) {
        return int(std::lround(std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 100000.0)));
    };
    return QSize(bounded(width), bounded(height));
}

// Plugin text: never read as rich text.
QLabel *plainLabel(const QString &text, const QString &objectName = {})
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel *caption(const QString &text)
{
    QLabel *label = plainLabel(text);
    QFont small = label->font();
    small.setPixelSize(12);
    label->setFont(small);
    return label;
}

} // namespace

PluginFormDialog::PluginFormDialog(std::shared_ptr<PluginForm> formState, QWidget *parent)
    : DialogFrame(qText(formState->title()), contentSize(formState->width(), formState->height()),
                  parent),
      form(std::move(formState))
{
    setObjectName(QStringLiteral("pluginForm"));
    fieldsArea = new QScrollArea;
    fieldsArea->setObjectName(QStringLiteral("pluginFormFields"));
    fieldsArea->setWidgetResizable(true);
    fieldsArea->setFrameShape(QFrame::NoFrame);
    fieldsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentLayout()->addWidget(fieldsArea, 1);

    QPushButton *cancel = addButton(QStringLiteral("Cancel"), QStringLiteral("pluginFormCancel"));
    QPushButton *save = addButton(qText(form->submitText()), QStringLiteral("pluginFormSave"),
                                  ButtonStyle::Raised);
    save->setEnabled(form->submitCommand().has_value());
    connect(cancel, &QPushButton::clicked, this, [this] { close(false); });
    connect(save, &QPushButton::clicked, this, [this] { close(true); });
    redraw();
}

void PluginFormDialog::redraw()
{
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("pluginFormFieldList"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    for (const PluginForm::Field &field : form->fields()) {
        if (!field.shown())
            continue;
        const std::string name = field.name;
        const QString label = qText(field.label);
        const QString key = qText(name);
        const std::string &type = field.type;

        if (type == "text" || type == "number") {
            auto *line = new QHBoxLayout;
            line->setContentsMargins(0, 0, 0, 0);
            QLineEdit *edit = addLabelledField(line, label, qText(form->text(name)),
                                               QStringLiteral("pluginFormText-") + key, 0);
            if (type == "number")
                edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            connect(edit, &QLineEdit::textEdited, this, [this, name](const QString &text) {
                form->setText(name, text.toStdString());
            });
            column->addLayout(line);
        } else if (type == "textarea") {
            column->addWidget(caption(label));
            auto *edit = new QPlainTextEdit(qText(form->text(name)));
            edit->setObjectName(QStringLiteral("pluginFormTextarea-") + key);
            edit->setTabChangesFocus(true);
            edit->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); "
                                               "border-radius: 4px; }"));
            const int lineHeight = QFontMetrics(edit->font()).lineSpacing();
            edit->setFixedHeight(lineHeight * textareaLines + 16);
            connect(edit, &QPlainTextEdit::textChanged, this, [this, name, edit] {
                form->setText(name, edit->toPlainText().toStdString());
            });
            column->addWidget(edit);
        } else if (type == "checkbox") {
            auto *box = new QCheckBox(label);
            box->setObjectName(QStringLiteral("pluginFormCheckbox-") + key);
            box->setChecked(form->checked(name));
            connect(box, &QCheckBox::toggled, this, [this, name](bool ticked) {
                form->setChecked(name, ticked);
                redraw();
            });
            column->addWidget(box);
        } else if (type == "select") {
            if (field.options.empty()) {
                column->addWidget(plainLabel(QStringLiteral("No options supplied for: ") + label,
                                             QStringLiteral("pluginFormSelect-") + key));
            } else {
                column->addWidget(caption(label));
                auto *box = new QComboBox;
                box->setObjectName(QStringLiteral("pluginFormSelect-") + key);
                takeWheelOnlyWithFocus(box);
                for (const std::string &option : field.options)
                    box->addItem(qText(option));
                const std::string current = form->selected(field);
                const auto at = std::find(field.options.begin(), field.options.end(), current);
                box->setCurrentIndex(int(at - field.options.begin()));
                // The field is copied: the redraw below replaces this combo box, not the form.
                connect(box, &QComboBox::activated, this, [this, field](int index) {
                    form->select(field, index >= 0 && std::size_t(index) < field.options.size()
                                            ? field.options[std::size_t(index)]
                                            : std::string());
                    redraw();
                });
                column->addWidget(box);
            }
        } else if (type == "mapEditor") {
            QLabel *title = plainLabel(label);
            QFont bold = title->font();
            bold.setWeight(QFont::Bold);
            title->setFont(bold);
            column->addWidget(title);
            column->addSpacing(8);
            const std::vector<MapEditorRow> &rows = form->rows(name);
            if (rows.empty())
                column->addWidget(plainLabel(QStringLiteral("No entries added")));
            for (std::size_t index = 0; index < rows.size(); ++index) {
                const MapEditorRow &row = rows[index];
                const std::string rowId = row.id;
                const QString suffix = key + u'-' + qText(rowId);
                if (index > 0)
                    column->addSpacing(8);
                auto *lineWidget = new QWidget;
                lineWidget->setObjectName(QStringLiteral("pluginFormRow-") + suffix);
                auto *line = new QHBoxLayout(lineWidget);
                line->setContentsMargins(0, 0, 0, 0);
                line->setSpacing(0);
                QLineEdit *keyField =
                    addLabelledField(line, qText(field.keyLabel), qText(row.keyText),
                                     QStringLiteral("pluginFormRowKey-") + suffix, 220);
                line->addSpacing(12);
                QLineEdit *valueField =
                    addLabelledField(line, qText(field.valueLabel), qText(row.valueText),
                                     QStringLiteral("pluginFormRowValue-") + suffix, 0);
                line->addSpacing(8);
                auto *remove = new QToolButton;
                remove->setObjectName(QStringLiteral("pluginFormRowDelete-") + suffix);
                remove->setToolTip(QStringLiteral("Delete row"));
                remove->setText(QStringLiteral("\u2715"));
                remove->setAutoRaise(true);
                remove->setStyleSheet(QStringLiteral("QToolButton { color: #d32f2f; }"));
                line->addWidget(remove, 0, Qt::AlignBottom);
                connect(keyField, &QLineEdit::textEdited, this,
                        [this, name, rowId](const QString &text) {
                            form->setRowKey(name, rowId, text.toStdString());
                        });
                connect(valueField, &QLineEdit::textEdited, this,
                        [this, name, rowId](const QString &text) {
                            form->setRowValue(name, rowId, text.toStdString());
                        });
                connect(remove, &QToolButton::clicked, this, [this, name, rowId] {
                    form->removeRow(name, rowId);
                    redraw();
                });
                column->addWidget(lineWidget);
            }
            const Json addIcon = "add";
            auto *add = new QPushButton(runtimeIcon(&addIcon), qText(field.addText));
            add->setObjectName(QStringLiteral("pluginFormAddRow-") + key);
            add->setFlat(true);
            connect(add, &QPushButton::clicked, this, [this, name] {
                form->addRow(name);
                redraw();
            });
            column->addSpacing(8);
            column->addWidget(add, 0, Qt::AlignLeft);
        } else {
            column->addWidget(plainLabel(QStringLiteral("Unsupported field type: ") + qText(type),
                                         QStringLiteral("pluginFormUnsupported-") + key));
        }
        column->addSpacing(fieldGap);
    }
    column->addStretch(1);
    // The old controls (and the one that may have asked for this) go once their events are done.
    if (QWidget *old = fieldsArea->takeWidget())
        old->deleteLater();
    fieldsArea->setWidget(list);
}

void PluginFormDialog::close(bool saved)
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop(saved);
}

QCoro::Task<bool> showPluginFormDialog(QPointer<QWidget> anchor, std::shared_ptr<PluginForm> form)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + form->title() + "\" cannot be shown outside a window");
    auto *dialog = new PluginFormDialog(std::move(form));
    auto shown = navigator->showDialog(dialog);
    const Json result = co_await shown;
    co_return result.is_boolean() && result.get<bool>();
}

} // namespace ostrevan

#include "platform/widgets/DialogFilePicker.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QStringList>

namespace ostrevan {
namespace {

QCoro::Task<std::optional<std::string>> runDialog(QFileDialog *dialog)
{
    QPointer<QFileDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst().toStdString();
}

} // namespace

DialogFilePicker::DialogFilePicker(QWidget *window) : window(window) {}

QCoro::Task<std::optional<std::string>> DialogFilePicker::pickFile(
    std::string title, std::vector<std::string> extensions)
{
    auto *dialog = new QFileDialog(window, QString::fromStdString(title));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!extensions.empty()) {
        QStringList patterns;
        for (const std::string &extension : extensions)
            patterns << QStringLiteral("*.") + QString::fromStdString(extension);
        dialog->setNameFilter(QStringLiteral("Files (%1)").arg(patterns.join(u' ')));
    }
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<std::string>> DialogFilePicker::pickDirectory(std::string title)
{
    auto *dialog = new QFileDialog(window, QString::fromStdString(title));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    co_return co_await runDialog(dialog);
}

} // namespace ostrevan

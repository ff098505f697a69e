#include "platform/widgets/DialogFilePicker.h"

#include <QCoroFuture>
#include <QFileDialog>
#include <QPromise>
#include <QStringList>

namespace ostrevan {
namespace {

// Every file the dialog reports when it is accepted; none when it was cancelled or destroyed
// unanswered (its window closed).
QCoro::Task<std::vector<std::string>> runFilesDialog(QFileDialog *dialog)
{
    auto promise = std::make_shared<QPromise<std::vector<std::string>>>();
    promise->start();
    QFuture<std::vector<std::string>> future = promise->future();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, promise](int result) {
        std::vector<std::string> choice;
        if (result == QDialog::Accepted) {
            for (const QString &file : dialog->selectedFiles())
                choice.push_back(file.toStdString());
        }
        promise->addResult(choice);
        promise->finish();
        dialog->deleteLater();
    });
    dialog->open();
    co_await future;
    co_return future.resultCount() > 0 ? future.result() : std::vector<std::string>{};
}

QCoro::Task<std::optional<std::string>> runDialog(QFileDialog *dialog)
{
    // The choice is read while the dialog reports it; a dialog destroyed unanswered (its window
    // closed) ends the pick with none.
    auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
    promise->start();
    QFuture<std::optional<std::string>> future = promise->future();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, promise](int result) {
        std::optional<std::string> choice;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            choice = dialog->selectedFiles().constFirst().toStdString();
        promise->addResult(choice);
        promise->finish();
        dialog->deleteLater();
    });
    dialog->open();
    co_await future;
    co_return future.resultCount() > 0 ? future.result() : std::nullopt;
}

void setExtensionFilter(QFileDialog *dialog, const std::vector<std::string> &extensions)
{
    if (extensions.empty())
        return;
    QStringList patterns;
    for (const std::string &extension : extensions)
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    dialog->setNameFilter(QStringLiteral("Files (%1)").arg(patterns.join(u' ')));
}

} // namespace

DialogFilePicker::DialogFilePicker(QWidget *window) : window(window) {}

QCoro::Task<std::optional<std::string>>
DialogFilePicker::pickFile(std::string title, std::vector<std::string> extensions)
{
    auto *dialog = new QFileDialog(window, QString::fromStdString(title));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    setExtensionFilter(dialog, extensions);
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::vector<std::string>>
DialogFilePicker::pickFiles(std::string title, std::vector<std::string> extensions)
{
    auto *dialog = new QFileDialog(window, QString::fromStdString(title));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    setExtensionFilter(dialog, extensions);
    co_return co_await runFilesDialog(dialog);
}

QCoro::Task<std::optional<std::string>> DialogFilePicker::pickDirectory(std::string title)
{
    auto *dialog = new QFileDialog(window, QString::fromStdString(title));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<std::string>>
DialogFilePicker::pickSaveFile(std::string title, std::string suggestedName,
                               std::vector<std::string> extensions)
{
    auto *dialog = new QFileDialog(window, QString::fromStdString(title));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    setExtensionFilter(dialog, extensions);
    // No default suffix: the name is used as the user typed it.
    dialog->selectFile(QString::fromStdString(suggestedName));
    co_return co_await runDialog(dialog);
}

} // namespace ostrevan

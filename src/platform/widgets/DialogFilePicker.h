#pragma once

#include "platform/FilePicker.h"

#include <QPointer>
#include <QWidget>

namespace ostrevan {

// The platform's file and folder dialogs (QFileDialog, native where the platform has one),
// opened without blocking over `window`.
class DialogFilePicker : public FilePicker
{
public:
    explicit DialogFilePicker(QWidget *window = nullptr);

    QCoro::Task<std::optional<std::string>> pickFile(std::string title,
                                                     std::vector<std::string> extensions) override;
    QCoro::Task<std::vector<std::string>> pickFiles(std::string title,
                                                    std::vector<std::string> extensions) override;
    QCoro::Task<std::optional<std::string>> pickDirectory(std::string title) override;
    QCoro::Task<std::optional<std::string>>
    pickSaveFile(std::string title, std::string suggestedName,
                 std::vector<std::string> extensions) override;

private:
    QPointer<QWidget> window;
};

} // namespace ostrevan

#include "platform/FilePicker.h"

namespace ostrevan {
namespace {

FilePicker *installedPicker = nullptr;

} // namespace

QCoro::Task<std::vector<std::string>> FilePicker::pickFiles(std::string title,
                                                           std::vector<std::string> extensions)
{
    std::vector<std::string> picked;
    if (std::optional<std::string> file = co_await pickFile(std::move(title), std::move(extensions)))
        picked.push_back(std::move(*file));
    co_return picked;
}

FilePicker *filePicker()
{
    return installedPicker;
}

void setFilePicker(FilePicker *picker)
{
    installedPicker = picker;
}

} // namespace ostrevan

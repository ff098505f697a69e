#include "platform/FilePicker.h"

namespace ostrevan {
namespace {

FilePicker *installedPicker = nullptr;

} // namespace

FilePicker *filePicker()
{
    return installedPicker;
}

void setFilePicker(FilePicker *picker)
{
    installedPicker = picker;
}

} // namespace ostrevan

#pragma once

#include <QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// The native file and folder pickers. The window installs the dialog-backed picker; tests use a
// scripted one. Every pick completes with the chosen path, or none when the user cancelled.
class FilePicker
{
public:
    virtual ~FilePicker() = default;

    // One existing file; `extensions` (without dots, e.g. "js", "json") narrows the choice when
    // not empty.
    virtual QCoro::Task<std::optional<std::string>> pickFile(std::string title,
                                                            std::vector<std::string> extensions) = 0;
    // Existing files, in the picker's order; none when the user cancelled. The default offers a
    // single pick.
    virtual QCoro::Task<std::vector<std::string>> pickFiles(std::string title,
                                                           std::vector<std::string> extensions);
    // One existing folder.
    virtual QCoro::Task<std::optional<std::string>> pickDirectory(std::string title) = 0;
    // A file to write, existing or not, as the user typed or chose it (no extension is added).
    // `suggestedName` fills the name field; `extensions` narrow what is listed when not empty.
    virtual QCoro::Task<std::optional<std::string>>
    pickSaveFile(std::string title, std::string suggestedName,
                 std::vector<std::string> extensions) = 0;
};

// The picker in force; none until the window installs one (picks then fail).
FilePicker *filePicker();
// Installs `picker` (nullptr removes it). The caller keeps ownership.
void setFilePicker(FilePicker *picker);

} // namespace ostrevan

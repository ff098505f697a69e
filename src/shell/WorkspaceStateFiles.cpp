#include "shell/WorkspaceStateFiles.h"

#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/Json.h"
#include "common/Text.h"
#include "platform/FilePicker.h"
#include "workspace/WorkspaceTabRestore.h"
#include "shell/WorkspaceTabs.h"
#include "workspace/AppState.h"

#include <QPointer>

namespace ostrevan {
namespace {

FilePicker &installedPicker()
{
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No file picker is available");
    return *picker;
}

} // namespace

WorkspaceStateFiles::WorkspaceStateFiles(AppState &appState) : appState(appState) {}

std::string WorkspaceStateFiles::shownFileName(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

QCoro::Task<std::optional<std::string>> WorkspaceStateFiles::saveWorkspaceStateFile()
{
    QPointer<AppState> state(&appState);
    // Arguments are built before the co_await: g++ 12 cannot keep an initializer list there.
    std::vector<std::string> extensions{"json"};
    const std::optional<std::string> path = co_await installedPicker().pickSaveFile(
        "Save workspace state", suggestedFileName, std::move(extensions));
    if (!path || trimmedText(*path).empty() || !state)
        co_return std::nullopt;
    // The path as the user gave it: not trimmed, no extension added. Written through a
    // temporary file where the folder allows one, so a failed write never leaves half a file.
    replaceFileContent(QString::fromStdString(*path), dumpJson(state->exportSnapshot(), 2),
                       DirectWriteFallback::Allowed);
    co_await state->save();
    co_return std::string("Workspace state saved to ") + shownFileName(*path);
}

QCoro::Task<std::optional<std::string>> WorkspaceStateFiles::loadWorkspaceStateFile()
{
    QPointer<AppState> state(&appState);
    const std::optional<std::string> path =
        co_await installedPicker().pickFile("Load workspace state", std::vector<std::string>());
    if (!path || !state)
        co_return std::nullopt;
    const Json decoded = parseJson(readUtf8File(QString::fromStdString(*path), fileSizeLimit));
    if (!decoded.is_object())
        throw Failure("Workspace state file must contain a JSON object.");
    // Reads every part before it changes anything; nothing of the running plugin data stays.
    state->applySnapshot(decoded);
    // After the apply, which cannot be interrupted: a file that fails leaves a pending tab
    // restore in place.
    cancelPendingRuntimeAppStateTabRestore();
    // The loaded workspace is the content of the loaded active tab.
    setWorkspaceContentTabId(std::nullopt);
    state->notifyListeners();
    increaseRuntimeAppStateTabsRevision();
    co_await state->save();
    co_return std::string("Workspace state loaded from ") + shownFileName(*path);
}

} // namespace ostrevan

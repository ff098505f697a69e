#pragma once

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrevan {

class AppState;

// Workspace state files: the whole workspace written to a JSON file the user chooses, and a
// workspace replaced by such a file. The file is a workspace snapshot with a two-space indent,
// the same form as the state file; the workspace tabs travel inside its plugin data.
class WorkspaceStateFiles
{
public:
    explicit WorkspaceStateFiles(AppState &appState);

    static constexpr const char *suggestedFileName = "ostrevan-workspace-state.json";
    // The largest file a load reads; a workspace holds at most a few responses of 5 MB each.
    static constexpr std::int64_t fileSizeLimit = 256 * 1024 * 1024;

    // Asks for a path, writes the snapshot there and saves the workspace. Completes with the
    // message for the window, or none when the user chose nothing. A failed write leaves the
    // workspace unsaved and throws.
    QCoro::Task<std::optional<std::string>> saveWorkspaceStateFile();
    // Asks for a file and replaces the whole workspace, plugin data included, by its snapshot,
    // then saves. The file is read and checked completely before anything changes: a file that
    // cannot be read, is not a JSON object or holds parts that cannot be read throws and
    // changes nothing. Completes with the message for the window, or none when cancelled.
    QCoro::Task<std::optional<std::string>> loadWorkspaceStateFile();

    // The part of `path` after its last '/' or '\' (the whole path when it has neither).
    static std::string shownFileName(const std::string &path);

private:
    AppState &appState;
};

} // namespace ostrevan

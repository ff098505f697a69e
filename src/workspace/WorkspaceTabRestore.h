#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// The pending restore of a workspace tab: a switch to a tab kept in the minimal form writes the
// tab's request and response back a moment later. One restore is pending at most, for the
// whole process; starting a send or loading a workspace state file cancels it.
namespace ostrevan {

// Replaces any pending restore by `restore`, run once after `delay` on the UI thread. The slot
// is empty again when `restore` runs; a failure of `restore` goes to the log.
void armPendingRuntimeAppStateTabRestore(std::chrono::milliseconds delay,
                                          std::function<void()> restore);
// Cancels the pending restore, if any, and empties the slot.
void cancelPendingRuntimeAppStateTabRestore();
bool hasPendingRuntimeAppStateTabRestore();

// The workspace tab whose content the workspace holds: the tab a switch comes from until its
// restore has run (or for good, when the restore was cancelled), the tab just made or
// restored otherwise. None, at start and after a workspace state file was loaded, means the
// active tab. One for the whole process, like the pending restore.
std::optional<std::string> workspaceContentTabId();
void setWorkspaceContentTabId(std::optional<std::string> id);

} // namespace ostrevan

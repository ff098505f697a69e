#pragma once

#include <chrono>
#include <functional>

// The pending restore of a workspace tab: a switch to a tab kept in the minimal form writes the
// tab's request and response back a moment later. One restore is pending at most, for the
// whole process; starting a send or loading a workspace state file cancels it.
namespace ostrevan {

// Replaces any pending restore by `restore`, run once after `delay` on the UI thread. The slot
// is empty again when `restore` runs; a failure of `restore` goes to the log.
void _armPendingRuntimeAppStateTabRestore(std::chrono::milliseconds delay,
                                          std::function<void()> restore);
// Cancels the pending restore, if any, and empties the slot.
void _cancelPendingRuntimeAppStateTabRestore();
bool _hasPendingRuntimeAppStateTabRestore();

} // namespace ostrevan

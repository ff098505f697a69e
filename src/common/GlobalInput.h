#pragma once

#include <cstdint>

namespace ostrevan {

// The process-wide time of the last user input anywhere in the window, in epoch microseconds;
// 0 (the epoch) until the first input. Pointer events, presses on plugin controls and the UI
// robot's synthetic scrolling stamp it; the plugin host holds rebuilds back while it is recent.
std::int64_t lastGlobalInputAt();
// Stamps the last input with the current time.
void markGlobalInput();
// Sets the last input time directly (tests, and callers that carry their own event time).
void setLastGlobalInputAt(std::int64_t micros);

} // namespace ostrevan

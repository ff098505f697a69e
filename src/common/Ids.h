#pragma once

#include <string>

namespace ostrevan {

// Ids made from the clock. Each maker never returns the same value twice in one process: when
// the clock has not moved past the last id it made, the next id is the last one plus one, so
// two objects made within one millisecond still differ.
std::string newMillisecondId();
std::string newMicrosecondId();

} // namespace ostrevan

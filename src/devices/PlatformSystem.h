#pragma once

#include "common/Json.h"

namespace ostrevan {

// Facts about this machine and this program, as the platform operations report them. Each
// answer is the ok form's data (the operation's own keys, in order).
class PlatformSystem
{
public:
    // The operation names grouped by category, as plugins discover them.
    Json capabilities() const;
    Json systemInfo() const;
    Json localeInfo() const;
    // Names always; values only when `includeValues`.
    Json environment(bool includeValues) const;
    // Each directory as a path, or null when the platform has none (never a failure).
    Json paths() const;
};

} // namespace ostrevan

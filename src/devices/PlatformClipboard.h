#pragma once

#include "common/Json.h"

namespace ostrevan {

// The clipboard operations, on the clipboard the window installed.
class PlatformClipboard
{
public:
    Json read() const;
    Json write(const Json &action) const;
};

} // namespace ostrevan

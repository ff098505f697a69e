#pragma once

#include "platform/UriLauncher.h"

namespace ostrevan {

// The desktop's URL opener (QDesktopServices): on Linux the desktop's default handlers.
class DesktopUriLauncher : public UriLauncher
{
public:
    bool launch(const QUrl &uri) override;
};

} // namespace ostrevan

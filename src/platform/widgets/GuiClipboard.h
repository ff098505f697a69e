#pragma once

#include "platform/Clipboard.h"

namespace ostrevan {

// The desktop's clipboard, through the GUI application's clipboard.
class GuiClipboard : public Clipboard
{
public:
    std::string text() override;
    void setText(const std::string &text) override;
};

} // namespace ostrevan

#pragma once

#include <string>

namespace ostrevan {

// The system clipboard's plain text. The window installs the desktop's clipboard; tests use a
// fake one.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    // The clipboard's text; empty when it holds none.
    virtual std::string text() = 0;
    virtual void setText(const std::string &text) = 0;
};

// The clipboard in force; none until the window installs one.
Clipboard *clipboard();
// Installs `clipboard` (nullptr removes it). The caller keeps ownership.
void setClipboard(Clipboard *clipboard);

} // namespace ostrevan

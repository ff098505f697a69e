#pragma once

#include "platform/Clipboard.h"

#include <string>

namespace ostrevan {

// A clipboard in memory that installs itself while alive.
class FakeClipboard : public Clipboard
{
public:
    FakeClipboard() { setClipboard(this); }
    ~FakeClipboard() override { setClipboard(nullptr); }

    std::string content;

    std::string text() override { return content; }
    void setText(const std::string &text) override { content = text; }
};

} // namespace ostrevan

#include "devices/PlatformClipboard.h"

#include "common/Failure.h"
#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "platform/Clipboard.h"

namespace ostrevan {
namespace {

Clipboard &installedClipboard()
{
    Clipboard *board = clipboard();
    if (!board)
        throw Failure("The clipboard is not available.");
    return *board;
}

} // namespace

Json PlatformClipboard::read() const
{
    const std::string text = installedClipboard().text();
    Json data = Json::object();
    data["text"] = text;
    data["hasText"] = !text.empty();
    return data;
}

Json PlatformClipboard::write(const Json &action) const
{
    const std::string text = deviceValues::textField(action, "text");
    installedClipboard().setText(text);
    Json data = Json::object();
    data["textLength"] = utf16Length(text);
    data["written"] = true;
    return data;
}

} // namespace ostrevan

#include "platform/Clipboard.h"

namespace ostrevan {
namespace {

Clipboard *installedClipboard = nullptr;

} // namespace

Clipboard *clipboard()
{
    return installedClipboard;
}

void setClipboard(Clipboard *replacement)
{
    installedClipboard = replacement;
}

} // namespace ostrevan

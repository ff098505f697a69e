#include "platform/UriLauncher.h"

namespace ostrevan {
namespace {

UriLauncher *installedLauncher = nullptr;

} // namespace

UriLauncher *uriLauncher()
{
    return installedLauncher;
}

void setUriLauncher(UriLauncher *launcher)
{
    installedLauncher = launcher;
}

} // namespace ostrevan

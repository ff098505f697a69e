#include "platform/widgets/DesktopUriLauncher.h"

#include <QDesktopServices>

namespace ostrevan {

bool DesktopUriLauncher::launch(const QUrl &uri)
{
    return QDesktopServices::openUrl(uri);
}

} // namespace ostrevan

#include "runtime/widgets/WebEngineSetup.h"

#include <QCoreApplication>

#include <unistd.h>

namespace ostrevan {

void prepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine's process sandbox cannot run as root (containers, CI machines): without this
    // the first web view would end the program.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace ostrevan

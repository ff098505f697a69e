#include "workspace/SupportDirectory.h"

#include "common/Failure.h"

#include <QDir>
#include <QStandardPaths>

namespace ostrevan {

QString appSupportDirectory()
{
    const QString named = qEnvironmentVariable("OSTREVAN_SUPPORT_DIR").trimmed();
    if (named.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(named))
        throw Failure("Cannot create the support directory " + named.toStdString());
    return named;
}

} // namespace ostrevan

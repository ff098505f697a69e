#include "workspace/SupportDirectory.h"

#include "common/DebugLog.h"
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

QString appDataDirectory()
{
    try {
        return appSupportDirectory();
    } catch (const std::exception &error) {
        debugPrint("The support directory cannot be used, data files go to the documents "
                   "directory: " +
                   failureText(error));
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw Failure("Neither the support directory nor the documents directory can be used");
    return documents;
}

} // namespace ostrevan

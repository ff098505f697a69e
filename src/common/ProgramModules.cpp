#include "common/ProgramModules.h"

#include "common/DebugLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace ostrevan {

ProgramModuleEntry loadProgramModule(const char *fileName, const char *buildPath,
                                     const char *entryName)
{
    QString path = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(fileName);
    if (!QFileInfo::exists(path))
        path = QString::fromUtf8(buildPath);
    // A QLibrary leaves its library loaded when it goes, which is what the module's objects need.
    QLibrary library(path);
    ProgramModuleEntry loaded;
    loaded.entry = reinterpret_cast<void *>(library.resolve(entryName));
    if (!loaded.entry) {
        loaded.failure = QFileInfo::exists(path)
                             ? library.errorString().toStdString()
                             : std::string(fileName) + " was not found beside the program.";
        debugPrint(std::string("MODULES ") + fileName + " unavailable: " + loaded.failure);
    }
    return loaded;
}

} // namespace ostrevan

#include "platform/PrivateTemporaryDirectory.h"

#include "common/Failure.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrevan {

#ifdef Q_OS_UNIX
QString privateTemporaryDirectory()
{
    const QString path =
        QDir(QDir::tempPath()).filePath(QStringLiteral("ostrevan-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(path);
    const auto refuse = [&path](const std::string &why) {
        return Failure("The private temporary directory " + path.toStdString() + " " + why);
    };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw refuse(std::string("cannot be created: ") + std::strerror(errno));
    struct stat entry
    {
    };
    if (::lstat(native.constData(), &entry) != 0)
        throw refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISDIR(entry.st_mode))
        throw refuse("is not a directory.");
    if (entry.st_uid != ::getuid())
        throw refuse("belongs to another user.");
    if ((entry.st_mode & 077) != 0)
        throw refuse("is open to other users.");
    return path;
}
#else
QString privateTemporaryDirectory()
{
    // The per-user temporary directory is already private on this platform.
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("ostrevan"));
    if (!QDir().mkpath(path))
        throw Failure("The temporary directory " + path.toStdString() + " cannot be created.");
    return path;
}
#endif

} // namespace ostrevan

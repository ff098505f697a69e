#include "common/FileWrites.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"

#include <QFile>
#include <QSaveFile>

namespace ostrevan {

void replaceFileContent(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure("Cannot write " + path.toStdString() + ": " +
                      file.errorString().toStdString());
    // A short write sets the device error, which makes commit fail and discard the temporary file.
    file.write(content);
    if (!file.commit())
        throw Failure("Cannot write " + path.toStdString() + ": " +
                      file.errorString().toStdString());
}

QString copyUnreadableFileAside(const QString &path)
{
    const QString copy = path + QStringLiteral(".unreadable-") + QString::number(epochMicros());
    if (!QFile::copy(path, copy))
        throw Failure("Cannot keep a copy of the unreadable file " + path.toStdString() +
                      "; it is left as it is");
    debugPrint("Kept the unreadable file " + path.toStdString() + " as " + copy.toStdString());
    return copy;
}

} // namespace ostrevan

#include "common/FileWrites.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ostrevan {

std::string readUtf8File(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure("Cannot read " + path.toStdString() + ": " +
                      file.errorString().toStdString());
    // One byte past the limit tells a file at the limit from a longer one, also when the file
    // grows while it is read.
    const QByteArray bytes = maxBytes < 0 ? file.readAll() : file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw Failure("Cannot read " + path.toStdString() + ": " +
                      file.errorString().toStdString());
    if (maxBytes >= 0 && bytes.size() > maxBytes)
        throw Failure("Cannot read " + path.toStdString() + ": the file is larger than " +
                      std::to_string(maxBytes) + " bytes");
    std::string text = bytes.toStdString();
    if (!isValidUtf8(text))
        throw Failure("Cannot read " + path.toStdString() + ": the file is not UTF-8 text");
    return text;
}

void replaceFileContent(const QString &path, std::string_view content, DirectWriteFallback fallback)
{
    replaceFileContent(path, std::vector<std::string_view>{content}, fallback);
}

void replaceFileContent(const QString &path, const std::vector<std::string_view> &pieces,
                        DirectWriteFallback fallback)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(fallback == DirectWriteFallback::Allowed);
    // Unbuffered, so that the byte count of each write is what reached the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Failure("Cannot write " + path.toStdString() + ": " +
                      file.errorString().toStdString());
    // A short write (full disk, size limit) is not an error to the device, and commit would
    // rename the cut-short file over the target: it must be caught here.
    for (const std::string_view piece : pieces) {
        if (piece.empty())
            continue;
        if (file.write(piece.data(), qint64(piece.size())) != qint64(piece.size())) {
            const QString error = file.errorString();
            file.cancelWriting(); // the temporary file is removed with the device
            throw Failure("Cannot write " + path.toStdString() + ": only part of the content " +
                          "could be written (" + error.toStdString() + ")");
        }
    }
    if (!file.commit())
        throw Failure("Cannot write " + path.toStdString() + ": " +
                      file.errorString().toStdString());
}

int removeLeftoverWriteTemporaries(const QString &directory, const QStringList &fileNames)
{
    int removed = 0;
    const QDir folder(directory);
    for (const QString &fileName : fileNames) {
        // The temporary file of a write is the target's name, a dot and six random letters
        // (digits too, where the platform's temporary names use them).
        const QStringList candidates =
            folder.entryList({fileName + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
        for (const QString &candidate : candidates) {
            const QString suffix = candidate.mid(fileName.size() + 1);
            bool ownPattern = suffix.size() == 6;
            for (const QChar c : suffix)
                ownPattern = ownPattern && c.unicode() < 128 && c.isLetterOrNumber();
            const QFileInfo info(folder.filePath(candidate));
            if (!ownPattern || info.isSymLink() || !info.isFile())
                continue;
            if (QFile::remove(info.filePath())) {
                ++removed;
                debugPrint("Removed the leftover temporary file " + info.filePath().toStdString());
            }
        }
    }
    return removed;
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

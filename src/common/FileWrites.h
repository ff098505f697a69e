#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan {

// Whether a write may go straight into the file where no temporary file can be made beside it
// (a folder the user may not create files in, while the file itself is writable). Only files
// that the user names take that risk; the system's own files never do.
enum class DirectWriteFallback
{
    Refused,
    Allowed
};

// Replaces the file's content through a temporary file renamed over it, so a crash or a failed
// write leaves either the old content or the new, never a cut-short file. Throws Failure naming
// the path; the previous file is then untouched (except after a direct write that failed).
void replaceFileContent(const QString &path, std::string_view content,
                        DirectWriteFallback fallback = DirectWriteFallback::Refused);
// The same, for content given as pieces written one after another: a content of megabytes that
// is made of a few large texts is never put together in memory.
void replaceFileContent(const QString &path, const std::vector<std::string_view> &pieces,
                        DirectWriteFallback fallback = DirectWriteFallback::Refused);
inline void replaceFileContent(const QString &path, const QByteArray &content)
{
    replaceFileContent(path, std::string_view(content.constData(), std::size_t(content.size())));
}
inline void replaceFileContent(const QString &path, const char *content)
{
    replaceFileContent(path, std::string_view(content));
}

// Removes what writes through replaceFileContent that were cut short (the program killed in the
// middle) left in `directory` beside the files named in `fileNames`: regular files named after
// one of them, a dot and six letters or digits, the temporary names of those writes. Nothing else
// is touched. Returns how many were removed; what cannot be removed is left.
int removeLeftoverWriteTemporaries(const QString &directory, const QStringList &fileNames);

// The file's content, which must be UTF-8 text. With `maxBytes` >= 0 at most that many bytes are
// read: a longer file fails. Throws Failure naming the path.
std::string readUtf8File(const QString &path, qint64 maxBytes = -1);

// Copies a file that could not be read to "<path>.unreadable-<epoch micros>" before anything
// overwrites it, and returns the copy's path. Throws Failure when the copy cannot be made.
QString copyUnreadableFileAside(const QString &path);

} // namespace ostrevan

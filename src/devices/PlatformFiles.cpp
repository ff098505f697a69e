#include "devices/PlatformFiles.h"

#include "common/Clock.h"
#include "common/FileWrites.h"
#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformResult.h"
#include "platform/FilePicker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrevan {
namespace {

using namespace deviceValues;

std::string requiredPath(const Json &action)
{
    std::string path = trimmedText(textField(action, "path"));
    if (path.empty())
        throw PlatformOperationError("path is required.");
    return path;
}

FilePicker &installedPicker()
{
    FilePicker *picker = filePicker();
    if (!picker)
        throw Failure("No file picker is available.");
    return *picker;
}

Json isoTime(const QDateTime &time)
{
    return time.isValid() ? Json(isoLocal(time.toMSecsSinceEpoch() * 1000)) : Json();
}

Json pickedFile(const std::string &path)
{
    const QFileInfo info(QString::fromStdString(path));
    const std::string name = info.fileName().toStdString();
    const std::size_t dot = name.rfind('.');
    Json file = Json::object();
    file["name"] = name;
    file["path"] = path;
    file["size"] = info.size();
    file["extension"] = dot == std::string::npos ? name : name.substr(dot + 1);
    return file;
}

[[noreturn]] void throwNotFound()
{
    throw PlatformOperationError("file was not found.");
}

[[noreturn]] void throwTooLarge(std::int64_t limit)
{
    throw PlatformOperationError("file is larger than maxBytes (" + std::to_string(limit) + ").");
}

#ifdef Q_OS_UNIX
std::string systemError(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// Opens without blocking (a FIFO with no writer, a device) and reads only a regular file, at
// most limit + 1 bytes: whatever the size said a moment ago, a file that grows cannot make us
// read more.
std::string readBounded(const std::string &path, std::int64_t limit)
{
    struct stat entry
    {
    };
    if (::stat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throwNotFound();
        throw Failure(systemError("Cannot read", path));
    }
    if (S_ISDIR(entry.st_mode))
        throwNotFound();
    if (!S_ISREG(entry.st_mode))
        throw Failure("Cannot read " + path + ": it is not a regular file.");
    if (entry.st_size > limit)
        throwTooLarge(limit);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Failure(systemError("Cannot read", path));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode))
        throw Failure("Cannot read " + path + ": it is not a regular file.");
    std::string bytes;
    bytes.resize(std::size_t(std::min<std::int64_t>(entry.st_size, limit) + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (std::int64_t(filled) > limit)
                throwTooLarge(limit);
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, std::size_t(limit) + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(systemError("Cannot read", path));
        }
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    if (std::int64_t(filled) > limit)
        throwTooLarge(limit);
    bytes.resize(filled);
    return bytes;
}

// The entry's kind and mode, links followed; nullopt when there is none.
struct EntryKind
{
    std::string type;
    std::int64_t mode = 0;
};
std::optional<EntryKind> entryKind(const std::string &path)
{
    struct stat entry
    {
    };
    if (::stat(path.c_str(), &entry) != 0)
        return std::nullopt;
    EntryKind kind;
    kind.mode = std::int64_t(entry.st_mode);
    kind.type = S_ISDIR(entry.st_mode)    ? "directory"
                : S_ISLNK(entry.st_mode)  ? "link"
                : S_ISFIFO(entry.st_mode) ? "pipe"
                : S_ISSOCK(entry.st_mode) ? "unixDomainSock"
                                          : "file";
    return kind;
}
#else
std::string readBounded(const std::string &path, std::int64_t limit)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists() || info.isDir())
        throwNotFound();
    if (!info.isFile())
        throw Failure("Cannot read " + path + ": it is not a regular file.");
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        throw Failure("Cannot read " + path + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        throwTooLarge(limit);
    return bytes.toStdString();
}

struct EntryKind
{
    std::string type;
    std::int64_t mode = 0;
};
std::optional<EntryKind> entryKind(const std::string &path)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        return std::nullopt;
    return EntryKind{info.isDir() ? "directory" : "file", std::int64_t(info.permissions())};
}
#endif

} // namespace

QCoro::Task<Json> PlatformFiles::pickFile(Json action) const
{
    std::vector<std::string> extensions;
    for (std::string extension : stringListField(action, "allowedExtensions")) {
        if (!extension.empty() && extension.front() == '.')
            extension.erase(extension.begin());
        if (!extension.empty())
            extensions.push_back(std::move(extension));
    }
    FilePicker &picker = installedPicker();
    std::vector<std::string> chosen;
    if (flagField(action, "allowMultiple")) {
        chosen = co_await picker.pickFiles({}, extensions);
    } else if (std::optional<std::string> one = co_await picker.pickFile({}, extensions)) {
        chosen.push_back(std::move(*one));
    }
    Json files = Json::array();
    for (const std::string &path : chosen)
        files.push_back(pickedFile(path));
    Json data = Json::object();
    data["cancelled"] = chosen.empty();
    data["files"] = std::move(files);
    co_return data;
}

QCoro::Task<Json> PlatformFiles::pickDirectory() const
{
    const std::optional<std::string> path = co_await installedPicker().pickDirectory({});
    Json data = Json::object();
    data["cancelled"] = !path.has_value();
    data["path"] = path ? Json(*path) : Json();
    co_return data;
}

Json PlatformFiles::fileInfo(const Json &action) const
{
    const std::string path = requiredPath(action);
    const std::optional<EntryKind> kind = entryKind(path);
    if (!kind)
        throw PlatformOperationError("File system path was not found.");
    const QFileInfo info(QString::fromStdString(path));
    Json data = Json::object();
    data["path"] = path;
    data["type"] = kind->type;
    data["size"] = info.size();
    data["modified"] = isoTime(info.lastModified());
    data["accessed"] = isoTime(info.lastRead());
    data["changed"] = isoTime(info.metadataChangeTime());
    data["mode"] = kind->mode;
    return data;
}

Json PlatformFiles::readTextFile(const Json &action) const
{
    const std::string path = requiredPath(action);
    const std::int64_t limit =
        std::clamp<std::int64_t>(intField(action, "maxBytes", defaultReadLimit), 1, readLimitCap);
    std::string bytes = readBounded(path, limit);
    if (!isValidUtf8(bytes))
        throw Failure("Cannot read " + path + ": the file is not valid UTF-8 text.");
    Json data = Json::object();
    data["path"] = path;
    data["size"] = bytes.size();
    data["text"] = std::move(bytes);
    return data;
}

Json PlatformFiles::writeTextFile(const Json &action) const
{
    const std::string path = requiredPath(action);
    const std::string text = textField(action, "text");
    const QFileInfo target(QString::fromStdString(path));
    if (!QDir().mkpath(target.absolutePath()))
        throw Failure("Cannot create the folder " + target.absolutePath().toStdString());
    replaceFileContent(target.absoluteFilePath(), text);
    Json data = Json::object();
    data["path"] = path;
    data["bytes"] = text.size();
    data["written"] = true;
    return data;
}

} // namespace ostrevan

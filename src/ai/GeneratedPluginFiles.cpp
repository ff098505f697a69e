/*
 * Names, writes and finds the source files of generated plugins in one folder under the data
 * directory. Saving prepares the folder, picks a free name and writes; overwriting expects a path
 * that the containment check has already returned, since it makes no check itself.
 */
#include "ai/GeneratedPluginFiles.h"

#include "ai/AiText.h"
#include "common/Clock.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "workspace/SupportDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrevan {
namespace {

constexpr QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Runs before each save, so a folder that was removed is made again and its permissions are set
// anew. A folder that cannot be made ends the save with a Failure.
QString generatedFolderReady()
{
    const QString folder = GeneratedPluginFiles::generatedPluginDirectoryPath();
    if (!QDir().mkpath(folder))
        throw Failure("Could not create the generated plugins folder: " + folder.toStdString());
    // Generated sources may quote what the user typed: only the owner reads them. The support
    // directory is the system's own; a documents directory standing in for it is left as it is.
    const QString parent = QFileInfo(folder).absolutePath();
    if (QDir::cleanPath(parent) == QDir::cleanPath(appSupportDirectory()))
        QFile::setPermissions(parent, ownerFolder);
    QFile::setPermissions(folder, ownerFolder);
    return folder;
}

} // namespace

QString GeneratedPluginFiles::generatedPluginDirectoryPath()
{
    return appDataDirectory() + QStringLiteral("/generated_plugins");
}

// The separator is written only when another kept character follows, so none leads or trails: "My
// Plugin!" with 5 gives "my_plugin_5.js".
QString GeneratedPluginFiles::fileNameFor(std::string_view name, std::int64_t millis)
{
    const std::string lower = lowerCaseText(name);
    std::string slug;
    bool pendingSeparator = false;
    for (const char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pendingSeparator && !slug.empty())
                slug += '_';
            pendingSeparator = false;
            slug += c;
        } else {
            pendingSeparator = true;
        }
    }
    const std::string stem = slug.empty() ? std::string("generated_plugin") : slug;
    return QString::fromStdString(stem + "_" + std::to_string(millis) + ".js");
}

QString GeneratedPluginFiles::saveGeneratedPluginSource(std::string_view name,
                                                        std::string_view source)
{
    const QString folder = generatedFolderReady();
    std::int64_t millis = epochMillis();
    QString path = folder + u'/' + fileNameFor(name, millis);
    // Counts the time up until a name is free: with "my_plugin_5.js" taken, the next try is
    // "my_plugin_6.js".
    while (QFileInfo::exists(path))
        path = folder + u'/' + fileNameFor(name, ++millis);
    replaceFileContent(path, source);
    QFile::setPermissions(path, ownerFile);
    return path;
}

std::optional<QString> GeneratedPluginFiles::containedGeneratedFile(std::string_view path)
{
    if (path.empty())
        return std::nullopt;
    const QFileInfo folder(generatedPluginDirectoryPath());
    // The canonical path is empty for a folder that does not exist, and then no file can be inside
    // it.
    const QString canonicalFolder = folder.canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return std::nullopt;
    const QFileInfo file(QString::fromUtf8(path.data(), qsizetype(path.size())));
    const QString canonical = file.canonicalFilePath();
    // Both sides have links and ".." resolved before they are compared. The added slash keeps out
    // a sibling such as "generated_plugins_old", which shares the prefix.
    if (canonical.isEmpty() || !canonical.startsWith(canonicalFolder + u'/'))
        return std::nullopt;
    const QFileInfo target(canonical);
    // The ending is tested on the resolved name, so a link called "a.js" that leads to a text file
    // is refused.
    if (!target.isFile() || !canonical.endsWith(QStringLiteral(".js"), Qt::CaseInsensitive))
        return std::nullopt;
    return canonical;
}

void GeneratedPluginFiles::overwriteGeneratedFile(const QString &canonicalPath,
                                                  std::string_view source)
{
    replaceFileContent(canonicalPath, source);
    QFile::setPermissions(canonicalPath, ownerFile);
}

} // namespace ostrevan

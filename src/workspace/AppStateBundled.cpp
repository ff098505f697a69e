#include "workspace/AppState.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "platform/PackagedAssets.h"
#include "workspace/PostmanCollection.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>
#include <map>

// Shipped collections: Postman collection files in a "critical plugins" folder near the current
// directory and among the packaged assets under "critical plugins/", merged into the workspace at
// every load. A collection the workspace already holds (by id or by name) is never touched; one
// the user deleted comes back.

namespace ostrevan {
namespace {

constexpr std::array<std::string_view, 2> retiredCollectionNames = {"AWS API Examples",
                                                                    "WooCommerce REST API"};
constexpr const char *folderName = "critical plugins";
constexpr const char *assetPrefix = "critical plugins/";
// A shipped collection is a few kilobytes; anything this large is not one.
constexpr qint64 maxSourceBytes = 16 * 1024 * 1024;

bool isJsonPath(const QString &path)
{
    return path.toLower().endsWith(QStringLiteral(".json"));
}

// Kept-aside copies live in folders named "backup"; paths may use either separator.
bool hasBackupSegment(const QString &path, Qt::CaseSensitivity sensitivity)
{
    static const QRegularExpression separators(QStringLiteral(R"([/\\])"));
    const QStringList segments = path.split(separators);
    return std::any_of(segments.begin(), segments.end(), [&](const QString &segment) {
        return segment.compare(QLatin1String("backup"), sensitivity) == 0;
    });
}

// The JSON files below `root`, depth first, each directory's entries in name order so that the
// order does not depend on the file system. Links are neither followed nor listed, and only
// regular files count. A directory that cannot be listed is logged and skipped.
QStringList shippedFilesBelow(const QString &root)
{
    QStringList files;
    // Directories still to list, the next one last.
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString directory = pending.takeLast();
        const QFileInfo info(directory);
        if (!info.isReadable() || !info.isExecutable()) {
            debugPrint("Bundled collection folder unreadable: " + directory.toStdString());
            continue;
        }
        const QFileInfoList entries =
            QDir(directory).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                              QDir::Hidden | QDir::NoSymLinks,
                                          QDir::Name);
        QStringList subdirectories;
        for (const QFileInfo &entry : entries) {
            const QString path = directory + u'/' + entry.fileName();
            if (entry.isDir())
                subdirectories << path;
            else if (entry.isFile() && isJsonPath(path) &&
                     !hasBackupSegment(path, Qt::CaseInsensitive))
                files << path;
        }
        // A directory's own files come before its sub-folders' files.
        std::reverse(subdirectories.begin(), subdirectories.end());
        pending << subdirectories;
    }
    return files;
}

} // namespace

bool AppState::removeRetiredBundledCollections()
{
    const auto before = collections.size();
    std::erase_if(collections, [](const ApiCollectionPtr &collection) {
        return std::find(retiredCollectionNames.begin(), retiredCollectionNames.end(),
                         collection->name) != retiredCollectionNames.end();
    });
    return collections.size() != before;
}

std::vector<std::string> AppState::criticalCollectionSources()
{
    // Keyed by path or asset key, in insertion order: a second text under a key replaces the
    // first in its place.
    std::vector<std::pair<QString, std::string>> sources;
    const auto add = [&](const QString &key, std::string text) {
        for (auto &source : sources) {
            if (source.first == key) {
                source.second = std::move(text);
                return;
            }
        }
        sources.emplace_back(key, std::move(text));
    };

    const QString current = QDir::currentPath();
    const QStringList candidates{QLatin1String(folderName),
                                 current + u'/' + QLatin1String(folderName),
                                 QStringLiteral("../") + QLatin1String(folderName),
                                 QStringLiteral("../../") + QLatin1String(folderName)};
    for (const QString &candidate : candidates) {
        if (!QFileInfo(candidate).isDir())
            continue;
        // The first folder that exists is the only one, even when it holds no collection.
        for (const QString &path : shippedFilesBelow(candidate)) {
            try {
                add(path, readUtf8File(path, maxSourceBytes));
            } catch (const std::exception &error) {
                debugPrint("Bundled collection file unreadable: " + path.toStdString() + ": " +
                           failureText(error));
            }
        }
        break;
    }

    try {
        QStringList keys;
        for (const QString &key : packagedAssetKeys()) {
            const QString decoded = QUrl::fromPercentEncoding(key.toUtf8());
            if (decoded.startsWith(QLatin1String(assetPrefix)) && isJsonPath(decoded) &&
                !hasBackupSegment(decoded, Qt::CaseSensitive))
                keys << key;
        }
        std::sort(keys.begin(), keys.end());
        for (const QString &key : keys) {
            try {
                add(key, loadPackagedAssetText(key));
            } catch (const std::exception &error) {
                debugPrint("Bundled collection asset unreadable: " + key.toStdString() + ": " +
                           failureText(error));
            }
        }
    } catch (const std::exception &error) {
        debugPrint("Bundled collection asset manifest unavailable: " + failureText(error));
    }

    std::vector<std::string> texts;
    texts.reserve(sources.size());
    for (auto &source : sources)
        texts.push_back(std::move(source.second));
    return texts;
}

ApiCollectionPtr AppState::postmanCollectionFromJson(const Json &json)
{
    return ostrevan::postmanCollectionFromJson(json);
}

QCoro::Task<> AppState::installBundledCollections()
{
    bool added = false;
    for (const std::string &text : criticalCollectionSources()) {
        try {
            const Json json = parseJson(text);
            if (!json.is_object())
                continue;
            auto collection = postmanCollectionFromJson(json);
            const bool held = std::any_of(collections.begin(), collections.end(),
                                          [&](const ApiCollectionPtr &existing) {
                                              return existing->id == collection->id ||
                                                     existing->name == collection->name;
                                          });
            if (held)
                continue;
            collections.push_back(std::move(collection));
            added = true;
        } catch (const std::exception &error) {
            debugPrint("Bundled collection unreadable: " + failureText(error));
        }
    }
    if (added)
        co_await save();
}

} // namespace ostrevan

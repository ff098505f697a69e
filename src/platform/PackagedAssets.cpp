#include "platform/PackagedAssets.h"

#include "common/FileWrites.h"

#include <QDirIterator>

namespace ostrevan {
namespace {

QString &overriddenRoot()
{
    static QString root;
    return root;
}

QString assetRoot()
{
    const QString &root = overriddenRoot();
    if (root.isEmpty())
        return QStringLiteral(":/");
    return root.endsWith(u'/') ? root : root + u'/';
}

} // namespace

QStringList packagedAssetKeys()
{
    const QString root = assetRoot();
    QStringList keys;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (path.startsWith(root))
            keys << path.mid(root.size());
    }
    return keys;
}

std::string loadPackagedAssetText(const QString &key)
{
    return readUtf8File(assetRoot() + key);
}

void setPackagedAssetRoot(QString root)
{
    overriddenRoot() = std::move(root);
}

} // namespace ostrevan

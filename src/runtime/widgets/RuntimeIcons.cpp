#include "runtime/widgets/RuntimeIcons.h"

#include "runtime/NodePresentation.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace ostrevan {
namespace {

// The icons made so far, one per packaged file (there are ten): making an icon reads and parses
// its file, and a tree of hundreds of tiles asks for the same few again and again. The cache
// goes with the application, while the icon engine it needs is still there.
class RuntimeIconCache : public QObject
{
public:
    using QObject::QObject;
    QHash<QString, QIcon> icons;
};

RuntimeIconCache *iconCache()
{
    static QPointer<RuntimeIconCache> cache;
    if (!cache) {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return nullptr;
        cache = new RuntimeIconCache(application);
    }
    return cache;
}

} // namespace

QIcon runtimeIcon(const Json *name)
{
    const QString path =
        QStringLiteral(":/icons/runtime/%1.svg").arg(QString::fromStdString(icon(name)));
    RuntimeIconCache *cache = iconCache();
    if (!cache)
        return QIcon(path);
    if (const auto found = cache->icons.constFind(path); found != cache->icons.constEnd())
        return *found;
    return *cache->icons.insert(path, QIcon(path));
}

} // namespace ostrevan

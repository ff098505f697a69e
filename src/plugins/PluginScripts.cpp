#include "plugins/PluginScripts.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <mutex>
#include <stdexcept>

namespace ostrevan {
namespace {

constexpr const char *scriptRoot = ":/plugin-scripts";

QString resourcePath(std::string_view name)
{
    return QString::fromLatin1(scriptRoot) + QLatin1Char('/') +
           QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

std::string_view pluginScript(std::string_view name)
{
    // Entries are never removed, so a view of one stays valid for the life of the program.
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> loaded;
    const std::lock_guard lock(mutex);
    if (const auto found = loaded.find(name); found != loaded.end())
        return found->second;
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("The plugin script " + std::string(name) +
                               " is not compiled into the program.");
    const QByteArray text = file.readAll();
    return loaded.emplace(std::string(name), text.toStdString()).first->second;
}

std::vector<std::string> pluginScriptNames()
{
    std::vector<std::string> names;
    const QStringList entries = QDir(QString::fromLatin1(scriptRoot))
                                    .entryList(QDir::Files, QDir::Name);
    for (const QString &entry : entries)
        names.push_back(entry.toStdString());
    return names;
}

} // namespace ostrevan

#include "pluginlibrary/PluginListSearch.h"

#include "common/JsonRead.h"
#include "common/Text.h"

#include <QString>

namespace ostrevan {
namespace {

std::string lowered(const std::string &text)
{
    return QString::fromStdString(text).toLower().toStdString();
}

void joinTo(std::string &into, const std::string &part)
{
    if (!into.empty())
        into += ' ';
    into += part;
}

} // namespace

bool textMatchesPluginSearch(const std::string &text, const std::string &query)
{
    const std::string needle = lowered(trimmedText(query));
    if (needle.empty())
        return true;
    return lowered(text).find(needle) != std::string::npos;
}

std::string installedPluginSearchText(const PluginPackage &plugin)
{
    const PluginManifest &manifest = plugin.manifest();
    std::string text = manifest.id;
    joinTo(text, manifest.name);
    joinTo(text, manifest.version);
    joinTo(text, std::to_string(manifest.priority));
    std::string permissions;
    for (const std::string &permission : manifest.permissions)
        joinTo(permissions, permission);
    joinTo(text, permissions);
    joinTo(text, plugin.enabled() ? "enabled active on" : "disabled inactive off");
    joinTo(text, plugin.mainJs());
    return text;
}

bool scannedPluginMatchesSearch(const Json &entry, const std::string &query)
{
    if (!entry.is_object())
        return trimmedText(query).empty();
    std::string text;
    for (const char *key : {"name", "path", "id", "manifest", "mainJs"}) {
        const Json *value = findMember(entry, key);
        if (!value || value->is_null())
            continue;
        joinTo(text, value->is_string() ? value->get<std::string>() : dumpJson(*value));
    }
    return textMatchesPluginSearch(text, query);
}

ScannedPluginRowState scannedPluginRowState(const Json &entry)
{
    ScannedPluginRowState row;
    row.title = lenientText(entry, "name");
    if (row.title.empty())
        row.title = "Unknown plugin";
    row.path = lenientText(entry, "path");
    row.subtitle = row.path;
    row.mainJs = lenientText(entry, "mainJs");
    row.installed = isTrueMember(entry, "installed");
    const bool installable = isTrueMember(entry, "readable") || !row.mainJs.empty();
    row.buttonText = row.installed ? "Installed" : installable ? "Install" : "Unreadable";
    row.buttonEnabled = !row.installed && !row.path.empty() && installable;
    return row;
}

Json pluginManifestMap(const PluginPackage &plugin)
{
    const PluginManifest &manifest = plugin.manifest();
    return Json{{"id", manifest.id},
                {"name", manifest.name},
                {"version", manifest.version},
                {"priority", manifest.priority},
                {"permissions", manifest.permissions},
                {"enabled", plugin.enabled()}};
}

std::string defaultPluginSourceTemplate(std::int64_t epochMillis)
{
    return "module.exports = {\n"
           "  manifest: {\n"
           "    id: \"custom-plugin-" +
           std::to_string(epochMillis) +
           "\",\n"
           "    name: \"Custom Plugin\",\n"
           "    version: \"1.0.0\",\n"
           "    priority: 900,\n"
           "    permissions: [\"ui.transform\"]\n"
           "  },\n"
           "\n"
           "  transformApp: function(app, api) {\n"
           "    return app;\n"
           "  },\n"
           "\n"
           "  commands: {}\n"
           "};";
}

} // namespace ostrevan

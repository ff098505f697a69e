/*
 * Builds a package from its parts or from JSON and writes it back. Which hooks the source defines
 * is worked out in the constructor and not stored, so a loaded package gets its hook flags from
 * its source again.
 */
#include "plugins/PluginPackage.h"

#include <QRegularExpression>
#include <QString>

namespace ostrevan {
namespace {

constexpr std::string_view where = "plugin package";

const QRegularExpression &beforeRequestPattern()
{
    // Compiled once and shared by all packages. The word boundary lets "x.beforeRequest =" match
    // but not "mybeforeRequest =".
    static const QRegularExpression pattern(QStringLiteral(R"(\bbeforeRequest\s*[:=])"));
    return pattern;
}

const QRegularExpression &afterResponsePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\b(afterResponse|onResponse)\s*[:=])"));
    return pattern;
}

} // namespace

PluginPackage::PluginPackage(PluginManifest manifest, std::string mainJs, bool enabled)
    : pluginManifest(std::move(manifest)), source(std::move(mainJs)), isEnabled(enabled)
{
    // The source never changes, so the hooks are looked for once, when the package is made.
    const QString text = QString::fromStdString(source);
    beforeRequestHook = beforeRequestPattern().match(text).hasMatch();
    afterResponseHook = afterResponsePattern().match(text).hasMatch();
}

PluginPackage PluginPackage::fromJson(const Json &json)
{
    requireObject(json, where);
    const Json *manifest = findMember(json, "manifest");
    // Unlike the other members, the manifest has no default: missing, null or not a map, it fails
    // here.
    if (!manifest || !manifest->is_object())
        throw JsonTypeError(std::string(where) + ".manifest: expected map, got " +
                            (manifest ? jsonTypeName(*manifest) : std::string("nothing")));
    return PluginPackage(PluginManifest::fromJson(*manifest), readText(json, "mainJs", "", where),
                         readBool(json, "enabled", true, where));
}

Json PluginPackage::toJson() const
{
    return Json{{"manifest", pluginManifest.toJson()}, {"mainJs", source}, {"enabled", isEnabled}};
}

} // namespace ostrevan

/*
 * Turns a plugin manifest into JSON and back. Reading starts from a default-constructed manifest
 * and passes its current values as fallbacks, so the defaults live in the struct alone.
 */
#include "plugins/PluginManifest.h"

#include "common/Ids.h"

namespace ostrevan {
namespace {

constexpr std::string_view where = "plugin manifest";

} // namespace

PluginManifest PluginManifest::fromJson(const Json &json)
{
    PluginManifest manifest;
    const std::optional<std::string> id = readOptionalText(json, "id", where);
    // An id made here is stable only once toJson has written it back; reading the same JSON again
    // makes another.
    manifest.id = id ? *id : newMillisecondId();
    manifest.name = readText(json, "name", manifest.name, where);
    manifest.version = readText(json, "version", manifest.version, where);
    manifest.priority = readInteger(json, "priority", manifest.priority, where);
    const Json permissions = readArray(json, "permissions", where);
    for (std::size_t index = 0; index < permissions.size(); ++index) {
        const Json &permission = permissions[index];
        // Elements have no default: ["a", null] fails on the null, and the message names
        // permissions[1].
        if (!permission.is_string())
            throw JsonTypeError(std::string(where) + ".permissions[" + std::to_string(index) +
                                "]: expected text, got " + jsonTypeName(permission));
        manifest.permissions.push_back(permission.get<std::string>());
    }
    return manifest;
}

Json PluginManifest::toJson() const
{
    return Json{{"id", id},
                {"name", name},
                {"version", version},
                {"priority", priority},
                {"permissions", permissions}};
}

} // namespace ostrevan

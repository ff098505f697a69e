#pragma once

#include "common/Json.h"
#include "plugins/PluginScriptText.h"

#include <string>

namespace ostrevan::testing {

// The source of a plugin that declares its manifest in module.exports and sets transformApp to
// `transform` (a JavaScript function expression); `topLevel` goes before the exports.
inline std::string transformPluginSource(const std::string &id, const std::string &name,
                                         const std::string &transform,
                                         const std::string &topLevel = {})
{
    return topLevel + "\nmodule.exports = {\n  manifest: {id: " + jsStringLiteral(id) +
           ", name: " + jsStringLiteral(name) + "},\n  transformApp: " + transform + "\n};\n";
}

// The stored form of such a plugin, as the plugin store holds it.
inline Json storedTransformPlugin(const std::string &id, const std::string &name,
                                  std::int64_t priority, const std::string &transform,
                                  bool enabled = true, const std::string &topLevel = {})
{
    return Json{{"manifest", {{"id", id}, {"name", name}, {"priority", priority}}},
                {"mainJs", transformPluginSource(id, name, transform, topLevel)},
                {"enabled", enabled}};
}

} // namespace ostrevan::testing

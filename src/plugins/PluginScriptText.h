#pragma once

#include "common/Json.h"

#include <string>
#include <string_view>

// Building blocks of the scripts that the plugin host hands to the script worker. Outside input
// reaches a script only through these literals, never as code.
namespace ostrevan {

// A double-quoted JavaScript string literal whose value is `text`. Invalid UTF-8 becomes U+FFFD,
// so any text gives a literal that parses.
std::string jsStringLiteral(std::string_view text);

// An expression whose value is `value`: JSON.parse of the value's JSON text as a string literal.
std::string jsJsonExpression(const Json &value);
// The same for a value already written as JSON text (valid JSON, as dumpJson writes it).
std::string jsJsonTextExpression(std::string_view jsonText);

// How the scripts open a function expression that they call at once, at the start of a
// statement: `0, function`. Opened with a parenthesis instead, the function would be read twice,
// since the engine first scans everything up to the closing parenthesis for an arrow function;
// a script whose body carries a large JSON text would pay for that text twice.
inline constexpr std::string_view functionOpening = "0, function";

// A function expression `0, function(module, exports){ ... }` around a plugin's source, so that
// its top-level let, const and class stay local and the same source can run again in one
// runtime. Callers invoke it at the start of a statement, as a rule with
// (module, module.exports).
std::string functionScopeScript(std::string_view source);

// A function declaration, `__jsonText(value)`: JSON.stringify(value) for the values that plugin
// code hands back, except that a value nesting lists and maps deeper than jsonDepthLimit throws
// "The plugin's result is nested too deeply (more than 512 levels)." before the engine's own
// writer, which recurses without a stack check, could overflow the worker's stack. It keeps the
// engine's JSON.stringify of the moment it is declared.
std::string_view boundedJsonTextFunction();

// The module script: one immediately invoked function that runs `source` once per `key` and
// keeps its module.exports in globalThis.__pluginModules[key]; its value is the text "ok".
// A key whose entry is already there is not evaluated again. A stored entry can be neither
// replaced nor deleted, and where the runtime has no module cache yet, the script makes one that
// cannot be replaced either.
std::string pluginModuleScript(std::string_view key, std::string_view source);

// One immediately invoked function that runs `source` once as a plugin module (`module` =
// {exports: {}}, `exports` = module.exports, in a function scope of its own) and then
// `epilogue`: statements that read `module` and end by returning the script's value.
std::string moduleScopeScript(std::string_view source, std::string_view epilogue);
// The same script up to the epilogue, for callers that append a large epilogue in place; they
// close it with moduleScopeScriptEnd.
std::string moduleScopeScriptStart(std::string_view source);
inline constexpr std::string_view moduleScopeScriptEnd = "\n}()";

} // namespace ostrevan

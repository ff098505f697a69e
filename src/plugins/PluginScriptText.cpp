#include "plugins/PluginScriptText.h"

#include "plugins/PluginScripts.h"

namespace ostrevan {

std::string jsStringLiteral(std::string_view text)
{
    // A JSON string is a JavaScript string literal (U+2028 and U+2029 included, since ES2019),
    // and dumpJson replaces invalid UTF-8.
    return dumpJson(Json(std::string(text)));
}

std::string jsJsonExpression(const Json &value)
{
    return jsJsonTextExpression(dumpJson(value));
}

std::string jsJsonTextExpression(std::string_view jsonText)
{
    // Built in place: the text can be large.
    const std::string literal = jsStringLiteral(jsonText);
    std::string expression;
    expression.reserve(literal.size() + 12);
    expression += "JSON.parse(";
    expression += literal;
    expression += ')';
    return expression;
}

std::string functionScopeScript(std::string_view source)
{
    // The line breaks keep a trailing line comment in the source from swallowing the close.
    std::string script(functionOpening);
    script += "(module, exports){\n";
    script += source;
    script += "\n}";
    return script;
}

std::string_view boundedJsonTextFunction()
{
    static const std::string source = [] {
        std::string text(pluginScript("bounded-json-text.js"));
        const std::string_view token = "__JSON_DEPTH_LIMIT__";
        const std::string limit = std::to_string(jsonDepthLimit);
        for (std::size_t at = text.find(token); at != std::string::npos;
             at = text.find(token, at + limit.size()))
            text.replace(at, token.size(), limit);
        return text;
    }();
    return source;
}

std::string pluginModuleScript(std::string_view key, std::string_view source)
{
    // The cache and its entries are defined, not assigned: what one plugin's code does to the
    // global object or to the cache cannot replace another plugin's module.
    std::string script(functionOpening);
    script += "(){\n"
              "let modules = globalThis.__pluginModules;\n"
              "if (!modules) {\n"
              "modules = {};\n"
              "Object.defineProperty(globalThis, '__pluginModules', "
              "{value: modules, enumerable: true});\n"
              "}\n"
              "const key = ";
    script += jsStringLiteral(key);
    script += ";\n"
              "if (!modules[key]) {\n"
              "const module = {exports: {}};\n"
              "const exports = module.exports;\n";
    script += functionScopeScript(source);
    script += "(module, exports);\n"
              "if (module.exports) Object.defineProperty(modules, key, "
              "{value: module.exports, enumerable: true});\n"
              "else modules[key] = module.exports;\n"
              "}\n"
              "return \"ok\";\n"
              "}()";
    return script;
}

std::string moduleScopeScriptStart(std::string_view source)
{
    std::string script(functionOpening);
    script += "(){\n"
              "const module = {exports: {}};\n"
              "const exports = module.exports;\n";
    script += functionScopeScript(source);
    script += "(module, exports);\n";
    return script;
}

std::string moduleScopeScript(std::string_view source, std::string_view epilogue)
{
    std::string script = moduleScopeScriptStart(source);
    script += epilogue;
    script += moduleScopeScriptEnd;
    return script;
}

} // namespace ostrevan

#include "plugins/TransformAppScript.h"

#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptText.h"

#include <algorithm>
#include <utility>

namespace ostrevan {
std::string transformAppScript(std::string_view mainJs, const Json &app,
                               PluginContextHelpers helpers)
{
    PluginScriptInputs embedded;
    return transformAppScript(mainJs, app, helpers, embedded);
}

namespace {

std::string transformAppScriptWith(std::string_view mainJs, const std::string &appExpression,
                                   PluginContextHelpers helpers, PluginScriptInputs::Form form)
{
    std::string script = moduleScopeScriptStart(mainJs);
    script += "return function (module, app, reportsUnreadState) {\n";
    script += pluginContextHelpers(helpers);
    script += "return __runTransformApp(module, app, reportsUnreadState);\n";
    script += "}(module, ";
    script += appExpression;
    script += form == PluginScriptInputs::Form::Shared ? ", true);" : ", false);";
    script += moduleScopeScriptEnd;
    return script;
}

} // namespace

std::string transformAppScript(std::string_view mainJs, const Json &app,
                               PluginContextHelpers helpers, PluginScriptInputs &inputs)
{
    return transformAppScriptWith(mainJs, inputs.expression("app", app), helpers, inputs.form());
}

std::string chainedTransformAppScript(std::string_view mainJs, const std::string &slot,
                                      const Json &members, PluginContextHelpers helpers,
                                      PluginScriptInputs &inputs)
{
    const std::string base = "__sharedJson(" + jsStringLiteral(slot) + ")";
    return transformAppScriptWith(mainJs, inputs.expressionOver("app", base, members), helpers,
                                  PluginScriptInputs::Form::Shared);
}

namespace {

// The members of the context that a transform may hand back as it got them, and where the
// definition given holds each (`appdata` is `appData` again in the script).
constexpr std::pair<std::string_view, std::string_view> givenContextMembers[] = {
    {"pluginData", "pluginData"}, {"appdata", "appData"}, {"appData", "appData"},
    {"pluginBus", "pluginBus"},   {"state", "state"},
};

// The keys of a {"given": [...]} line, or nullopt when the line is none.
std::optional<std::vector<std::string>> givenKeysOf(std::string_view line)
{
    const std::optional<Json> header = tryParseJson(line);
    const Json *keys = header && header->is_object() ? findMember(*header, "given") : nullptr;
    if (!keys || !keys->is_array())
        return std::nullopt;
    std::vector<std::string> names;
    for (const Json &key : *keys) {
        if (key.is_string())
            names.push_back(key.get<std::string>());
    }
    return names;
}

// Puts the host's own copies in place of the context members that the script left null
// because it handed them back as it got them. Only the context's members are taken from
// `app`, and only where the result holds null.
void putBackGivenContext(Json &next, Json &app, const std::vector<std::string> &keys,
                         std::vector<std::string> *unread)
{
    for (const auto &[key, source] : givenContextMembers) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            continue;
        const auto member = next.find(std::string(key));
        const auto original = app.find(std::string(source));
        if (member == next.end() || !member->is_null() || original == app.end())
            continue;
        if (key == "state" && unread && original->is_object()) {
            // The state comes back as it went in: what it held as null (written as text for
            // the script) was not read into the result either.
            for (const auto &[stateKey, value] : original->items()) {
                if (value.is_null())
                    unread->push_back(stateKey);
            }
        }
        // `appdata` comes first and takes a copy: `appData` itself is moved.
        if (key == "appdata")
            *member = *original;
        else
            *member = std::move(*original);
    }
}

// The definition from the text after the given-context line: in the shared form, a first line
// may list the state members that were never read (see transformAppScript).
std::optional<Json> readUnreadState(std::string_view text, PluginScriptInputs::Form form,
                                    Json &app, std::vector<std::string> *unread)
{
    if (form != PluginScriptInputs::Form::Shared)
        return tryParseJson(text);
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return tryParseJson(text);
    const std::optional<Json> unreadKeys = tryParseJson(text.substr(0, lineEnd));
    std::optional<Json> next = tryParseJson(text.substr(lineEnd + 1));
    if (!unreadKeys || !unreadKeys->is_array() || !next || !next->is_object())
        return next;
    const auto state = next->find("state");
    const auto given = app.find("state");
    if (state == next->end() || !state->is_object() || given == app.end() || !given->is_object())
        return next;
    for (const Json &key : *unreadKeys) {
        if (!key.is_string())
            continue;
        if (unread)
            unread->push_back(key.get<std::string>());
        const auto member = state->find(key.get_ref<const std::string &>());
        const auto original = given->find(key.get_ref<const std::string &>());
        if (member != state->end() && member->is_null() && original != given->end())
            *member = std::move(*original);
    }
    return next;
}

} // namespace

DeclaredTimersLine takeDeclaredTimers(std::string_view text)
{
    constexpr std::string_view head = "{\"declaredTimers\":";
    if (!text.starts_with(head))
        return {std::nullopt, text};
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos)
        return {std::nullopt, text};
    DeclaredTimersLine line{std::nullopt, text.substr(lineEnd + 1)};
    const std::optional<Json> header = tryParseJson(text.substr(0, lineEnd));
    const Json *timers =
        header && header->is_object() ? findMember(*header, "declaredTimers") : nullptr;
    if (timers && !timers->is_null())
        line.timers = *timers;
    return line;
}

std::optional<Json> readTransformResult(std::string_view text, PluginScriptInputs::Form form,
                                        Json &app, std::vector<std::string> *unread,
                                        std::vector<std::string> *given)
{
    std::string_view rest = text;
    std::optional<std::vector<std::string>> givenKeys;
    if (const std::size_t lineEnd = rest.find('\n'); lineEnd != std::string_view::npos) {
        if ((givenKeys = givenKeysOf(rest.substr(0, lineEnd))))
            rest = rest.substr(lineEnd + 1);
    }
    std::optional<Json> next = readUnreadState(rest, form, app, unread);
    if (givenKeys && next && next->is_object()) {
        if (given) {
            for (const auto &[key, source] : givenContextMembers) {
                const auto member = next->find(std::string(key));
                if (std::find(givenKeys->begin(), givenKeys->end(), key) != givenKeys->end() &&
                    member != next->end() && member->is_null())
                    given->emplace_back(key);
            }
        }
        putBackGivenContext(*next, app, *givenKeys, unread);
    }
    return next;
}

} // namespace ostrevan

#include "runtime/StyleRules.h"

#include "runtime/RuntimeText.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>

namespace ostrevan {
namespace {

void mergeRule(Json &result, const Json &rules, const std::string &selector)
{
    const Json *rule = findMember(rules, selector);
    if (!rule || !rule->is_object())
        return;
    for (const auto &[key, value] : rule->items())
        result[key] = value;
}

void addTokens(std::vector<std::string> &tokens, const std::string &text)
{
    for (std::string &token : whitespaceTokens(text)) {
        if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
            tokens.push_back(std::move(token));
    }
}

} // namespace

Json selectorStyleOverridesFor(const Json &node, const Json &pluginData)
{
    const Json *rules = findMember(pluginData, pluginDataKey::runtimeStyleRules);
    if (!rules || !rules->is_object() || rules->empty())
        return Json::object();

    std::vector<std::string> tokens;
    const Json *type = findMember(node, "type");
    const std::string typeText = type && !type->is_null() ? valueText(*type) : std::string();
    if (!typeText.empty())
        tokens.push_back(typeText);
    for (const char *key : {"class", "className"}) {
        if (const Json *member = findMember(node, key); member && !member->is_null())
            addTokens(tokens, valueText(*member));
    }
    if (const Json *classes = findMember(node, "classes"); classes && classes->is_array()) {
        for (const Json &element : *classes)
            addTokens(tokens, valueText(element));
    }

    Json result = Json::object();
    const Json *id = findMember(node, "id");
    const std::string idText = id && !id->is_null() ? valueText(*id) : std::string();
    if (!idText.empty()) {
        mergeRule(result, *rules, "#" + idText);
        mergeRule(result, *rules, idText);
    }
    for (const std::string &token : tokens)
        mergeRule(result, *rules, "." + token);
    return result;
}

} // namespace ostrevan

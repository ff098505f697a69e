#include "plugins/PluginScriptInputs.h"

#include "common/JsonText.h"
#include "plugins/PluginScriptText.h"
#include "plugins/PluginScripts.h"

#include <algorithm>
#include <utility>

namespace ostrevan {
namespace {

// Smaller texts are embedded in the script: a round of sharing costs more than they do.
constexpr std::size_t kSharedTextMinimum = 4096;
// Maps inside maps are split up to this depth (the definition's state's collections).
constexpr int kLazyDepth = 2;

} // namespace

std::string inputPathToken(const std::string &key)
{
    std::string token;
    for (const char c : key) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    return token;
}

namespace {

// Texts from this length on are written once and their JSON kept for the next scripts.
constexpr std::size_t kCachedTextMinimum = 64 * 1024;
// The large texts whose JSON is kept, the latest first: a response body is in the definition
// and the state of every transform several times over, under different names.
constexpr std::size_t kCachedTexts = 2;

// The JSON of a large text, written once for as long as the text stays among the latest ones.
// A text is known by its JSON alone (no copy of a body of megabytes is kept for comparing), and
// telling whether a JSON text is a text's costs a fraction of writing it again. UI thread only.
const std::shared_ptr<const std::string> &cachedJsonOfText(const std::string &text)
{
    static std::vector<std::shared_ptr<const std::string>> cache;
    auto found = std::find_if(cache.begin(), cache.end(), [&](const auto &json) {
        return isJsonTextOf(*json, text);
    });
    if (found == cache.end()) {
        std::string json;
        appendJsonText(json, text);
        if (cache.size() >= kCachedTexts)
            cache.pop_back();
        cache.insert(cache.begin(), std::make_shared<const std::string>(std::move(json)));
        return cache.front();
    }
    std::rotate(cache.begin(), found, found + 1);
    return cache.front();
}

// What dumpJson writes for `value`, with the JSON of its large texts taken from the cache.
// With `apart`, the large texts are null in place and listed there with their paths instead
// (`path` is the path of `value`).
void appendWithCachedTexts(std::string &out, const Json &value, std::vector<LargeText> *apart,
                           Json &path)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            if (!std::exchange(first, false))
                out += ',';
            appendJsonText(out, key);
            out += ':';
            path.push_back(key);
            appendWithCachedTexts(out, member, apart, path);
            path.erase(path.size() - 1);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        std::size_t index = 0;
        for (const Json &element : value) {
            if (!std::exchange(first, false))
                out += ',';
            path.push_back(index++);
            appendWithCachedTexts(out, element, apart, path);
            path.erase(path.size() - 1);
        }
        out += ']';
    } else if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (text.size() < kCachedTextMinimum) {
            appendJsonText(out, text);
        } else if (apart) {
            out += "null";
            apart->push_back({path, cachedJsonOfText(text)});
        } else {
            out += *cachedJsonOfText(text);
        }
    } else {
        out += dumpJson(value);
    }
}

void appendWithCachedTexts(std::string &out, const Json &value)
{
    Json path = Json::array();
    appendWithCachedTexts(out, value, nullptr, path);
}

// The JSON text of a member that may be shared: a large text is its cached JSON itself.
std::shared_ptr<const std::string> memberJson(const Json &member)
{
    if (member.is_string() && member.get_ref<const std::string &>().size() >= kCachedTextMinimum)
        return cachedJsonOfText(member.get_ref<const std::string &>());
    std::string text;
    appendWithCachedTexts(text, member);
    if (text.size() < kCachedTextMinimum)
        return std::make_shared<const std::string>(std::move(text));
    // A large member (a response with its body) is in several places of one definition: they
    // share one text, which then crosses into the worker once.
    static std::vector<std::shared_ptr<const std::string>> recent;
    const auto found = std::find_if(recent.begin(), recent.end(), [&](const auto &kept) {
        return *kept == text;
    });
    if (found != recent.end()) {
        std::rotate(recent.begin(), found, found + 1);
        return recent.front();
    }
    if (recent.size() >= kCachedTexts)
        recent.pop_back();
    recent.insert(recent.begin(), std::make_shared<const std::string>(std::move(text)));
    return recent.front();
}

// The JSON text of a member as a script reads it: a large text on its own is its cached JSON;
// the large texts inside a map or list travel apart from the rest, each once.
MemberText memberText(const Json &member)
{
    if (member.is_string() || (!member.is_object() && !member.is_array()))
        return {memberJson(member), {}};
    MemberText parts;
    std::string text;
    Json path = Json::array();
    appendWithCachedTexts(text, member, &parts.largeTexts, path);
    if (parts.largeTexts.empty())
        return {memberJson(member), {}};
    parts.text = std::make_shared<const std::string>(std::move(text));
    return parts;
}

} // namespace

void MemberTextMemo::forgetWithin(const Json &member)
{
    texts.erase(&member);
    if (member.is_object()) {
        for (const auto &[key, value] : member.items())
            forgetWithin(value);
    } else if (member.is_array()) {
        for (const Json &element : member)
            forgetWithin(element);
    }
}

MemberText MemberTextMemo::textOf(const Json &member)
{
    const auto found = texts.find(&member);
    if (found != texts.end())
        return found->second;
    return texts.emplace(&member, memberText(member)).first->second;
}

void PluginScriptInputs::useText(std::string path, std::shared_ptr<const std::string> jsonText)
{
    usedTexts.push_back({std::move(path), std::move(jsonText)});
}

void PluginScriptInputs::useString(std::string path, std::shared_ptr<const std::string> text)
{
    usedTexts.push_back({std::move(path), std::move(text), true});
}

const PluginSharedText *PluginScriptInputs::usedText(const std::string &path) const
{
    for (const PluginSharedText &used : usedTexts) {
        if (used.name == path)
            return &used;
    }
    return nullptr;
}

std::string PluginScriptInputs::usedTextExpression(const std::string &path,
                                                   const PluginSharedText &used)
{
    if (used.text->size() >= kSharedTextMinimum)
        return sharedExpression(path, used.text, used.asString);
    return used.asString ? jsStringLiteral(*used.text) : jsJsonTextExpression(*used.text);
}

void PluginScriptInputs::useValue(std::string path, const Json &value)
{
    usedValues.emplace_back(std::move(path), &value);
}

const Json *PluginScriptInputs::usedValue(const std::string &path) const
{
    for (const auto &[name, value] : usedValues) {
        if (name == path)
            return value;
    }
    return nullptr;
}

bool PluginScriptInputs::usesTextWithin(const std::string &path) const
{
    const auto within = [&](const std::string &name) {
        return name.size() > path.size() && name.compare(0, path.size(), path) == 0 &&
               name[path.size()] == '/';
    };
    for (const PluginSharedText &used : usedTexts) {
        if (within(used.name))
            return true;
    }
    for (const auto &[name, value] : usedValues) {
        if (within(name))
            return true;
    }
    return false;
}

std::string PluginScriptInputs::textWithUsedTexts(const std::string &name, const Json &value) const
{
    if (!value.is_object() || !usesTextWithin(name))
        return dumpJson(value);
    std::string text = "{";
    for (const auto &[key, member] : value.items()) {
        if (text.size() > 1)
            text += ',';
        appendJsonText(text, key);
        text += ':';
        const std::string memberName = name + "/" + inputPathToken(key);
        if (const PluginSharedText *used = usedText(memberName)) {
            if (used->asString)
                appendJsonText(text, *used->text);
            else
                text += *used->text;
        } else if (const Json *value = usedValue(memberName))
            text += textWithUsedTexts(memberName, *value);
        else
            text += textWithUsedTexts(memberName, member);
    }
    text += '}';
    return text;
}

std::string PluginScriptInputs::expression(const std::string &name, const Json &value)
{
    if (inputForm == Form::Embedded)
        return usedTexts.empty() && usedValues.empty()
                   ? jsJsonExpression(value)
                   : jsJsonTextExpression(textWithUsedTexts(name, value));
    if (value.is_object()) {
        bool anyShared = false;
        return objectExpression(name, value, 1, anyShared, false);
    }
    std::shared_ptr<const std::string> text = memberJson(value);
    if (text->size() < kSharedTextMinimum)
        return jsJsonTextExpression(*text);
    return sharedExpression(name, std::move(text));
}

namespace {

// The map that `base` gives, with the members of the map that `members` gives in their places.
std::string withMembersExpression(std::string_view base, std::string_view members)
{
    constexpr std::string_view head = "__withMembers(";
    std::string expression;
    expression.reserve(head.size() + base.size() + members.size() + 3);
    expression.append(head).append(base).append(", ").append(members).push_back(')');
    return expression;
}

} // namespace

std::string PluginScriptInputs::expressionOver(const std::string &name,
                                               std::string_view baseExpression, const Json &members)
{
    bool anyShared = false;
    return objectExpression(name, members.is_object() ? members : Json::object(), 1, anyShared,
                            false, baseExpression);
}

std::string PluginScriptInputs::textExpression(const std::string &name, std::string jsonText)
{
    if (inputForm == Form::Embedded || jsonText.size() < kSharedTextMinimum)
        return jsJsonTextExpression(jsonText);
    return sharedExpression(name, std::move(jsonText));
}

std::string PluginScriptInputs::sharedExpression(const std::string &name, std::string jsonText)
{
    return sharedExpression(name, std::make_shared<const std::string>(std::move(jsonText)));
}

std::string PluginScriptInputs::sharedExpression(const std::string &name,
                                                 std::shared_ptr<const std::string> text,
                                                 bool asString)
{
    texts.push_back({name, std::move(text), asString});
    return "__sharedJson(" + jsStringLiteral(name) + ")";
}

std::string PluginScriptInputs::objectExpression(const std::string &name, const Json &object,
                                                 int depth, bool &anyShared, bool memoized,
                                                 std::optional<std::string_view> base)
{
    // The small members stay in place; a large one is null there and loaded when read, so the
    // members keep their order. Every large text is written once.
    Json inPlace = Json::object();
    std::string loaders;
    for (const auto &[key, given] : object.items()) {
        const std::string memberName = name + "/" + inputPathToken(key);
        const Json *value = usedValue(memberName);
        const Json &member = value ? *value : given;
        const bool kept = memoized || value;
        std::string load;
        if (const PluginSharedText *used = usedText(memberName)) {
            load = usedTextExpression(memberName, *used);
        } else if (member.is_object() &&
                   (depth < kLazyDepth || value || usesTextWithin(memberName))) {
            bool nestedShared = false;
            load = objectExpression(memberName, member, depth + 1, nestedShared, kept);
            if (!nestedShared) {
                inPlace[key] = member;
                continue;
            }
        } else {
            MemberText text = kept && textMemo ? textMemo->textOf(member) : memberText(member);
            if (text.text->size() < kSharedTextMinimum && text.largeTexts.empty()) {
                inPlace[key] = member;
                continue;
            }
            load = text.text->size() < kSharedTextMinimum
                       ? jsJsonTextExpression(*text.text)
                       : sharedExpression(memberName, std::move(text.text));
            if (!text.largeTexts.empty()) {
                // Put in place when the member is read; each is held under its own path.
                std::string puts;
                for (LargeText &large : text.largeTexts) {
                    std::string path = memberName;
                    for (const Json &step : large.path)
                        path += "/" + (step.is_string() ? inputPathToken(step.get<std::string>())
                                                        : dumpJson(step));
                    puts += puts.empty() ? "[" : ", [";
                    puts += jsJsonExpression(large.path);
                    puts += ", ";
                    puts += sharedExpression(path, std::move(large.json));
                    puts += ']';
                }
                load = "__withTexts(" + load + ", [" + puts + "])";
            }
        }
    anyShared = true;
        inPlace[key] = nullptr;
        loaders += loaders.empty() ? "" : ", ";
        loaders += '[';
        loaders += jsStringLiteral(key);
        loaders += ", function () { return ";
        loaders += load;
        loaders += "; }]";
    }
    std::string members = jsJsonExpression(inPlace);
    if (base)
        members = withMembersExpression(*base, members);
    if (loaders.empty())
        return members;
    std::string expression = "__lazyMembers(";
    expression += members;
    expression += ", [";
    expression += loaders;
    expression += "])";
    return expression;
}

std::string_view pluginSharedInputsPrelude()
{
    return pluginScript("shared-inputs.js");
}

} // namespace ostrevan

#include "runtime/UiTargetIds.h"

#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/UiTargetRegistry.h"
#include "shell/ShellTargets.h"

#include <QByteArray>

#include <array>
#include <unordered_map>

namespace ostrevan {

std::string _slugTargetPart(std::string_view text)
{
    std::string slug;
    slug.reserve(text.size());
    bool pendingDash = false;
    for (const char raw : text) {
        const char c = (raw >= 'A' && raw <= 'Z') ? char(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pendingDash && !slug.empty())
                slug += '-';
            pendingDash = false;
            slug += c;
        } else {
            pendingDash = true;
        }
    }
    return slug;
}

std::string _nodeLabelForTarget(const Json &node)
{
    for (const char *key : {"text", "label", "title", "name", "value", "type"}) {
        const Json *member = findMember(node, key);
        if (member && !member->is_null())
            return valueText(*member);
    }
    return "node";
}

std::string _targetRoleForNode(const Json &node)
{
    // A node may carry a whole response body: it is copied once and lowered and searched by
    // the library's loops.
    QByteArray text;
    for (const char *key :
         {"id", "type", "text", "label", "title", "name", "value", "command", "action"}) {
        const Json *member = findMember(node, key);
        if (!member || member->is_null())
            continue;
        if (!text.isEmpty())
            text += ' ';
        if (member->is_string()) {
            const std::string &own = member->get_ref<const std::string &>();
            text.append(own.data(), qsizetype(own.size()));
        } else {
            const std::string shown = member->is_object() ? dumpJson(*member) : valueText(*member);
            text.append(shown.data(), qsizetype(shown.size()));
        }
    }
    const QByteArray lowered = std::move(text).toLower();
    struct RoleKeywords
    {
        std::array<const char *, 3> keywords;
        const char *role;
    };
    static constexpr std::array<RoleKeywords, 9> table = {{
        {{"send", "execute", "run request"}, "sendRequest"},
        {{"header", nullptr, nullptr}, "headers"},
        {{"body", nullptr, nullptr}, "body"},
        {{"url", "endpoint", nullptr}, "url"},
        {{"method", nullptr, nullptr}, "method"},
        {{"response", nullptr, nullptr}, "response"},
        {{"collection", "folder", nullptr}, "collection"},
        {{"plugin", nullptr, nullptr}, "plugin"},
        {{"tab", nullptr, nullptr}, "tabs"},
    }};
    for (const auto &row : table) {
        for (const char *keyword : row.keywords) {
            if (keyword && lowered.contains(keyword))
                return row.role;
        }
    }
    return "general";
}

namespace {

const std::string *wellKnownTargetId(const std::string &type)
{
    static const std::unordered_map<std::string, std::string> ids = {
        {"responseViewer", "responseViewer"},
        {"headersEditor", "headersEditor"},
        {"bodyEditor", "bodyEditor"},
        {"requestList", "requestList"},
        {"pluginList", "pluginList"},
        {"pluginBuilder", "pluginBuilder"},
        {"debugConsole", "debugConsole"},
        {"webview", "webview"},
        {"leftSidebar", "leftSidebar"},
        {"rightPanel", "rightPanel"},
        {"mainPanel", "mainPanel"},
        {"sidebar", "leftSidebar"},
        {"send", "sendButton"},
    };
    const auto found = ids.find(type);
    return found == ids.end() ? nullptr : &found->second;
}

// The member as text when it is present and not null.
std::optional<std::string> presentText(const Json &node, const char *key)
{
    const Json *member = findMember(node, key);
    if (!member || member->is_null())
        return std::nullopt;
    return valueText(*member);
}

} // namespace

namespace {

// Sets `key` in a node map: in its place when present, else at the end.
void setMember(Json &node, const char *key, const std::string &value)
{
    const auto found = node.find(key);
    if (found != node.end())
        *found = value;
    else
        node.get_ref<Json::object_t &>().emplace_back(key, value);
}

} // namespace

std::string TargetIdAssigner::_ensureTargetId(Json &node)
{
    const Json *targetIdMember = findMember(node, "targetId");
    const Json *idMember = findMember(node, "id");
    const Json *given = targetIdMember && !targetIdMember->is_null() ? targetIdMember : idMember;
    std::string targetId;
    if (given && !given->is_null()) {
        if (given->is_string()) {
            const std::string &text = given->get_ref<const std::string &>();
            if (!trimmedText(text).empty())
                targetId = _canonicalTargetId(text);
        } else {
            targetId = _canonicalTargetId(valueText(*given));
        }
    }
    if (targetId.empty()) {
        const std::string type = presentText(node, "type").value_or("node");
        if (const std::string *known = wellKnownTargetId(type))
            targetId = *known;
        else
            targetId = _generatedTargetId(node);
    }
    const bool needsId = !idMember || idMember->is_null();
    if (!targetIdMember || !targetIdMember->is_string() ||
        targetIdMember->get_ref<const std::string &>() != targetId)
        setMember(node, "targetId", targetId);
    if (needsId)
        setMember(node, "id", targetId);
    return targetId;
}

std::string TargetIdAssigner::_generatedTargetId(const Json &node)
{
    const std::string owner = presentText(node, "sourcePluginId")
                                  .value_or(presentText(node, "pluginId").value_or("core"));
    std::string partOne = _slugTargetPart(owner);
    if (partOne.empty())
        partOne = "core";
    std::string partTwo = _slugTargetPart(presentText(node, "type").value_or("node"));
    if (partTwo.empty())
        partTwo = "node";
    std::string partThree = _slugTargetPart(_nodeLabelForTarget(node));
    if (partThree.empty())
        partThree = std::to_string(++_autoTargetCounter);
    const std::string stem = partOne + "." + partTwo + "." + partThree;
    std::string candidate = stem;
    while (registry.contains(candidate))
        candidate = stem + "." + std::to_string(++_autoTargetCounter);
    return candidate;
}

} // namespace ostrevan

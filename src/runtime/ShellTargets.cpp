#include "runtime/ShellTargets.h"

#include "common/Text.h"
#include "workspace/PluginDataKeys.h"

#include <unordered_map>

namespace ostrevan {
namespace {

// The lengths of the alias spellings.
constexpr std::size_t shortestAlias = 4;
constexpr std::size_t longestAlias = 15;

} // namespace

std::string canonicalTargetId(std::string_view text)
{
    static const std::unordered_map<std::string, std::string> aliases = {
        {"sidebar", "leftSidebar"},
        {"leftsidebar", "leftSidebar"},
        {"left-sidebar", "leftSidebar"},
        {"left sidebar", "leftSidebar"},
        {"rightpanel", "rightPanel"},
        {"right-panel", "rightPanel"},
        {"right panel", "rightPanel"},
        {"mainpanel", "mainPanel"},
        {"main-panel", "mainPanel"},
        {"main panel", "mainPanel"},
        {"responseviewer", "responseViewer"},
        {"response-viewer", "responseViewer"},
        {"response viewer", "responseViewer"},
        {"headerseditor", "headersEditor"},
        {"headers-editor", "headersEditor"},
        {"headers editor", "headersEditor"},
        {"bodyeditor", "bodyEditor"},
        {"body-editor", "bodyEditor"},
        {"body editor", "bodyEditor"},
        {"send", "sendButton"},
        {"sendbutton", "sendButton"},
        {"send-button", "sendButton"},
        {"send button", "sendButton"},
    };
    std::string trimmed = trimmedText(text);
    // Every alias is 4 to 15 ASCII characters. No other character lower-cases to one of
    // theirs, so lower-casing ASCII alone decides the match (the renderer asks for every node).
    if (trimmed.size() < shortestAlias || trimmed.size() > longestAlias)
        return trimmed;
    std::string lower = trimmed;
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    const auto found = aliases.find(lower);
    return found == aliases.end() ? trimmed : found->second;
}

std::string canonicalTargetId(std::string &&text)
{
    if (trimmedView(text).size() == text.size() &&
        (text.size() < shortestAlias || text.size() > longestAlias))
        return std::move(text);
    return canonicalTargetId(std::string_view(text));
}

std::map<std::string, QRectF> &shellTargetRects()
{
    static std::map<std::string, QRectF> rects;
    return rects;
}

Json shellTargetRecord(const Json &pluginData, const std::string &id)
{
    const Json *registry = findMember(pluginData, pluginDataKey::uiTargetRegistry);
    if (registry && registry->is_object()) {
        if (const Json *record = findMember(*registry, id); record && record->is_object())
            return *record;
    }
    return Json{{"targetId", id}, {"id", id}, {"type", "shellTarget"}, {"label", id}};
}

} // namespace ostrevan

#include "actions/LatestResponseDisplay.h"

#include "common/Text.h"
#include "workspace/PluginDataKeys.h"

namespace ostrevan {

std::string latestRuntimeResponseBody(const Json &pluginData)
{
    return lenientText(pluginData, pluginDataKey::lastResponseBody);
}

Json coerceLatestResponseDisplayAction(const Json &action, const Json &pluginData)
{
    const std::string body = latestRuntimeResponseBody(pluginData);
    if (trimmedText(body).empty())
        return action;
    const Json *force = findMember(action, "forceLatestResponse");
    const std::string kind = lowerAscii(lenientText(action, "kind"));
    if (!(force && force->is_boolean() && force->get<bool>()) && kind != "response" &&
        kind != "responsebody" && kind != "response_body")
        return action;

    const std::string name = lenientText(action, "__action");
    Json coerced = action;
    if (name == "showMessage") {
        coerced["message"] = body;
    } else if (name == "showModal") {
        std::string title = lenientText(action, "title");
        if (title.empty())
            title = "Response Body";
        coerced["content"] =
            Json{{"type", "panel"},
                 {"id", "runtimeLatestResponseModalContent"},
                 {"children", Json::array({Json{{"type", "text"}, {"value", title}},
                                           Json{{"type", "textarea"},
                                                {"id", "runtimeLatestResponseModalTextArea"},
                                                {"value", body},
                                                {"readonly", true}}})}};
    }
    return coerced;
}

} // namespace ostrevan

#include "plugins/CommandExtraContext.h"

namespace ostrevan {

Json jsonTextMember(std::string jsonText)
{
    return Json::binary(Json::binary_t::container_type(jsonText.begin(), jsonText.end()));
}

std::optional<std::string_view> jsonTextOfMember(const Json &member)
{
    if (!member.is_binary())
        return std::nullopt;
    const Json::binary_t &bytes = member.get_binary();
    return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

Json commandPayload(const Json &extraContext)
{
    const Json *payload = findMember(extraContext, commandContextKey::payload);
    return payload && payload->is_object() ? *payload : Json::object();
}

bool wantsFullCommandState(const Json &extraContext)
{
    const Json *scope = findMember(extraContext, commandContextKey::stateScope);
    const Json *collections = findMember(extraContext, commandContextKey::includeCollections);
    return (scope && *scope == "full") || (collections && *collections == true);
}

bool wantsPluginBusTrace(const Json &extraContext)
{
    const Json *trace = findMember(extraContext, commandContextKey::includePluginBusTrace);
    return trace && *trace == true;
}

std::optional<std::string> commandContextText(const Json &extraContext, std::string_view key)
{
    const Json *member = findMember(extraContext, key);
    if (!member || member->is_null())
        return std::nullopt;
    return lenientText(extraContext, key);
}

} // namespace ostrevan

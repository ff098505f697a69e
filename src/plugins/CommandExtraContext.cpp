#include "plugins/CommandExtraContext.h"

namespace ostrevan {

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

#include "actions/UiOwnership.h"

#include "common/Clock.h"
#include "runtime/RuntimeText.h"
#include "workspace/AppState.h"

namespace ostrevan {
namespace {

std::string ownerOf(const Json &node)
{
    for (const char *key : {"pluginOwner", "ownerPluginId", "pluginId"}) {
        const Json *value = findMember(node, key);
        if (value && !value->is_null())
            return valueText(*value);
    }
    return {};
}

// Layouts arrive through the JSON readers' depth limit, so the recursion is bounded.
void collect(const Json &node, Json &owners)
{
    if (!node.is_object())
        return;
    const Json *id = findMember(node, "id");
    if (id && !id->is_null()) {
        if (std::string owner = ownerOf(node); !owner.empty())
            owners[valueText(*id)] = std::move(owner);
    }
    for (const char *key : {"children", "tabs"}) {
        if (const Json *list = findMember(node, key); list && list->is_array()) {
            for (const Json &child : *list)
                collect(child, owners);
        }
    }
}

} // namespace

Json collectUiOwnership(const Json &layout)
{
    Json owners = Json::object();
    collect(layout, owners);
    return owners;
}

void storeUiOwnershipReport(AppState &appState, const Json &layout, const std::string &resultKey)
{
    appState.setPluginData(resultKey,
                           Json{{"owners", collectUiOwnership(layout)}, {"updatedAt", nowIsoLocal()}});
}

} // namespace ostrevan

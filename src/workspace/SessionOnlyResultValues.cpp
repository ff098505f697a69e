#include "workspace/SessionOnlyResultValues.h"

#include <array>
#include <string_view>

namespace ostrevan {
namespace {

// The secure-storage reads and the environment listing, by every name an action may give them.
constexpr std::array<std::string_view, 6> sessionOnlyOperations = {
    "secureRead", "secureStorage.read", "secureReadAll", "secureStorage.readAll", "environment",
    "env"};

// Results sit under a plugin's entry (its result key, `lastPlatformResult`) or one map further.
constexpr int searchDepth = 3;

bool isSessionOnlyResult(const Json &map)
{
    const Json *ok = findMember(map, "ok");
    const Json *operation = findMember(map, "operation");
    if (!ok || !ok->is_boolean() || !operation || !operation->is_string())
        return false;
    const auto &name = operation->get_ref<const std::string &>();
    for (std::string_view candidate : sessionOnlyOperations) {
        if (name == candidate)
            return true;
    }
    return false;
}

void scrub(Json &value, int depth)
{
    if (!value.is_object() || depth == 0)
        return;
    if (isSessionOnlyResult(value)) {
        value.erase("value");
        value.erase("values");
        return;
    }
    for (auto &[key, member] : value.items())
        scrub(member, depth - 1);
}

} // namespace

void removeSessionOnlyResultValues(Json &pluginDataValue)
{
    scrub(pluginDataValue, searchDepth);
}

void removeSessionOnlyResultValuesFromTabs(Json &tabsState)
{
    if (!tabsState.is_object())
        return;
    auto tabs = tabsState.find("tabs");
    if (tabs == tabsState.end() || !tabs->is_array())
        return;
    for (Json &tab : *tabs) {
        if (!tab.is_object())
            continue;
        auto snapshot = tab.find("snapshot");
        if (snapshot == tab.end() || !snapshot->is_object())
            continue;
        auto pluginData = snapshot->find("pluginData");
        if (pluginData == snapshot->end() || !pluginData->is_object())
            continue;
        for (auto &[key, value] : pluginData->items())
            removeSessionOnlyResultValues(value);
    }
}

} // namespace ostrevan

#include "ai/PluginDocsAddress.h"
#include "ai/AddressSetting.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "workspace/PreferencesStore.h"

namespace ostrevan {

std::string PluginDocsAddress::resolve(const std::optional<Json> &storedPreference)
{
    return resolveAddressSetting(environmentVariable, storedPreference, defaultAddress);
}

QCoro::Task<std::string> PluginDocsAddress::read(PreferencesStore *preferences)
{
    std::optional<Json> stored;
    if (preferences) {
        try {
            stored = co_await preferences->read(preferenceKey);
        } catch (const std::exception &error) {
            debugPrint("AI DOCS ADDRESS preference unreadable error=" + failureText(error));
        }
    }
    co_return resolve(stored);
}

} // namespace ostrevan

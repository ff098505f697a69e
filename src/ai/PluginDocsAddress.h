#pragma once

#include "common/Json.h"

#include <QCoroTask>

#include <optional>
#include <string>

namespace ostrevan {

class PreferencesStore;

// The address of the plugin developer docs that the AI prompt texts quote. The environment
// variable wins when it is set and not blank, then the preference when it holds a text that is
// not blank; otherwise the docs that ship inside the program. The model never opens the address
// (the prompts carry the selected docs themselves): it only tells it where the docs live.
class PluginDocsAddress
{
public:
    static constexpr const char *environmentVariable = "OSTREVAN_PLUGIN_DOCS_URL";
    static constexpr const char *preferenceKey = "ai_plugin_docs_url";
    static constexpr const char *defaultAddress = "qrc:/ai/developer_docs.json";

    // The address from the stored preference value (nullopt when there is none), the
    // environment variable considered first. Trimmed.
    static std::string resolve(const std::optional<Json> &storedPreference);

    // Reads the preference from `preferences` (none: no store) and resolves the address. A store
    // that cannot be read counts as holding no preference.
    static QCoro::Task<std::string> read(PreferencesStore *preferences);
};

} // namespace ostrevan

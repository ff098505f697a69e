#pragma once

#include "common/Json.h"
#include "common/Text.h"

#include <QtGlobal>

#include <optional>
#include <string>

namespace ostrevan {

// An address the user can set: the environment variable when it is set, else the stored
// preference when it is a text, else the default. Blank values count as unset.
inline std::string resolveAddressSetting(const char *environmentVariable,
                                         const std::optional<Json> &storedPreference,
                                         const char *defaultAddress)
{
    const std::string named = trimmedText(qEnvironmentVariable(environmentVariable).toStdString());
    if (!named.empty())
        return named;
    if (storedPreference && storedPreference->is_string()) {
        std::string stored = trimmedText(storedPreference->get_ref<const std::string &>());
        if (!stored.empty())
            return stored;
    }
    return defaultAddress;
}

} // namespace ostrevan

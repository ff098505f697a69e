#pragma once

#include "common/Json.h"

#include <map>
#include <string>

namespace ostrevan {

class AppState;

// Input id -> bind path of every bound input, shared by every renderer instance.
std::map<std::string, std::string> &_sharedControllerBinds();

// The text a bound control shows for a stored value: maps and lists as JSON indented by two
// spaces, null and absent values as "", anything else in its ordinary text form.
std::string bindValueText(const Json *value);

// Binds connect controls to workspace data through a dotted path: a field of the active request
// ("activeRequest.name", ".method", ".url", ".body"), of the last response ("response.body",
// "response.statusCode", read only), or a value inside one plugin's entry of plugin data
// ("pluginData.<plugin>.<inner path>", the flat dotted key looked up first).
class RuntimeBinds
{
public:
    explicit RuntimeBinds(AppState &appState) : appState(appState) {}

    // The current value of `path` as text; "" for an unknown or malformed path.
    std::string _readBind(const std::string &path) const;

private:
    AppState &appState;
};

} // namespace ostrevan

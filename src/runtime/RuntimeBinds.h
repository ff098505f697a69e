#pragma once

#include "common/Json.h"

#include <functional>
#include <map>
#include <string>

namespace ostrevan {

class AppState;
class TextModels;

// Input id -> bind path of every bound input, shared by every renderer instance.
std::map<std::string, std::string> &sharedControllerBinds();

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
    // `recordBindWrite` is handed every write first (the workflow recorder's hook).
    using BindWriteRecorder =
        std::function<void(const std::string &path, const std::string &value)>;
    RuntimeBinds(AppState &appState, TextModels &textModels,
                 BindWriteRecorder recordBindWrite = {});

    // The current value of `path` as text; "" for an unknown or malformed path.
    std::string readBind(const std::string &path) const;
    // Stores `value` at `path`: the recorder's hook, then this renderer's text models bound to
    // the path, then the active request (made first when there is none; saved and notified by
    // the workspace) or the plugin's entry of plugin data (notified, except under
    // "pluginData.variableImporter.draft."). Nothing is stored for other paths, nor when the
    // plugin's entry would pass AppState::pluginDataValueLimit. Never fails.
    void writeBind(const std::string &path, const std::string &value);

    // How a written text is stored under plugin data: JSON maps and lists parsed, "true" and
    // "false" as booleans, anything else (numbers included) as the text itself.
    static Json decodedValue(const std::string &text);

private:
    void ensureActiveRequest();

    AppState &appState;
    TextModels &textModels;
    BindWriteRecorder recordBindWrite;
};

} // namespace ostrevan

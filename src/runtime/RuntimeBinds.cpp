#include "runtime/RuntimeBinds.h"

#include "runtime/RuntimeText.h"
#include "workspace/AppState.h"

#include <QString>
#include <QStringList>

namespace ostrevan {

std::map<std::string, std::string> &_sharedControllerBinds()
{
    static std::map<std::string, std::string> binds;
    return binds;
}

std::string bindValueText(const Json *value)
{
    if (!value || value->is_null())
        return {};
    if (value->is_object() || value->is_array())
        return dumpJson(*value, 2);
    return valueText(*value);
}

namespace {

constexpr std::string_view kPluginDataPrefix = "pluginData.";

std::vector<std::string> pathSegments(const std::string &path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        segments.push_back(path.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos)
            return segments;
        start = dot + 1;
    }
}

} // namespace

std::string RuntimeBinds::_readBind(const std::string &path) const
{
    if (path.rfind(kPluginDataPrefix, 0) != 0) {
        const ApiRequest *request = appState.activeRequest.get();
        if (path == "activeRequest.name")
            return request ? request->name : std::string();
        if (path == "activeRequest.method")
            return request ? request->method : std::string("GET");
        if (path == "activeRequest.url")
            return request ? request->url : std::string();
        if (path == "activeRequest.body")
            return request ? request->body : std::string();
        if (path == "response.body")
            return appState.response.body;
        if (path == "response.statusCode")
            return appState.response.statusCode ? std::to_string(*appState.response.statusCode)
                                                : std::string("-");
        return {};
    }
    const std::vector<std::string> segments = pathSegments(path);
    if (segments.size() < 3)
        return {};
    const Json *entry = findMember(appState.pluginData, segments[1]);
    const std::string flatKey = path.substr(kPluginDataPrefix.size() + segments[1].size() + 1);
    if (!entry || !entry->is_object())
        return {};
    if (const Json *flat = findMember(*entry, flatKey))
        return bindValueText(flat);
    const Json *current = entry;
    for (std::size_t i = 2; i < segments.size(); ++i) {
        current = current->is_object() ? findMember(*current, segments[i]) : nullptr;
        if (!current)
            return {};
    }
    return bindValueText(current);
}

} // namespace ostrevan

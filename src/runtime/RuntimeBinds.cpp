#include "runtime/RuntimeBinds.h"

#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "workspace/AppState.h"

#include <QString>
#include <QStringList>

namespace ostrevan {

std::map<std::string, std::string> &sharedControllerBinds()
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

RuntimeBinds::RuntimeBinds(AppState &appState, TextModels &textModels,
                           BindWriteRecorder recordBindWrite)
    : appState(appState), textModels(textModels), recordBindWrite(std::move(recordBindWrite))
{}

std::string RuntimeBinds::readBind(const std::string &path) const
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
            return request ? request->body.str() : std::string();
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

Json RuntimeBinds::decodedValue(const std::string &text)
{
    const std::string trimmed = trimmedText(text);
    if (trimmed.size() >= 2 && ((trimmed.front() == '{' && trimmed.back() == '}') ||
                                (trimmed.front() == '[' && trimmed.back() == ']'))) {
        if (std::optional<Json> parsed = tryParseJson(trimmed))
            return std::move(*parsed);
        return text;
    }
    if (trimmed == "true")
        return true;
    if (trimmed == "false")
        return false;
    return text;
}

void RuntimeBinds::ensureActiveRequest()
{
    if (appState.activeRequest)
        return;
    ApiCollectionPtr collection = appState.activeCollection;
    if (!collection && !appState.collections.empty())
        collection = appState.collections.front();
    if (!collection) {
        collection = ApiCollection::empty();
        appState.collections.push_back(collection);
    }
    appState.activeCollection = collection;
    ApiRequestPtr request = AppState::firstRequestInCollection(*collection);
    if (!request) {
        request = ApiRequest::empty();
        collection->requests.push_back(request);
    }
    appState.activeRequest = request;
}

void RuntimeBinds::writeBind(const std::string &path, const std::string &value)
{
    if (recordBindWrite)
        recordBindWrite(path, value);

    const QString text = QString::fromStdString(value);
    for (const auto &[inputId, bind] : sharedControllerBinds()) {
        if (bind != path)
            continue;
        if (TextModel *model = textModels.find(inputId); model && model->text() != text)
            model->setText(text);
    }

    if (path.rfind("activeRequest.", 0) == 0)
        ensureActiveRequest();
    for (const char *field : {"name", "method", "url", "body"}) {
        if (path == std::string("activeRequest.") + field) {
            appState.updateActiveRequestField(field, value);
            return;
        }
    }
    if (path.rfind(kPluginDataPrefix, 0) != 0)
        return;
    const std::vector<std::string> segments = pathSegments(path);
    if (segments.size() < 3)
        return;
    const std::string &plugin = segments[1];
    if (!appState.pluginData.is_object())
        appState.pluginData = Json::object();
    const Json *entry = findMember(appState.pluginData, plugin);
    Json copy = entry && entry->is_object() ? *entry : Json::object();
    Json decoded = decodedValue(value);
    if (segments.size() == 3) {
        copy[segments[2]] = std::move(decoded);
    } else {
        copy.erase(path.substr(kPluginDataPrefix.size() + plugin.size() + 1));
        Json *current = &copy;
        for (std::size_t i = 2; i + 1 < segments.size(); ++i) {
            Json &child = (*current)[segments[i]];
            if (!child.is_object())
                child = Json::object();
            current = &child;
        }
        (*current)[segments.back()] = std::move(decoded);
    }
    // A write that would make the entry too long to hand to plugin code is dropped, as the
    // entry's other writers refuse it.
    try {
        AppState::ensurePluginDataValueFits(plugin, copy);
    } catch (const std::exception &error) {
        debugPrint("Bind write to " + path + " dropped: " + failureText(error));
        return;
    }
    appState.pluginData[plugin] = std::move(copy);
    if (path.rfind("pluginData.variableImporter.draft.", 0) != 0)
        appState.notifyListeners();
}

} // namespace ostrevan

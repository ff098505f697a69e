#include "plugins/RequestHookSupport.h"

#include "common/Ids.h"
#include "common/LogRedaction.h"
#include "plugins/PluginScriptEvaluation.h"

#include <QElapsedTimer>

namespace ostrevan {

namespace {

// A hook that takes longer than this is logged with its time.
constexpr qint64 kSlowHookMillis = 50;

} // namespace

QCoro::Task<> yieldToUi(PluginHostLife life)
{
    using namespace std::chrono_literals;
    co_await life->pause(0ms);
    life->ensureLive();
}

PluginList enabledPluginsWithHook(const PluginList &plugins,
                                  bool (PluginPackage::*hasHook)() const, std::string_view tag)
{
    PluginList hooks;
    std::size_t enabled = 0;
    for (const PluginPackagePtr &plugin : plugins) {
        if (!plugin->enabled())
            continue;
        ++enabled;
        if (((*plugin).*hasHook)())
            hooks.push_back(plugin);
    }
    safeDebugPrint(std::string(tag) + " HOOKS enabled=" + std::to_string(hooks.size()) +
                   " total=" + std::to_string(enabled));
    return hooks;
}

void logSlowRequestHook(std::string_view tag, const std::string &pluginId,
                        const QElapsedTimer &stopwatch)
{
    const qint64 elapsed = stopwatch.elapsed();
    if (elapsed > kSlowHookMillis)
        safeDebugPrint(std::string(tag) + " HOOK SLOW plugin=" + pluginId +
                       " elapsedMs=" + std::to_string(elapsed));
}

ApiRequest requestFromActionMap(const Json &action, const Json &given,
                                std::string_view defaultName)
{
    const std::string name = lenientText(action, "name");
    Json map{{"id", newMicrosecondId()},
             {"name", name.empty() ? std::string(defaultName) : name},
             {"method", "GET"},
             {"url", ""},
             {"headers", Json::object()},
             {"body", ""}};
    if (given.is_object()) {
        for (const auto &[key, value] : given.items())
            map[key] = value;
    }
    return *ApiRequest::fromJson(map);
}

Json readRecordPath(const Json &record, const std::string &path)
{
    if (path == "statusCode" || path == "body") {
        const Json *member = findMember(record, path);
        return member ? *member : Json(nullptr);
    }
    const Json *current = &record;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type dot = path.find('.', start);
        const std::string key = path.substr(start, dot == std::string::npos ? dot : dot - start);
        current = findMember(*current, key);
        if (!current)
            return nullptr;
        if (dot == std::string::npos)
            return *current;
        start = dot + 1;
    }
}

Json headersForLog(const HeaderMap &headers)
{
    Json map = Json::object();
    for (const auto &[name, value] : headers)
        map[name] = isSecretLookingName(name) && !value.empty() ? "[REDACTED]" : value;
    return map;
}

} // namespace ostrevan

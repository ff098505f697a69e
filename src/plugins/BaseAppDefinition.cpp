#include "plugins/BaseAppDefinition.h"

namespace ostrevan {
namespace {

Json node(const char *type, const char *id, Json properties = Json::object())
{
    Json result{{"type", type}, {"id", id}};
    for (auto &[key, value] : properties.items())
        result[key] = std::move(value);
    return result;
}

Json withChildren(Json node, Json children)
{
    node["children"] = std::move(children);
    return node;
}

Json rounded(Json properties)
{
    properties["radius"] = 16;
    properties["borderRadius"] = 16;
    return properties;
}

Json button(const char *id, const char *text, const char *icon, const char *command)
{
    Json properties{{"text", text}};
    if (icon)
        properties["icon"] = icon;
    properties["command"] = command;
    return node("button", id, std::move(properties));
}

Json leftSidebar()
{
    Json requestList = withChildren(
        node("requestList", "requestList"),
        Json::array({button("newCollectionButton", "New Collection", nullptr,
                            "core.collection.new")}));
    Json scanButton = node("button", "scanPluginDirectoryButton",
                           Json{{"text", "Scan Plugin Directory"},
                                {"icon", "folder"},
                                {"action", {{"type", "native"}, {"name", "scanPluginDirectory"}}}});
    Json pluginList = withChildren(
        node("pluginList", "pluginList"),
        Json::array({button("installSamplePluginsButton", "Install Sample Plugins", "extension",
                            "core.plugin.installSample"),
                     button("uploadPluginButton", "Upload Plugin", "upload", "core.plugin.upload"),
                     std::move(scanButton),
                     withChildren(node("panel", "leftSidebarPluginExtensionZone", {{"padding", 0}}),
                                  Json::array())}));
    return withChildren(
        node("panel", "leftSidebar", rounded({{"width", 320}, {"padding", 12}})),
        Json::array({button("newRequestButton", "New Request", nullptr, "core.request.new"),
                     std::move(requestList), std::move(pluginList)}));
}

} // namespace

Json baseAppDefinition()
{
    Json theme{{"id", "default"},
               {"name", "Default"},
               {"colors",
                {{"primary", "#4f46e5"},
                 {"background", "#ffffff"},
                 {"surface", "#f5f5f5"},
                 {"text", "#111827"},
                 {"danger", "#ef4444"}}},
               {"typography", {{"fontFamily", "Roboto"}, {"bodySize", 14}, {"headingSize", 20}}},
               {"shape", {{"radius", 10}}}};
    Json mainPanel = withChildren(
        node("panel", "mainPanel", rounded({{"flex", 1}, {"padding", 12}})), Json::array());
    Json rightPanel = withChildren(
        node("panel", "rightPanel", rounded({{"width", 320}, {"padding", 12}})), Json::array());
    Json layout = withChildren(node("row", "root", rounded(Json::object())),
                               Json::array({leftSidebar(), std::move(mainPanel),
                                            std::move(rightPanel)}));
    return Json{{"title", "Ostrevan"}, {"theme", std::move(theme)}, {"layout", std::move(layout)}};
}

Json deepClone(const Json &value)
{
    requireObject(value, "app definition");
    return parseJson(dumpJson(value));
}

} // namespace ostrevan

#pragma once

#include "theme/AppThemeTokens.h"

#include <optional>
#include <string>

// The props of the plugin list's pieces, filled by the plugin list panel and shown by its
// widgets. Its search field shares the right panel search's SearchFieldProps.

namespace ostrevan {

// "scannedPluginList": the scrolling list of the plugin files found in the plugin folder.
struct ScannedPluginListProps
{
    double height = 260;

    bool operator==(const ScannedPluginListProps &) const = default;
};

// "scannedPluginRow": one plugin file with its install button.
struct ScannedPluginRowProps
{
    std::string title = {};
    std::string subtitle = {};
    bool installed = false;
    std::string buttonText = {};
    bool buttonEnabled = false;
    // What the install button installs.
    std::string path = {};
    std::string mainJs = {};
    std::optional<AppThemeTokens::Color> color = std::nullopt;
    // The icon's colour once installed.
    std::optional<AppThemeTokens::Color> accent = std::nullopt;

    bool operator==(const ScannedPluginRowProps &) const = default;
};

// "pluginListButton": the "Create Plugin" button.
struct PluginListButtonProps
{
    std::string text = {};
    std::optional<AppThemeTokens::Color> color = std::nullopt;

    bool operator==(const PluginListButtonProps &) const = default;
};

// "installedPluginCard": an installed plugin with its switch and delete button.
struct InstalledPluginCardProps
{
    std::string id = {};
    std::string name = {};
    std::string idLine = {};
    std::string priorityLine = {};
    bool enabled = false;
    // Its switch is being turned: the card shows progress instead.
    bool toggling = false;
    std::optional<AppThemeTokens::Color> primary = std::nullopt;
    std::optional<AppThemeTokens::Color> disabled = std::nullopt;
    std::optional<AppThemeTokens::Color> danger = std::nullopt;
    std::optional<AppThemeTokens::Color> text = std::nullopt;

    bool operator==(const InstalledPluginCardProps &) const = default;
};

} // namespace ostrevan

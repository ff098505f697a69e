#pragma once

#include "common/Json.h"

#include <optional>
#include <string>

namespace ostrevan {

// A showModal action with a map `content` as it is; one without gets a content node made from
// the first of its `children` list, its `message`/`body`/`text`, or its `data`/`value`, in a
// copy ("generatedModalContent"); an action with none of these comes back as a copy without
// content. Any other action comes back unchanged.
Json normalizePluginModalAction(Json action);

// What a plugin modal shows: a nested renderer over `content` in a `width` by `height` area.
struct PluginModalSpec
{
    static constexpr double defaultWidth = 620;
    static constexpr double defaultHeight = 420;

    std::string title;
    Json content;
    double width = defaultWidth;
    double height = defaultHeight;

    // None when the action's `content` is not a map: no dialog is shown. Sizes that are not
    // numbers give the defaults.
    static std::optional<PluginModalSpec> fromAction(const Json &action);
};

// What a JSON modal shows: its children drawn by the renderer that opened it, and one button per
// map of `actions`.
struct JsonModalSpec
{
    static constexpr double defaultWidth = 560;
    static constexpr double defaultHeight = 420;

    std::string title;
    double width = defaultWidth;
    double height = defaultHeight;
    Json children = Json::array();
    Json actions = Json::array();

    // Fails when `width` or `height` is present (not null) but is not a number.
    static JsonModalSpec fromModal(const Json &modal);
    // The label of an action button: the text of its `text`, else "Action".
    static std::string actionLabel(const Json &action);
};

} // namespace ostrevan

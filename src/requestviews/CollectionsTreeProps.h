#pragma once

#include "theme/AppThemeTokens.h"

#include <optional>
#include <string>

// The props of the collections tree's pieces, filled by the tree and shown by its widgets.

namespace ostrevan {

// "treeTile": a collection's or folder's header over its open content.
struct TreeTileProps
{
    // "collection" or "folder".
    std::string tile = {};
    std::string id = {};
    std::string title = {};
    bool expanded = false;
    // How far the tile sits in from the left, ten pixels a level.
    double indent = 0;

    bool operator==(const TreeTileProps &) const = default;
};

// "requestRow": a request's name over its method and address.
struct RequestRowProps
{
    std::string id = {};
    std::string title = {};
    std::string subtitle = {};
    bool selected = false;
    std::optional<AppThemeTokens::Color> selectedColor = std::nullopt;

    bool operator==(const RequestRowProps &) const = default;
};

// "treeActionRow": a row that runs a tree action on a collection ("newFolder").
struct TreeActionRowProps
{
    std::string action = {};
    std::string id = {};
    std::string text = {};

    bool operator==(const TreeActionRowProps &) const = default;
};

} // namespace ostrevan

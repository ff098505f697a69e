#pragma once

#include "runtime/NodePresentation.h"
#include "theme/AppThemeTokens.h"

#include <optional>
#include <string>

// The props of the renderer's own view kinds, one struct per kind (or per family of kinds that
// draw alike). A node type fills them and the kind's widget shows them; the defaults below are
// the only ones, and a member that a node type does not set keeps its default on both sides.
// Colours without a value leave the widget's own colour. Every member has an initialiser, so a
// designated initialiser may leave any of them out.

namespace ostrevan {

using PropsColor = AppThemeTokens::Color;

// The props of kinds that show nothing of their own ("divider", "empty", "frame").
struct NoProps
{
    bool operator==(const NoProps &) const = default;
};

// "text": plain or selectable text in a text style.
struct TextProps
{
    std::string text = {};
    TextStyle style = {};
    double marginTop = 0;
    double marginBottom = 0;
    bool selectable = false;

    bool operator==(const TextProps &) const = default;
};

// Padding, a fill and border lines around a row's children.
struct RowDecoration
{
    double paddingX = 0;
    double paddingY = 0;
    std::optional<PropsColor> background = std::nullopt;
    std::optional<PropsColor> borderColor = std::nullopt;
    bool borderTop = false;
    bool borderBottom = false;

    bool operator==(const RowDecoration &) const = default;
};

// "row": children side by side.
struct RowProps
{
    enum class Align
    {
        Start,
        Center,
        Stretch
    };
    double gap = 0;
    Align align = Align::Start;
    // Takes all the room its parent has (the window's own rows).
    bool fill = false;
    std::optional<RowDecoration> decoration = std::nullopt;

    bool operator==(const RowProps &) const = default;
};

// "wrap": children side by side, in as many lines as they need.
struct WrapProps
{
    double gap = 0;
    double lineGap = 8;
    std::optional<RowDecoration> decoration = std::nullopt;

    bool operator==(const WrapProps &) const = default;
};

// "column": children one under the other.
struct ColumnProps
{
    double gap = 0;

    bool operator==(const ColumnProps &) const = default;
};

// "panel": a scrolling column; a card panel sits inset by its outer padding, with round corners.
struct PanelProps
{
    double gap = 0;
    double padding = 12;
    // Room kept below the last child.
    double bottomSpace = 0;
    bool card = false;
    std::optional<PropsColor> background = std::nullopt;
    double outerPadding = 12;
    double radius = 10;

    bool operator==(const PanelProps &) const = default;
};

// "card": a filled column with round corners.
struct CardProps
{
    double gap = 0;
    double padding = 12;
    std::optional<PropsColor> background = std::nullopt;
    double radius = 10;

    bool operator==(const CardProps &) const = default;
};

// "spacer": empty room of a height.
struct SpacerProps
{
    double height = 12;

    bool operator==(const SpacerProps &) const = default;
};

// "placeholder": a node type whose feature is not attached, named.
struct PlaceholderProps
{
    std::string type = {};
    std::string label = {};

    bool operator==(const PlaceholderProps &) const = default;
};

// "unknownType": the text that names a node type nobody draws.
struct UnknownTypeProps
{
    std::string text = {};
    double padding = 8;

    bool operator==(const UnknownTypeProps &) const = default;
};

} // namespace ostrevan

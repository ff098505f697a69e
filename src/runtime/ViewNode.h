#pragma once

#include "runtime/ViewProps.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// How a drawn child sits in a row: in its natural size, in an expanding slot that takes its
// flex share of the free width, or in a loose slot that may be smaller than its share but never
// larger; `width` puts it in a box of that width.
struct ViewSlot
{
    enum class Fit
    {
        Natural,
        Expanded,
        Loose
    };
    Fit fit = Fit::Natural;
    int flex = 0;
    std::optional<double> width;

    bool operator==(const ViewSlot &) const = default;
};

// What the node pipeline makes of a node: a GUI-free description of one drawn piece, which the
// widget host turns into a widget, reusing the widget of the last render with the same key.
struct ViewNode
{
    // Which widget factory draws it ("row", "text", "empty", ...).
    std::string kind;
    // Identity among its siblings: the node's target id (or input id); empty for pieces that
    // are no node of their own, which are matched by their position among such siblings.
    std::string key;
    // The UI target that this view draws (empty for pieces of a node's drawing). Targets get
    // the inspector's context menu and are measured after each render, unless `measured` is
    // off (nodes of type "hidden").
    std::string targetId;
    bool measured = true;
    // What the widget shows: the props struct of its kind. A change updates the widget.
    ViewProps props;
    std::vector<ViewNode> children;
    // The view's own width box (a panel's `width` within its limits).
    std::optional<double> width;
    // Its place in the parent, set by the parent's layout.
    ViewSlot slot;

    // The zero-sized box that hidden targets and empty slots draw.
    static ViewNode emptyBox();
};

} // namespace ostrevan

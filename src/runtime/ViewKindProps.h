#pragma once

#include "common/Json.h"
#include "devices/CameraPreviewSettings.h"
#include "runtime/NodePresentation.h"
#include "runtime/PanelSplitter.h"
#include "theme/AppThemeTokens.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// "input" and "multilineInput": a labelled text field that shows the text model of its input id.
struct InputProps
{
    std::string inputId = {};
    // Empty: no label line.
    std::string label = {};
    std::string hint = {};
    int maxLines = 1;
    bool compact = false;
    bool borderless = false;
    std::optional<double> height = std::nullopt;
    // Without a size of the node's own, the node type gives the theme's body size.
    double fontSize = 14;
    double paddingX = 12;
    double paddingY = 8;
    double marginY = 8;
    // The node as shown, whose handlers the field's edits and submits run.
    Json node = Json::object();

    bool operator==(const InputProps &) const = default;
};

// "textPreview": read-only text in a monospace, scrolling box.
struct TextPreviewProps
{
    std::string text = {};
    int maxLines = 18;
    double fontSize = 13;
    // Without one the box grows with its lines, up to `maxLines`.
    std::optional<double> height = std::nullopt;
    double marginY = 8;

    bool operator==(const TextPreviewProps &) const = default;
};

// "button": a push button whose press runs its node's handlers.
struct ButtonProps
{
    std::string caption = "Button";
    bool enabled = true;
    // One line cut with an ellipsis, in no more height than it needs.
    bool compact = false;
    std::optional<double> height = std::nullopt;
    std::optional<double> fontSize = std::nullopt;
    double padding = 8;
    double spaceX = 4;
    double spaceY = 6;
    std::optional<PropsColor> background = std::nullopt;
    std::optional<PropsColor> foreground = std::nullopt;
    std::optional<PropsColor> borderColor = std::nullopt;
    double radius = 10;
    // Moves the button down (or up) inside its own room.
    double translateY = 0;
    std::optional<double> width = std::nullopt;
    Json node = Json::object();

    bool operator==(const ButtonProps &) const = default;
};

// "iconButton": a packaged icon that runs its node's handlers when pressed.
struct IconButtonProps
{
    // The node's `icon` as given (null: none).
    Json icon = nullptr;
    std::string tooltip = {};
    double iconSize = 20;
    bool enabled = true;
    std::optional<double> width = std::nullopt;
    std::optional<double> height = std::nullopt;
    Json node = Json::object();

    bool operator==(const IconButtonProps &) const = default;
};

// "checkbox": a ticked or unticked box with a label and an optional description under it.
struct CheckboxProps
{
    bool ticked = false;
    std::string label = {};
    std::optional<std::string> description = std::nullopt;
    Json node = Json::object();

    bool operator==(const CheckboxProps &) const = default;
};

// "dropdown": one of a list of options.
struct DropdownProps
{
    std::vector<std::string> options = {};
    // The index of the option shown.
    int shown = 0;
    // A limit to the height of the open list.
    std::optional<double> menuMaxHeight = std::nullopt;
    // A given height replaces the box's own frame.
    std::optional<double> height = std::nullopt;
    // A bottom line instead of the frame.
    bool underline = false;
    std::optional<PropsColor> underlineColor = std::nullopt;
    std::optional<double> fontSize = std::nullopt;
    double marginY = 8;
    Json node = Json::object();
    // Set for the request method's dropdown, so that each request tab change shows it again.
    std::optional<int> requestTabsRevision = std::nullopt;

    bool operator==(const DropdownProps &) const = default;
};

// "colourPicker": a colour (RGB) with a swatch, its hex text and a slider per channel.
struct ColourPickerProps
{
    std::string label = {};
    std::uint32_t colour = 0x2196F3;
    std::string hex = {};
    double radius = 10;
    std::optional<PropsColor> divider = std::nullopt;
    // Where a slider's change is written.
    std::string bind = {};

    bool operator==(const ColourPickerProps &) const = default;
};

// "expander": a section's or accordion's header with a chevron, over its mounted children.
struct ExpanderProps
{
    // The element state that holds whether it is open.
    std::string element = {};
    bool expanded = false;
    std::string title = {};
    TextStyle titleStyle = {};
    double paddingY = 8;
    // The chevron's size.
    double chevron = 20;
    double paddingX = 0;
    double childrenTop = 0;
    double childrenBottom = 0;
    // A card around the expander: its fill and corner radius.
    std::optional<PropsColor> card = std::nullopt;
    double radius = 0;

    bool operator==(const ExpanderProps &) const = default;
};

// "pluginCard": a right panel plugin's card, its title over a line and the plugin's nodes.
struct PluginCardProps
{
    std::string element = {};
    bool expanded = false;
    std::string title = {};
    std::optional<PropsColor> background = std::nullopt;
    std::optional<PropsColor> border = std::nullopt;
    std::optional<PropsColor> iconColor = std::nullopt;
    // The chevron's colour while open.
    std::optional<PropsColor> openColor = std::nullopt;

    bool operator==(const PluginCardProps &) const = default;
};

// "group": a plain titled group, a padded column on a card or flat.
struct GroupProps
{
    double paddingX = 0;
    double paddingY = 0;
    // None: flat, without a card.
    std::optional<PropsColor> background = std::nullopt;
    double radius = 10;

    bool operator==(const GroupProps &) const = default;
};

// "tabs": a row of tab labels over the shown page, of a fixed height.
struct TabsProps
{
    std::string element = {};
    std::vector<std::string> labels = {};
    int selected = 0;
    double height = 360;
    double radius = 10;
    std::optional<PropsColor> background = std::nullopt;

    bool operator==(const TabsProps &) const = default;
};

// "rightPluginSearch": the field that filters the right panel's plugins.
struct SearchFieldProps
{
    // Shows the button that clears the search.
    bool clearable = false;
    std::optional<PropsColor> border = std::nullopt;
    std::optional<PropsColor> focusBorder = std::nullopt;
    std::optional<PropsColor> textColor = std::nullopt;

    bool operator==(const SearchFieldProps &) const = default;
};

// "splitter": the strip between two panels that a drag moves.
struct SplitterProps
{
    // The ids of the panels before and after it.
    std::string previousId = {};
    std::string nextId = {};
    SplitterLimits limits = {};
    double width = 8;
    std::optional<PropsColor> lineColor = std::nullopt;

    bool operator==(const SplitterProps &) const = default;
};

// "kvTable": a key-value table's lines in a rounded border.
struct KeyValueTableProps
{
    std::optional<PropsColor> border = std::nullopt;
    double radius = 8;

    bool operator==(const KeyValueTableProps &) const = default;
};

// "kvHeading": a column's bold heading.
struct KeyValueHeadingProps
{
    std::string text = {};
    double fontSize = 13;
    bool centered = false;
    std::optional<PropsColor> color = std::nullopt;

    bool operator==(const KeyValueHeadingProps &) const = default;
};

// "kvDivider": the line between two columns.
struct KeyValueDividerProps
{
    double height = 42;
    std::optional<PropsColor> color = std::nullopt;

    bool operator==(const KeyValueDividerProps &) const = default;
};

// "kvCell": an editable cell that shows the text model of its cell id.
struct KeyValueCellProps
{
    // The number of its table, in the key-value tables of the renderer state.
    int table = -1;
    std::string cellId = {};
    std::string hint = {};
    // The node type gives the theme's body size.
    double fontSize = 14;

    bool operator==(const KeyValueCellProps &) const = default;
};

// "kvButton": a table line's add or delete button.
struct KeyValueButtonProps
{
    int table = -1;
    // "add" or "delete".
    std::string action = {};
    // The pair that "delete" removes.
    std::string key = {};
    std::string icon = {};
    std::string tooltip = {};

    bool operator==(const KeyValueButtonProps &) const = default;
};

// "kvSlot": a fixed box that holds its one child in its middle.
struct KeyValueSlotProps
{
    double width = 28;
    double height = 22;

    bool operator==(const KeyValueSlotProps &) const = default;
};

// "kvJsonButton": the button that runs a compact table's JSON command.
struct KeyValueJsonButtonProps
{
    std::string command = {};
    std::optional<PropsColor> color = std::nullopt;

    bool operator==(const KeyValueJsonButtonProps &) const = default;
};

// "webview": a web page of its own, loaded from an address or from inline content.
struct WebViewProps
{
    std::string url = {};
    std::string html = {};
    // The address inline content is loaded as.
    std::string baseUrl = {};
    // The origins whose pages may run node actions.
    std::vector<std::string> actionOrigins = {};
    // Grants the page's camera and microphone requests.
    bool grantMedia = false;
    double height = 300;
    std::optional<PropsColor> border = std::nullopt;

    bool operator==(const WebViewProps &) const = default;
};

// "cameraPreview": the camera's picture in a box.
struct CameraPreviewProps
{
    CameraPreviewSettings settings = {};
    std::optional<PropsColor> border = std::nullopt;
    std::optional<PropsColor> surface = std::nullopt;

    bool operator==(const CameraPreviewProps &) const = default;
};

} // namespace ostrevan

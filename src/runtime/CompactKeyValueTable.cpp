#include "runtime/CompactKeyValueTable.h"
#include "runtime/ViewKindProps.h"

#include "common/Text.h"
#include "runtime/KeyValueTables.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeText.h"

// The compactKeyValueTable: a dense, plugin-driven table whose cells are input nodes and whose
// delete buttons are icon button nodes, drawn through the node pipeline. It writes nothing
// itself: submits, deletes and the "JSON" button run the commands the node names.

namespace ostrevan {
namespace {

std::uint32_t withAlpha(AppThemeTokens::Color color, int alpha)
{
    return (color.argb & 0x00FFFFFFu) | (std::uint32_t(alpha) << 24);
}

ViewNode compactHeading(const std::string &text, const AppThemeTokens &theme)
{
    ViewNode cell;
    cell.kind = "kvHeading";
    cell.props =
        KeyValueHeadingProps{.text = text, .fontSize = 10, .centered = false, .color = theme.text};
    cell.slot.fit = ViewSlot::Fit::Expanded;
    cell.slot.flex = 1;
    return cell;
}

class CompactKeyValueTableNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const Json rows = compactKeyValueRows(members);
        const std::string keyLabel = textOr(members, "keyLabel", "Key");
        const std::string valueLabel = textOr(members, "valueLabel", "Value");
        const std::string jsonCommand = textOr(members, "jsonCommand", std::string());
        const AppThemeTokens &theme = context.theme;
        const std::uint32_t divider = dividerColor(theme).argb;

        ViewNode view;
        view.kind = "column";
        view.props = ColumnProps{};
        if (!trimmedText(jsonCommand).empty()) {
            ViewNode json;
            json.kind = "kvJsonButton";
            json.props = KeyValueJsonButtonProps{.command = jsonCommand, .color = theme.primary};
            view.children.push_back(std::move(json));
        }

        ViewNode box;
        box.kind = "kvTable";
        box.props = KeyValueTableProps{.border = PropsColor{divider}, .radius = 6};
        ViewNode heading =
            tableLine("kvLine:heading", withAlpha(theme.primary, 15), std::nullopt);
        heading.children.push_back(compactHeading(keyLabel, theme));
        heading.children.push_back(verticalDivider(20, divider));
        heading.children.push_back(compactHeading(valueLabel, theme));
        heading.children.push_back(verticalDivider(20, divider));
        ViewNode space = ViewNode::emptyBox();
        space.slot.width = 28;
        heading.children.push_back(std::move(space));
        box.children.push_back(std::move(heading));

        for (const CompactRowNodes &row : compactKeyValueRowNodes(members, rows)) {
            ViewNode line = tableLine("kvLine:" + row.rowId, theme.surface.argb, divider);
            ViewNode keyCell = context.pipeline.renderKept(row.keyCell);
            keyCell.slot = {ViewSlot::Fit::Expanded, 1, std::nullopt};
            line.children.push_back(std::move(keyCell));
            line.children.push_back(verticalDivider(22, divider));
            ViewNode valueCell = context.pipeline.renderKept(row.valueCell);
            valueCell.slot = {ViewSlot::Fit::Expanded, 1, std::nullopt};
            line.children.push_back(std::move(valueCell));
            line.children.push_back(verticalDivider(22, divider));
            ViewNode slot;
            slot.kind = "kvSlot";
            slot.props = KeyValueSlotProps{.width = 28, .height = 22};
            slot.slot.width = 28;
            if (row.deleteButton)
                slot.children.push_back(context.pipeline.renderKept(*row.deleteButton));
            line.children.push_back(std::move(slot));
            box.children.push_back(std::move(line));
        }
        view.children.push_back(std::move(box));
        return view;
    }
};

} // namespace

Json compactKeyValueRows(const Json &node)
{
    Json rows = Json::array();
    const Json *given = findMember(node, "rows");
    if (!given || !given->is_array())
        return rows;
    for (const Json &row : *given) {
        if (row.is_object())
            rows.push_back(row);
    }
    return rows;
}

std::vector<CompactRowNodes> compactKeyValueRowNodes(const Json &node, const Json &rows)
{
    // A command the node does not name (missing or null) gives nodes without the key.
    const Json *changeCommand = findMember(node, "changeCommand");
    const Json *deleteCommand = findMember(node, "deleteCommand");
    const bool hasChange = changeCommand && !changeCommand->is_null();
    const bool hasDelete = deleteCommand && !deleteCommand->is_null();
    std::vector<CompactRowNodes> generated;
    generated.reserve(rows.size());
    std::size_t index = 0;
    for (const Json &row : rows) {
        const std::string rowId = textOr(row, "rowId", "row" + std::to_string(index));
        ++index;
        const std::string key = textOr(row, "key", std::string());
        const std::string value = textOr(row, "value", std::string());
        auto cell = [&](const std::string &id, const std::string &bind, const std::string &text) {
            Json cellNode{{"type", "input"},
                          {"id", id},
                          {"bind", bind},
                          {"label", ""},
                          {"value", text},
                          {"style",
                           {{"fontSize", 10},
                            {"height", 18},
                            {"paddingX", 5},
                            {"paddingY", 0},
                            {"marginY", 0},
                            {"borderless", true}}}};
            if (hasChange)
                cellNode["submitCommand"] = valueText(*changeCommand);
            cellNode["payload"] = Json{{"rows", rows}};
            return cellNode;
        };
        CompactRowNodes nodes;
        nodes.rowId = rowId;
        nodes.keyCell = cell(textOr(row, "keyInputId", rowId + ".key"),
                             textOr(row, "keyBind", std::string()), key);
        nodes.valueCell = cell(textOr(row, "valueInputId", rowId + ".value"),
                               textOr(row, "valueBind", std::string()), value);
        if (!trimmedText(key).empty() || !trimmedText(value).empty()) {
            Json button{{"type", "iconButton"},
                        {"id", rowId + "DeleteButton"},
                        {"icon", "delete"},
                        {"label", "Delete"}};
            if (hasDelete)
                button["command"] = valueText(*deleteCommand);
            button["payload"] = Json{{"rows", rows}, {"rowId", rowId}};
            button["style"] = Json{{"width", 24}, {"height", 22}, {"padding", 0}, {"iconSize", 15}};
            nodes.deleteButton = std::move(button);
        }
        generated.push_back(std::move(nodes));
    }
    return generated;
}

std::shared_ptr<const NodeType> compactKeyValueTableNodeType()
{
    return std::make_shared<CompactKeyValueTableNodeType>();
}

} // namespace ostrevan

#pragma once

#include "common/Json.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

class NodeType;

// The rows of a compactKeyValueTable node: the maps of its `rows` list, copied, in order; the
// other items are dropped. What the table's commands receive as `rows`.
Json compactKeyValueRows(const Json &node);

// The nodes a compact table draws for one row through the node pipeline.
struct CompactRowNodes
{
    std::string rowId;
    Json keyCell;
    Json valueCell;
    // None when both the row's key and value are blank.
    std::optional<Json> deleteButton;
};
// The generated input and icon button nodes of every row, with their ids ("row<i>",
// "row<i>.key", "row<i>.value", "row<i>DeleteButton" by default), binds, styles, commands and
// payloads.
std::vector<CompactRowNodes> compactKeyValueRowNodes(const Json &node, const Json &rows);

// The node type "compactKeyValueTable".
std::shared_ptr<const NodeType> compactKeyValueTableNodeType();

} // namespace ostrevan

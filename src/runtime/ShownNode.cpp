#include "runtime/ShownNode.h"

namespace ostrevan {

ShownNode ShownNode::fromElement(const Json &element)
{
    ShownNode node;
    if (!element.is_object())
        return node;
    node.source = &element;
    auto &members = node.members.get_ref<Json::object_t &>();
    // Room for the target id and id that the pipeline writes.
    members.reserve(element.size() + 2);
    for (const auto &entry : element.get_ref<const Json::object_t &>()) {
        if (entry.first == "children")
            node.children = &entry.second;
        else
            members.emplace_back(entry.first, entry.second);
    }
    return node;
}

Json ShownNode::toJson() const
{
    Json node = members;
    if (children)
        node["children"] = *children;
    return node;
}

} // namespace ostrevan

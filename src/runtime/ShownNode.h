#pragma once

#include "common/Json.h"

namespace ostrevan {

// A node on its way through the node pipeline. Its own members are copied wherever the
// pipeline makes a new node of it (overrides, style rules, mutations); its children stay where
// they are, in the layout or in a list that the build keeps alive, so no copy ever copies the
// subtree below a node.
struct ShownNode
{
    // Every member of the node but "children".
    Json members = Json::object();
    // The node's "children" value (whatever its kind), or null when it has none.
    const Json *children = nullptr;
    // The layout map the node was taken from, while only its target id and id were written in;
    // null once anything else changed.
    const Json *source = nullptr;

    // The node of a layout map: its members copied, its children referred to. `element` must
    // outlive the build.
    static ShownNode fromElement(const Json &element);

    // The member, or nullptr.
    const Json *find(std::string_view key) const { return findMember(members, key); }
    // The whole node as one map, children included (a deep copy).
    Json toJson() const;
};

} // namespace ostrevan

#pragma once

#include "runtime/NodeTypes.h"
#include "runtime/ViewNode.h"

#include <string>
#include <vector>

namespace ostrevan {

struct TextStyle;

// A local expander (open state kept by the renderer) whose content is already drawn.
ViewNode localExpanderWithContent(const std::string &id, bool expanded, const std::string &title,
                                   const TextStyle &style, std::vector<ViewNode> content,
                                   NodeBuildContext &context);

} // namespace ostrevan

#pragma once

#include "common/Json.h"
#include "runtime/NodeTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrevan {

// The right panel plugin column: a search field over one collapsible plugin card per
// contribution (a top-level child of the panel "rightPanel"), each headed by its plugin's name
// and holding the plugin's body without its wrappers and repeated title, with every nested
// accordion and card made a flat section so that only the card itself folds.

// The search field's identifying key (it is no UI target).
inline constexpr const char *rightPluginSearchInputId = "rightPluginSearchInput";

// The panel's drawn children: the search field, then the cards of the contributions that match
// the search (or "No right-side plugins match").
std::vector<ViewNode> rightPanelChildren(const ShownNode &panel, NodeBuildContext &context);

// A collapsible plugin card: the open-state resolution for `id`, and the children in batches
// while it is open.
ViewNode rightPanelPluginAccordion(const std::string &id, bool expanded, const Json *children,
                                    const std::string &title, NodeBuildContext &context);

// The pure steps of the column. `readBind` reads a bind path's value.
using BindReader = std::function<std::string(const std::string &path)>;

// The plugin accordion node of one contribution; an empty map for an entry that is not a map.
Json rightPanelAccordionNode(const Json &contribution, const BindReader &readBind);
// The accordion marked as a plugin card, its body prepared.
Json rightPanelRootAccordion(Json accordion, const BindReader &readBind);
Json rightPanelPluginBodyChildren(const Json &children, const std::string &headerText,
                                   const BindReader &readBind);
// The children of a single wrapper (card, section or accordion), else the list unchanged.
Json rightPanelUnwrapSinglePluginBody(const Json &children);
// The list without a leading repetition of the header text.
Json rightPanelChildrenWithoutDuplicateTitle(const Json &children, const std::string &headerText,
                                              const BindReader &readBind);
// The node's value (or its bind's value), trimmed and lower-cased.
std::string rightPanelNormalizedNodeText(const Json &node, const BindReader &readBind);
// Nested accordions and cards as flat sections that do not fold.
Json rightPanelFlattenNestedAccordions(const Json &value);
// Whether the search text (trimmed, any case) occurs in the texts of the value or of any node
// beneath it; an empty search matches everything.
bool rightPanelNodeMatchesSearch(const Json &value, const std::string &search);

} // namespace ostrevan

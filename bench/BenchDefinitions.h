#pragma once

#include "common/Json.h"

// The app definitions that the rendering benchmarks draw.

namespace ostrevan::benchkit {

// A shell row with a sidebar and a main panel holding `leading` (nodes placed above the cards)
// and `sections` cards of 19 nodes each: a card, its heading, a column and four rows of a
// label, a value and a button.
inline Json cardsDefinition(int sections, Json leading = Json::array())
{
    Json main = std::move(leading);
    for (int s = 0; s < sections; ++s) {
        const std::string id = std::to_string(s);
        Json rows = Json::array();
        for (int r = 0; r < 4; ++r) {
            const std::string rowId = "row" + id + "-" + std::to_string(r);
            rows.push_back({{"type", "row"},
                            {"id", rowId},
                            {"gap", 8},
                            {"children", Json::array({{{"type", "text"},
                                                       {"value", "Field " + std::to_string(r)},
                                                       {"style", "muted"}},
                                                      {{"type", "text"},
                                                       {"id", rowId + ".value"},
                                                       {"value", "value " + id},
                                                       {"class", "value mono"}},
                                                      {{"type", "button"},
                                                       {"text", "Edit"},
                                                       {"command", "demo.edit"},
                                                       {"payload", {{"row", r}}}}})}});
        }
        main.push_back({{"type", "card"},
                        {"id", "card" + id},
                        {"children",
                         {{{"type", "text"}, {"value", "Section " + id}, {"style", "heading"}},
                          {{"type", "column"}, {"gap", 6}, {"children", rows}}}}});
    }
    Json sidebar = {{"type", "panel"},
                    {"id", "leftSidebar"},
                    {"width", 320},
                    {"children", Json::array({{{"type", "text"}, {"value", "Sidebar"}}})}};
    Json panel = {{"type", "panel"}, {"id", "mainPanel"}, {"flex", 1}, {"children", main}};
    return Json{{"type", "row"}, {"id", "root"}, {"children", Json::array({sidebar, panel})}};
}

inline int countNodes(const Json &node)
{
    int count = 1;
    if (const Json *children = findMember(node, "children"); children && children->is_array()) {
        for (const Json &child : *children)
            count += countNodes(child);
    }
    return count;
}

} // namespace ostrevan::benchkit

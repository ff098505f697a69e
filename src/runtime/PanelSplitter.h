#pragma once

#include "common/Json.h"

#include <string>

namespace ostrevan {

class PluginManager;

// The sizing rule of the splitter: a number as it is, a text that reads as a decimal number as
// that number, anything else (and a missing value) the fallback.
double readSizingDouble(const Json *value, double fallback);
// The node's `width` by the sizing rule.
double nodeWidth(const Json &node, double fallback);

// The first map in `tree`, depth first, whose `id` as text equals `id`: the map itself, so that
// writing into it changes the tree. Every value of a map is searched in key order, and every
// element of a list; only `id` is compared.
Json *findNodeById(Json &tree, const std::string &id);

// The limits a splitter keeps the two panels in.
struct SplitterLimits
{
    double minPrevious = 180;
    double maxPrevious = 520;
    double minNext = 240;
    double maxNext = 1000;

    // The limits of a splitter node (`minPrevious`, `maxPrevious`, `minNext`, `maxNext`).
    static SplitterLimits ofNode(const Json &node);

    bool operator==(const SplitterLimits &) const = default;
};

// Moves the boundary between the panels with ids `previousId` and `nextId` in `definition` by
// `movement`: the previous panel grows by it within its limits, the next one gives up what the
// previous one gained within its own. A panel without a usable `width` starts at its minimum.
// Both widths are written as numbers. False, with nothing changed, when either panel is
// missing or a minimum exceeds its maximum (no clamp can be made then).
bool moveSplitterBoundary(Json &definition, const std::string &previousId,
                          const std::string &nextId, double movement, const SplitterLimits &limits);

// One drag update of a splitter: the boundary moved in a copy of the published app definition,
// which is then published in its place (the shell re-renders with the new widths). Nothing is
// published when the boundary could not move.
void resizeNodesById(PluginManager &pluginManager, const std::string &nextId,
                      const std::string &previousId, double movement, const SplitterLimits &limits);

} // namespace ostrevan

#include "runtime/PanelSplitter.h"

#include "plugins/PluginManager.h"
#include "runtime/RuntimeText.h"

#include <algorithm>
#include <cmath>

namespace ostrevan {

double readSizingDouble(const Json *value, double fallback)
{
    const std::optional<double> number = numberOrNumericText(value);
    // NaN and the infinities read from text would make every clamp meaningless.
    return number && std::isfinite(*number) ? *number : fallback;
}

double nodeWidth(const Json &node, double fallback)
{
    return readSizingDouble(findMember(node, "width"), fallback);
}

Json *findNodeById(Json &tree, const std::string &id)
{
    if (tree.is_object()) {
        if (memberText(tree, "id") == id)
            return &tree;
        for (auto &[key, value] : tree.items()) {
            (void)key;
            if (Json *found = findNodeById(value, id))
                return found;
        }
    } else if (tree.is_array()) {
        for (Json &element : tree) {
            if (Json *found = findNodeById(element, id))
                return found;
        }
    }
    return nullptr;
}

SplitterLimits SplitterLimits::ofNode(const Json &node)
{
    SplitterLimits limits;
    limits.minPrevious = readSizingDouble(findMember(node, "minPrevious"), limits.minPrevious);
    limits.maxPrevious = readSizingDouble(findMember(node, "maxPrevious"), limits.maxPrevious);
    limits.minNext = readSizingDouble(findMember(node, "minNext"), limits.minNext);
    limits.maxNext = readSizingDouble(findMember(node, "maxNext"), limits.maxNext);
    return limits;
}

bool moveSplitterBoundary(Json &definition, const std::string &previousId,
                          const std::string &nextId, double movement, const SplitterLimits &limits)
{
    if (limits.minPrevious > limits.maxPrevious || limits.minNext > limits.maxNext ||
        !std::isfinite(movement))
        return false;
    Json *previous = findNodeById(definition, previousId);
    Json *next = findNodeById(definition, nextId);
    if (!previous || !next)
        return false;
    const double oldPrevious = nodeWidth(*previous, limits.minPrevious);
    const double oldNext = nodeWidth(*next, limits.minNext);
    const double newPrevious =
        std::clamp(oldPrevious + movement, limits.minPrevious, limits.maxPrevious);
    const double newNext =
        std::clamp(oldNext - (newPrevious - oldPrevious), limits.minNext, limits.maxNext);
    (*previous)["width"] = newPrevious;
    // Found again: a new key in one panel moves the values it holds, and the next panel may
    // be among them.
    next = findNodeById(definition, nextId);
    (*next)["width"] = newNext;
    return true;
}

void resizeNodesById(PluginManager &pluginManager, const std::string &nextId,
                      const std::string &previousId, double movement, const SplitterLimits &limits)
{
    pluginManager.editAppDefinition([&](Json &definition) {
        return moveSplitterBoundary(definition, previousId, nextId, movement, limits);
    });
}

} // namespace ostrevan

#include "automation/RobotPointerState.h"

#include "common/JsonRead.h"
#include "common/Text.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>

namespace ostrevan {
namespace {

// The member when it is a text; anything else gives the empty text.
std::string stringOrEmpty(const Json &state, std::string_view key)
{
    const Json *value = findMember(state, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A lower bound above the upper one (a window smaller than the piece) gives the lower bound.
double clampTo(double value, double lower, double upper)
{
    return std::max(lower, std::min(value, upper));
}

} // namespace

RobotPointerView robotPointerViewOf(const Json &pluginData)
{
    RobotPointerView view;
    const Json *state = findMember(pluginData, pluginDataKey::uiRobot);
    if (!state || !state->is_object())
        return view;
    const Json *visible = findMember(*state, "visible");
    view.visible = visible && visible->is_boolean() && visible->get<bool>();
    view.point = QPointF(numberOr(*state, "x", 48), numberOr(*state, "y", 48));
    const Json *pressed = findMember(*state, "pressed");
    view.pressed = pressed && pressed->is_boolean() && pressed->get<bool>();
    if (const std::string label = stringOrEmpty(*state, "label"); !trimmedView(label).empty())
        view.label = label;
    if (const std::string carry = stringOrEmpty(*state, "carry"); !trimmedView(carry).empty())
        view.carry = carry;
    if (const Json *trail = findMember(*state, "trail"); trail && trail->is_array()) {
        view.trail.reserve(trail->size());
        for (const Json &item : *trail) {
            const Json *x = findMember(item, "x");
            const Json *y = findMember(item, "y");
            if (x && y && x->is_number() && y->is_number())
                view.trail.emplace_back(x->get<double>(), y->get<double>());
        }
    }
    return view;
}

QPointF robotDiscTopLeft(QPointF point, QSizeF window)
{
    return {clampTo(point.x() - 15, 0, window.width() - robotDiscSize),
            clampTo(point.y() - 15, 0, window.height() - robotDiscSize)};
}

QPointF robotCarryBadgeTopLeft(QPointF point, QSizeF window)
{
    return {clampTo(point.x() - 8, 0, window.width() - 52),
            clampTo(point.y() - 38, 0, window.height() - 52)};
}

QPointF robotCaptionTopLeft(QPointF point, QSizeF window)
{
    return {clampTo(point.x() + 38, 0, window.width() - 360),
            clampTo(point.y(), 0, window.height() - 42)};
}

RobotPointerRepaint &RobotPointerRepaint::instance()
{
    static RobotPointerRepaint repaint;
    return repaint;
}

} // namespace ostrevan

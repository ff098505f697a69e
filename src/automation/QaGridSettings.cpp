/*
 * Reads grid settings from loosely typed JSON and turns them into bounded numbers, colours and
 * cell sets, and writes the grid's rectangle back into the same entry. The readers take the map
 * that qaGridStateOf extracts and fall back to a default when a field is missing or unreadable.
 * Cell numbers tie the parts together: the column count from the width gives each cell its number,
 * and the hidden set holds such numbers. Only the export keeps state, namely the last rectangle it
 * wrote.
 */
#include "automation/QaGridSettings.h"

#include "common/Text.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace ostrevan {
namespace {

constexpr int kDefaultCellSize = 24;
// In percent like the setting itself; the division by 100 comes after clamping.
constexpr double kDefaultOpacity = 85;
constexpr std::uint32_t kDefaultColor = 0x33A1FF;
constexpr std::int64_t kMaxColumns = 1'000'000;

// The whole trimmed text must be one integer: "24px" and numbers beyond 64 bits give nothing.
// std::from_chars does not accept a leading "+", so one is removed first and "+24" reads as 24.
std::optional<std::int64_t> parseInteger(const std::string &text)
{
    const std::string t = trimmedText(text);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseNumber(const std::string &text)
{
    const std::string t = trimmedText(text);
    if (t.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // std::from_chars also reads "inf" and "nan", which the finite test turns away; a NaN would
    // pass through the later clamp unchanged.
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// True for an empty text as well, so the caller checks the length first.
bool isHex(const std::string &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

Json qaGridStateOf(const Json &pluginData)
{
    const Json *state = findMember(pluginData, pluginDataKey::qaGridPlugin);
    return state && state->is_object() ? *state : Json::object();
}

// A number loses its fraction, so 24.9 gives 24, but the text "24.9" is no integer and gives the
// default.
int qaGridCellSize(const Json &state)
{
    std::optional<double> size;
    if (const Json *value = findMember(state, "cellSize")) {
        if (value->is_number()) {
            const double number = value->get<double>();
            if (std::isfinite(number))
                size = std::trunc(number);
        } else if (value->is_string()) {
            if (const auto parsed = parseInteger(value->get<std::string>()))
                size = double(*parsed);
        }
    }
    // Clamped while still a double, because converting something like 1e300 to int first would be
    // undefined. 500 gives 96.
    return int(std::clamp(size.value_or(kDefaultCellSize), 2.0, 96.0));
}

std::int64_t qaGridColumnsForWidth(int cellEdge, double width)
{
    // Written as a negated comparison so that a NaN width also ends here.
    if (!(width > 0) || cellEdge <= 0)
        return 1;
    // Rounding up counts a partly visible last cell: width 100 with edge 24 is 4.17, hence 5
    // columns. The clamp before the conversion also handles an infinite width.
    const double columns = std::ceil(width / cellEdge);
    return std::int64_t(std::clamp(columns, 1.0, double(kMaxColumns)));
}

double qaGridOpacity(const Json &state)
{
    std::optional<double> opacity;
    if (const Json *value = findMember(state, "opacity")) {
        if (value->is_number() && std::isfinite(value->get<double>()))
            opacity = value->get<double>();
        else if (value->is_string())
            opacity = parseNumber(value->get<std::string>());
    }
    // 85 gives 0.85, 150 gives 1 and -5 gives 0.
    return std::clamp(opacity.value_or(kDefaultOpacity), 0.0, 100.0) / 100.0;
}

std::uint32_t qaGridColor(const Json &state)
{
    const Json *value = findMember(state, "color");
    std::string text = value && value->is_string() ? trimmedText(value->get<std::string>()) : "#33A1FF";
    if (!text.empty() && text.front() == '#')
        text.erase(0, 1);
    // Short form: "3af" becomes "33aaff".
    if (text.size() == 3)
        text = std::string{text[0], text[0], text[1], text[1], text[2], text[2]};
    if (text.size() != 6 || !isHex(text))
        return kDefaultColor;
    // Exactly six hex digits are left at this point, so std::stoul can neither throw nor exceed
    // 0xFFFFFF.
    return std::uint32_t(std::stoul(text, nullptr, 16));
}

std::set<std::int64_t> qaGridHiddenCells(const Json &state)
{
    std::set<std::int64_t> cells;
    const Json *hidden = findMember(state, "hidden");
    if (!hidden || !hidden->is_object())
        return cells;
    for (const auto &[key, value] : hidden->items()) {
        if (!value.is_boolean() || !value.get<bool>() || key.rfind("box", 0) != 0)
            continue;
        const std::string digits = key.substr(3);
        // Needed before parseInteger, which trims and accepts a sign: without it "box 5" and
        // "box+5" would count as cell 5. "box05" does pass and names the same cell as "box5".
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                           [](unsigned char c) { return std::isdigit(c); }))
            continue;
        if (const auto number = parseInteger(digits); number && *number >= 1)
            cells.insert(*number);
    }
    return cells;
}

// Numbers run along the rows from 1: row 2, column 3 with 10 columns is 24. The same place gets
// another number when the column count changes.
std::int64_t qaGridCellNumber(std::int64_t row, std::int64_t column, std::int64_t columns)
{
    return row * columns + column + 1;
}

bool qaGridLabelsShown(int cellEdge)
{
    return cellEdge >= 14;
}

int qaGridLabelStride(int cellEdge)
{
    return cellEdge >= 22 ? 1 : 2;
}

std::string qaGridLabelText(std::int64_t column, std::int64_t row)
{
    return std::to_string(column) + "," + std::to_string(row) + "y";
}

Json qaGridOverlayRectJson(const QRectF &rect)
{
    Json json = Json::object();
    json["left"] = rect.left();
    json["top"] = rect.top();
    json["right"] = rect.right();
    json["bottom"] = rect.bottom();
    json["width"] = rect.right() - rect.left();
    json["height"] = rect.bottom() - rect.top();
    json["centerX"] = rect.center().x();
    json["centerY"] = rect.center().y();
    return json;
}

bool QaGridRectExport::exportRect(const QRectF &rect)
{
    // QRectF compares approximately, so a tiny rounding difference does not cause another write
    // and save.
    if (overlayRect && *overlayRect == rect)
        return false;
    overlayRect = rect;
    // Starts from the current entry so that the user's other settings survive; only "overlayRect"
    // is replaced.
    Json state = qaGridStateOf(appState.pluginData);
    state["overlayRect"] = qaGridOverlayRectJson(rect);
    if (!appState.pluginData.is_object())
        appState.pluginData = Json::object();
    appState.pluginData[std::string(pluginDataKey::qaGridPlugin)] = std::move(state);
    appState.scheduleSave();
    return true;
}

} // namespace ostrevan

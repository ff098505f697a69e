#pragma once

#include "common/Json.h"

#include <QRectF>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace ostrevan {

class AppState;

// The QA grid's settings as read from its plugin-data entry "qaGridPlugin". Plugins and the user
// write that entry freely, so every reader clamps and falls back instead of failing.

// A shallow copy of the entry, or an empty map when it is not a map.
Json qaGridStateOf(const Json &pluginData);

// The cell edge in logical pixels: `cellSize` cut to its integer part (a text must hold an
// integer), 24 when absent or unreadable, clamped to 2..96.
int qaGridCellSize(const Json &state);
// Cells per row: the width divided by the edge rounded up, 1..1,000,000; 1 for no width.
std::int64_t qaGridColumnsForWidth(int cellEdge, double width);
// Lines' and labels' opacity from 0 to 1 (`opacity` in percent, 85 by default).
double qaGridOpacity(const Json &state);
// The opaque colour 0xRRGGBB of lines and labels: six hex digits, or three each doubled, with
// or without a leading "#"; 0x33A1FF otherwise.
std::uint32_t qaGridColor(const Json &state);

// The numbers N of the cells erased from the grid: `hidden` keys "box" + N (N ≥ 1) whose value
// is exactly true.
std::set<std::int64_t> qaGridHiddenCells(const Json &state);
// The cell number of row `row` and column `column` (both from 0).
std::int64_t qaGridCellNumber(std::int64_t row, std::int64_t column, std::int64_t columns);

// Labels are drawn only from 14 pixels per cell; below 22 on every second row and column.
bool qaGridLabelsShown(int cellEdge);
int qaGridLabelStride(int cellEdge);
// "3,5y" for column 3 of row 5.
std::string qaGridLabelText(std::int64_t column, std::int64_t row);

// {left, top, right, bottom, width, height, centerX, centerY} of a rectangle.
Json qaGridOverlayRectJson(const QRectF &rect);

// The grid's rectangle in window coordinates, written into the plugin data only when it changed
// since the last export of this overlay: in place, without notifying (the export runs after a
// frame and must not start another build), followed by a scheduled save.
class QaGridRectExport
{
public:
    explicit QaGridRectExport(AppState &appState) : appState(appState) {}

    // Whether `rect` was written.
    bool exportRect(const QRectF &rect);
    // A new overlay (the grid switched on again) exports its first rectangle whatever it is.
    void forget() { overlayRect.reset(); }

private:
    AppState &appState;
    std::optional<QRectF> overlayRect;
};

} // namespace ostrevan

#pragma once

class QWidget;

namespace ostrevan {

// Sliders, spin boxes and dropdowns change their value under the wheel only while they hold the
// keyboard focus (a click or Tab gives it; the wheel no longer does). Without the focus the
// wheel scrolls the nearest scroll area around the control, as it does over any other part of
// the panel, so scrolling through the right panel never moves a colour slider on its way.
void takeWheelOnlyWithFocus(QWidget *control);

} // namespace ostrevan

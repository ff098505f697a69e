#pragma once

#include <QColor>
#include <QIcon>

namespace ostrevan {

// An icon of the packaged set (assets/icons/<name>.svg): "grid", "grid_off", "eye",
// "extension", "save", "error", "add_box", "folder_open", "close", "search", "check". They
// are drawn white, for the app bar.
QIcon appIcon(const char *name);
// The same icon drawn in `colour` (on light surfaces), `size` logical pixels square.
QIcon appIcon(const char *name, const QColor &colour, int size = 24);

} // namespace ostrevan

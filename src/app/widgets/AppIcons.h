#pragma once

#include <QIcon>

namespace ostrevan {

// An icon of the packaged set (assets/icons/<name>.svg): "grid", "grid_off", "eye",
// "extension", "save", "error", "add_box", "folder_open", "close".
QIcon appIcon(const char *name);

} // namespace ostrevan

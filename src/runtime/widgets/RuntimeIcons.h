#pragma once

#include "common/Json.h"

#include <QIcon>

namespace ostrevan {

// The packaged icon (assets/icons/runtime/) that a node's icon name stands for (icon): one of
// nine, or the filled circle. The icons are black on transparent; controls tint them.
QIcon runtimeIcon(const Json *name);

} // namespace ostrevan

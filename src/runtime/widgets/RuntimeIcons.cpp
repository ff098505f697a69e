#include "runtime/widgets/RuntimeIcons.h"

#include "runtime/NodePresentation.h"

namespace ostrevan {

QIcon runtimeIcon(const Json *name)
{
    return QIcon(QStringLiteral(":/icons/runtime/%1.svg").arg(QString::fromStdString(icon(name))));
}

} // namespace ostrevan

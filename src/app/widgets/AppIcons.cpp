#include "app/widgets/AppIcons.h"

namespace ostrevan {

QIcon appIcon(const char *name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

} // namespace ostrevan

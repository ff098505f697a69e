#include "uikit/widgets/AppIcons.h"

#include <QPainter>
#include <QPixmap>

namespace ostrevan {

QIcon appIcon(const char *name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

QIcon appIcon(const char *name, const QColor &colour, int size)
{
    // Twice the size, so the icon stays sharp on a high-density screen.
    QPixmap pixmap = appIcon(name).pixmap(QSize(size, size) * 2);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    return QIcon(pixmap);
}

} // namespace ostrevan

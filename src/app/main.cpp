#include "app/widgets/RootWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrevan"));
    QApplication::setOrganizationName(QStringLiteral("Ostrevan"));
    ostrevan::RootWindow window;
    window.show();
    return QApplication::exec();
}

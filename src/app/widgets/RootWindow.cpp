#include "app/widgets/RootWindow.h"

namespace ostrevan {

RootWindow::RootWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Ostrevan"));
    resize(1280, 800);
}

} // namespace ostrevan

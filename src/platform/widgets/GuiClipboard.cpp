#include "platform/widgets/GuiClipboard.h"

#include "common/Failure.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ostrevan {
namespace {

QClipboard &systemClipboard()
{
    QClipboard *board = QGuiApplication::clipboard();
    if (!board)
        throw Failure("The clipboard is not available.");
    return *board;
}

} // namespace

std::string GuiClipboard::text()
{
    return systemClipboard().text(QClipboard::Clipboard).toStdString();
}

void GuiClipboard::setText(const std::string &text)
{
    systemClipboard().setText(QString::fromStdString(text), QClipboard::Clipboard);
}

} // namespace ostrevan

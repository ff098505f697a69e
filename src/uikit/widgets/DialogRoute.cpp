#include "uikit/widgets/DialogRoute.h"

namespace ostrevan {

DialogRoute::DialogRoute(QWidget *content, Options options, QObject *parent)
    : QObject(parent), content_(content), options_(std::move(options))
{}

void DialogRoute::close(Json result)
{
    if (closed_)
        return;
    closed_ = true;
    Q_EMIT closed(result);
}

} // namespace ostrevan

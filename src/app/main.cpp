#include "app/widgets/AppBootstrap.h"
#include "app/widgets/SafeApplication.h"

int main(int argc, char *argv[])
{
    ostrevan::SafeApplication app(argc, argv);
    ostrevan::SafeApplication::setApplicationName(QStringLiteral("Ostrevan"));
    ostrevan::SafeApplication::setOrganizationName(QStringLiteral("Ostrevan"));
    ostrevan::AppBootstrap window;
    window.show();
    return ostrevan::SafeApplication::exec();
}

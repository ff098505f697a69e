#include "app/widgets/AppBootstrap.h"
#include "app/widgets/SafeApplication.h"
#include "runtime/widgets/WebEngineSetup.h"

int main(int argc, char *argv[])
{
    ostrevan::prepareWebEngine();
    ostrevan::SafeApplication app(argc, argv);
    ostrevan::SafeApplication::setApplicationName(QStringLiteral("Ostrevan"));
    ostrevan::SafeApplication::setOrganizationName(QStringLiteral("Ostrevan"));
    ostrevan::AppBootstrap window;
    window.show();
    return ostrevan::SafeApplication::exec();
}

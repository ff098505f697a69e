#include "support/FirstStartHost.h"

#include "support/AwaitTask.h"

#include <QDir>

namespace ostrevan::testing {

FirstStartHost::FirstStartHost() : startDirectory(QDir::currentPath())
{
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
    QDir::setCurrent(workDir.path());
    manager = std::make_unique<PluginManager>(state, prefs);
}

FirstStartHost::~FirstStartHost()
{
    manager.reset();
    QDir::setCurrent(startDirectory);
}

void FirstStartHost::installCriticalPlugins()
{
    awaitTask(manager->installCriticalPlugins());
}

} // namespace ostrevan::testing

#pragma once

#include "plugins/PluginManager.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace ostrevan::testing {

// A plugin host at its first start: a fresh support directory and preferences, and a working
// directory with no "critical plugins" folder on the way up, so that the plugins packaged with
// the program are the critical plugins. The working directory is restored when it goes.
class FirstStartHost
{
public:
    FirstStartHost();
    ~FirstStartHost();
    FirstStartHost(const FirstStartHost &) = delete;
    FirstStartHost &operator=(const FirstStartHost &) = delete;

    // Installs the critical plugins, as the start-up refresh does.
    void installCriticalPlugins();
    QString workPath() const { return workDir.path(); }

    QTemporaryDir supportDir;
    QTemporaryDir workDir;
    std::shared_ptr<FakePreferencesStore> prefs = std::make_shared<FakePreferencesStore>();
    CountingAppState state;
    std::unique_ptr<PluginManager> manager;

private:
    QString startDirectory;
};

} // namespace ostrevan::testing

#pragma once

#include "common/Json.h"
#include "devices/PlatformCalendar.h"
#include "devices/PlatformClipboard.h"
#include "devices/PlatformFiles.h"
#include "devices/PlatformLaunchers.h"
#include "devices/PlatformNetwork.h"
#include "devices/PlatformPreferences.h"
#include "devices/PlatformProcesses.h"
#include "devices/PlatformSecureStorage.h"
#include "devices/PlatformSystem.h"

#include <QCoroTask>

#include <memory>
#include <string>
#include <vector>

namespace ostrevan {

class PreferencesStore;

// The platform operations that plugin actions reach through the device action bridge. `run`
// picks an operation by the action's name, runs it on the UI thread and answers with a result
// map in one of the forms of platformResult; it never fails: a failure inside an operation is
// answered with the error form. The operations themselves live in the collaborators below, each
// owning what it needs; the service keeps no state between calls.
class PlatformBridgeService
{
public:
    // The process-wide instance, made on first use.
    static PlatformBridgeService &instance();

    // The store the preference operations use: the one the program keeps its own preferences
    // in. Until one is set those operations fail.
    void setPreferences(std::shared_ptr<PreferencesStore> store);

    QCoro::Task<Json> run(Json action);

    // The operation name an action asks for: the first of `operation`, `method`, `name` and
    // `command` that is present and not null, as text; "capabilities" when there is none.
    static std::string operationName(const Json &action);
    // Every name the dispatch answers to (primary names and aliases), in table order.
    static std::vector<std::string> operationNames();

private:
    PlatformBridgeService();

    PlatformSystem system;
    PlatformFiles files;
    std::unique_ptr<PlatformPreferences> preferences;
    PlatformClipboard clipboardOperations;
    PlatformSecureStorage secureStorage;
    PlatformLaunchers launchers;
    PlatformCalendar calendar;
    PlatformProcesses processes;
    PlatformNetwork network;
};

} // namespace ostrevan

#include "devices/PlatformProcesses.h"

#include "common/DebugLog.h"
#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformResult.h"
#include "platform/BoundedProcess.h"

#include <QProcessEnvironment>

#include <algorithm>

namespace ostrevan {
namespace {

using namespace deviceValues;

constexpr std::int64_t snapshotSeconds = 10;

} // namespace

PlatformProcesses::PlatformProcesses(std::chrono::milliseconds second, std::size_t outputCap)
    : second(second), outputCap(outputCap)
{}

QCoro::Task<Json> PlatformProcesses::run(std::string executable, std::vector<std::string> arguments,
                                         std::int64_t seconds) const
{
    // The values may carry secrets; the log names only what ran.
    debugPrint("processRun " + executable + " with " + std::to_string(arguments.size()) +
               " arguments");
    ProcessOutcome outcome;
    try {
        outcome = co_await runBoundedProcess(executable, arguments, seconds * second, outputCap);
    } catch (const ProcessTimeout &) {
        throw Failure(executable + " timed out after " + std::to_string(seconds) +
                      " seconds and was stopped.");
    }
    Json result = Json::object();
    result["executable"] = executable;
    result["arguments"] = arguments;
    result["exitCode"] = outcome.exitCode;
    result["stdout"] = std::move(outcome.standardOutput);
    result["stderr"] = std::move(outcome.standardError);
    co_return result;
}

QCoro::Task<Json> PlatformProcesses::processRun(Json action) const
{
    const std::string executable = trimmedText(textField(action, "executable"));
    if (executable.empty())
        throw PlatformOperationError("executable is required.");
    std::vector<std::string> arguments;
    if (const Json &given = field(action, "arguments"); given.is_array()) {
        for (const Json &item : given)
            arguments.push_back(textValue(item));
    }
    const std::int64_t seconds =
        std::clamp<std::int64_t>(intField(action, "timeoutSeconds", 10), 1, 30);
    co_return co_await run(executable, std::move(arguments), seconds);
}

std::vector<PlatformProcesses::SnapshotCommand> PlatformProcesses::snapshotCommands()
{
    const auto powershell = [](const char *command) {
        return std::vector<std::string>{"-NoProfile", "-Command", command};
    };
    return {
        {"systeminfo", "systeminfo", {}},
        {"computerInfo", "powershell",
         powershell("Get-ComputerInfo | Select-Object OsName,OsVersion,OsArchitecture,"
                    "CsManufacturer,CsModel,CsProcessors,CsTotalPhysicalMemory | "
                    "ConvertTo-Json -Compress")},
        {"networkAdapters", "powershell",
         powershell("Get-NetAdapter | Select-Object Name,InterfaceDescription,Status,MacAddress,"
                    "LinkSpeed | ConvertTo-Json -Compress")},
        {"battery", "powershell",
         powershell("Get-CimInstance Win32_Battery | Select-Object Name,BatteryStatus,"
                    "EstimatedChargeRemaining,EstimatedRunTime | ConvertTo-Json -Compress")},
    };
}

QCoro::Task<Json> PlatformProcesses::windowsSnapshot() const
{
    Json commands = Json::object();
    for (const SnapshotCommand &command : snapshotCommands()) {
        try {
            commands[command.key] =
                co_await run(command.program, command.arguments, snapshotSeconds);
        } catch (const std::exception &failure) {
            commands[command.key] = Json{{"error", failureText(failure)}};
        }
    }
    std::vector<std::string> names;
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
        names.push_back(name.toStdString());
    std::sort(names.begin(), names.end());
    Json windows = Json::object();
    windows["commands"] = std::move(commands);
    windows["environmentKeys"] = names;
    Json data = Json::object();
    data["windows"] = std::move(windows);
    data["note"] = "Windows data is collected from built-in system commands. Some fields depend on "
                   "PowerShell availability and local permissions.";
    co_return data;
}

} // namespace ostrevan

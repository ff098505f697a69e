#include "devices/PlatformBridgeService.h"

#include "devices/DeviceValues.h"
#include "devices/PlatformResult.h"

#include <exception>
#include <string_view>

namespace ostrevan {
namespace {

using namespace deviceValues;

enum class Operation
{
    Capabilities,
    SystemInfo,
    Locale,
    Environment,
    Paths,
    NetworkInterfaces,
    DnsLookup,
    HttpProbe,
    OpenUri,
    ComposeEmail,
    ComposeSms,
    PhoneDial,
    AndroidSnapshot,
    WindowsSnapshot,
    CalendarEvent,
    OpenCalendarEvent,
    ContactCard,
    OpenContactCard,
    PickFile,
    PickDirectory,
    FileInfo,
    ReadTextFile,
    WriteTextFile,
    PreferencesKeys,
    PreferencesRead,
    PreferencesWrite,
    PreferencesDelete,
    ClipboardRead,
    ClipboardWrite,
    SecureRead,
    SecureWrite,
    SecureDelete,
    SecureReadAll,
    SecureDeleteAll,
    ProcessRun
};

struct OperationName
{
    std::string_view name;
    Operation operation;
};

// The names plugins use, exactly (case-sensitive, untrimmed); the first of each operation is
// its primary name.
constexpr OperationName operationTable[] = {
    {"capabilities", Operation::Capabilities},
    {"list", Operation::Capabilities},
    {"systemInfo", Operation::SystemInfo},
    {"deviceInfo", Operation::SystemInfo},
    {"os", Operation::SystemInfo},
    {"locale", Operation::Locale},
    {"time", Operation::Locale},
    {"environment", Operation::Environment},
    {"env", Operation::Environment},
    {"paths", Operation::Paths},
    {"storagePaths", Operation::Paths},
    {"networkInterfaces", Operation::NetworkInterfaces},
    {"interfaces", Operation::NetworkInterfaces},
    {"wifi", Operation::NetworkInterfaces},
    {"dnsLookup", Operation::DnsLookup},
    {"dns", Operation::DnsLookup},
    {"httpProbe", Operation::HttpProbe},
    {"http", Operation::HttpProbe},
    {"openUri", Operation::OpenUri},
    {"url.open", Operation::OpenUri},
    {"launchUrl", Operation::OpenUri},
    {"composeEmail", Operation::ComposeEmail},
    {"mail.compose", Operation::ComposeEmail},
    {"email", Operation::ComposeEmail},
    {"composeSms", Operation::ComposeSms},
    {"sms.compose", Operation::ComposeSms},
    {"sms", Operation::ComposeSms},
    {"phoneDial", Operation::PhoneDial},
    {"phone.dial", Operation::PhoneDial},
    {"tel", Operation::PhoneDial},
    {"androidSnapshot", Operation::AndroidSnapshot},
    {"android.snapshot", Operation::AndroidSnapshot},
    {"android.api", Operation::AndroidSnapshot},
    {"windowsSnapshot", Operation::WindowsSnapshot},
    {"windows.snapshot", Operation::WindowsSnapshot},
    {"windows.api", Operation::WindowsSnapshot},
    {"calendarEvent", Operation::CalendarEvent},
    {"calendar.ics", Operation::CalendarEvent},
    {"openCalendarEvent", Operation::OpenCalendarEvent},
    {"calendar.open", Operation::OpenCalendarEvent},
    {"contactCard", Operation::ContactCard},
    {"contact.vcard", Operation::ContactCard},
    {"openContactCard", Operation::OpenContactCard},
    {"contact.open", Operation::OpenContactCard},
    {"pickFile", Operation::PickFile},
    {"file.pick", Operation::PickFile},
    {"pickDirectory", Operation::PickDirectory},
    {"directory.pick", Operation::PickDirectory},
    {"fileInfo", Operation::FileInfo},
    {"file.info", Operation::FileInfo},
    {"readTextFile", Operation::ReadTextFile},
    {"file.readText", Operation::ReadTextFile},
    {"writeTextFile", Operation::WriteTextFile},
    {"file.writeText", Operation::WriteTextFile},
    {"preferencesKeys", Operation::PreferencesKeys},
    {"preferences.keys", Operation::PreferencesKeys},
    {"preferencesRead", Operation::PreferencesRead},
    {"preferences.read", Operation::PreferencesRead},
    {"preferencesWrite", Operation::PreferencesWrite},
    {"preferences.write", Operation::PreferencesWrite},
    {"preferencesDelete", Operation::PreferencesDelete},
    {"preferences.delete", Operation::PreferencesDelete},
    {"clipboardRead", Operation::ClipboardRead},
    {"clipboard.get", Operation::ClipboardRead},
    {"clipboard", Operation::ClipboardRead},
    {"clipboardWrite", Operation::ClipboardWrite},
    {"clipboard.set", Operation::ClipboardWrite},
    {"secureRead", Operation::SecureRead},
    {"secureStorage.read", Operation::SecureRead},
    {"secureWrite", Operation::SecureWrite},
    {"secureStorage.write", Operation::SecureWrite},
    {"secureDelete", Operation::SecureDelete},
    {"secureStorage.delete", Operation::SecureDelete},
    {"secureReadAll", Operation::SecureReadAll},
    {"secureStorage.readAll", Operation::SecureReadAll},
    {"secureDeleteAll", Operation::SecureDeleteAll},
    {"secureStorage.deleteAll", Operation::SecureDeleteAll},
    {"processRun", Operation::ProcessRun},
    {"process.run", Operation::ProcessRun},
};

std::optional<Operation> findOperation(std::string_view name)
{
    for (const OperationName &entry : operationTable) {
        if (entry.name == name)
            return entry.operation;
    }
    return std::nullopt;
}

} // namespace

PlatformBridgeService &PlatformBridgeService::instance()
{
    static PlatformBridgeService service;
    return service;
}

PlatformBridgeService::PlatformBridgeService()
    : preferences(std::make_unique<PlatformPreferences>(nullptr))
{}

void PlatformBridgeService::setPreferences(std::shared_ptr<PreferencesStore> store)
{
    preferences = std::make_unique<PlatformPreferences>(std::move(store));
}

std::string PlatformBridgeService::operationName(const Json &action)
{
    for (const char *key : {"operation", "method", "name", "command"}) {
        const Json &value = field(action, key);
        if (!value.is_null())
            return textValue(value);
    }
    return "capabilities";
}

std::vector<std::string> PlatformBridgeService::operationNames()
{
    std::vector<std::string> names;
    for (const OperationName &entry : operationTable)
        names.emplace_back(entry.name);
    return names;
}

QCoro::Task<Json> PlatformBridgeService::run(Json action)
{
    const std::string name = operationName(action);
    const std::optional<Operation> operation = findOperation(name);
    if (!operation)
        co_return platformResult::unsupported(name, "Unsupported platform operation.");
    Json data;
    std::string unsupported;
    try {
        switch (*operation) {
        case Operation::Capabilities:
            data = system.capabilities();
            break;
        case Operation::SystemInfo:
            data = system.systemInfo();
            break;
        case Operation::Locale:
            data = system.localeInfo();
            break;
        case Operation::Environment:
            data = system.environment(flagField(action, "includeValues"));
            break;
        case Operation::Paths:
            data = system.paths();
            break;
        case Operation::PickFile:
            data = co_await files.pickFile(action);
            break;
        case Operation::PickDirectory:
            data = co_await files.pickDirectory();
            break;
        case Operation::FileInfo:
            data = files.fileInfo(action);
            break;
        case Operation::ReadTextFile:
            data = files.readTextFile(action);
            break;
        case Operation::WriteTextFile:
            data = files.writeTextFile(action);
            break;
        case Operation::PreferencesKeys:
            data = co_await preferences->keys();
            break;
        case Operation::PreferencesRead:
            data = co_await preferences->read(action);
            break;
        case Operation::PreferencesWrite:
            data = co_await preferences->write(action);
            break;
        case Operation::PreferencesDelete:
            data = co_await preferences->remove(action);
            break;
        case Operation::ClipboardRead:
            data = clipboardOperations.read();
            break;
        case Operation::ClipboardWrite:
            data = clipboardOperations.write(action);
            break;
        case Operation::SecureRead:
            data = co_await secureStorage.read(action);
            break;
        case Operation::SecureWrite:
            data = co_await secureStorage.write(action);
            break;
        case Operation::SecureDelete:
            data = co_await secureStorage.remove(action);
            break;
        case Operation::SecureReadAll:
            data = co_await secureStorage.readAll(action);
            break;
        case Operation::SecureDeleteAll:
            data = co_await secureStorage.removeAll();
            break;
        case Operation::OpenUri:
            data = launchers.openUri(action);
            break;
        case Operation::ComposeEmail:
            data = launchers.composeEmail(action);
            break;
        case Operation::ComposeSms:
            data = launchers.composeSms(action);
            break;
        case Operation::PhoneDial:
            data = launchers.phoneDial(action);
            break;
        case Operation::CalendarEvent:
        case Operation::OpenCalendarEvent:
            data = calendar.calendarEvent(action, *operation == Operation::OpenCalendarEvent);
            break;
        case Operation::ContactCard:
        case Operation::OpenContactCard:
            data = calendar.contactCard(action, *operation == Operation::OpenContactCard);
            break;
        case Operation::ProcessRun:
            data = co_await processes.processRun(action);
            break;
        case Operation::WindowsSnapshot:
            data = co_await processes.windowsSnapshot();
            break;
        case Operation::AndroidSnapshot:
            unsupported = "Android API snapshot is Android-only.";
            break;
        case Operation::HttpProbe:
            data = co_await network.httpProbe(action);
            break;
        case Operation::DnsLookup:
            data = co_await network.dnsLookup(action);
            break;
        case Operation::NetworkInterfaces:
            data = network.networkInterfaces();
            break;
        }
    } catch (const std::exception &failure) {
        co_return platformResult::error(name, failure);
    } catch (...) {
        co_return platformResult::error(name, std::string("The platform operation failed."));
    }
    if (!unsupported.empty())
        co_return platformResult::unsupported(name, unsupported);
    co_return platformResult::ok(name, std::move(data));
}

} // namespace ostrevan

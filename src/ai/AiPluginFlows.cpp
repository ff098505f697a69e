#include "ai/AiPluginFlows.h"

#include "ai/AiPlacements.h"
#include "ai/AiPluginGeneration.h"
#include "ai/GeneratedPluginFiles.h"
#include "ai/OpenAiCredentialStore.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "plugins/PluginManager.h"
#include "workspace/AppState.h"

#include <QFileInfo>

#include <cstdint>
#include <utility>

namespace ostrevan {
namespace {

constexpr const char *consoleKey = "aiPluginConsole";
constexpr const char *historyKey = "aiGeneratedPlugins";
constexpr const char *lastGeneratedKey = "lastAiGeneratedPlugin";
constexpr const char *runtimeErrorKey = "lastPluginRuntimeError";
constexpr const char *defaultName = "Generated Plugin";
constexpr const char *defaultPlacement = "rightPanel";
// A generated file is read only up to the plugin source limit.
constexpr qint64 generatedFileLimit = PluginManager::pluginSourceLimit;

// The map items of a plugin data list; an empty list when the value is not one.
Json mapItemsOf(const Json &pluginData, const char *key, std::size_t limit = SIZE_MAX)
{
    Json items = Json::array();
    const Json *value = findMember(pluginData, key);
    if (!value || !value->is_array())
        return items;
    for (const Json &item : *value) {
        if (items.size() >= limit)
            break;
        if (item.is_object())
            items.push_back(item);
    }
    return items;
}

bool reportPassed(const Json &report)
{
    return isTrueMember(report, "passed");
}

// The report says the source did not load at all (it does not parse, exports no object or
// never registers): such a source must not replace a file that works.
bool reportSaysUnloadable(const Json &report)
{
    const Json *errors = findMember(report, "errors");
    if (!errors || !errors->is_array())
        return false;
    for (const Json &error : *errors) {
        if (!error.is_string())
            continue;
        const std::string &text = error.get_ref<const std::string &>();
        if (text.starts_with(AiPluginValidation::notLoadedPrefix) ||
            text == AiPluginValidation::notRegisteredError)
            return true;
    }
    return false;
}

std::string parentFolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath().toStdString();
}

} // namespace

AiPluginFlows::AiPluginFlows(AppState &appState, PluginManager &host, AiPluginFlowHost &window,
                             std::string docsAddress, AiValidationSettings validation)
    : appState(appState), host(host), window(window), docsAddress(std::move(docsAddress)),
      validation(std::move(validation))
{
}

void AiPluginFlows::show(const std::string &text)
{
    if (window.mounted())
        window.showMessage(text);
}

QCoro::Task<> AiPluginFlows::appendAiPluginConsole(Json details, std::string level,
                                                   std::string message)
{
    Json console = mapItemsOf(appState.pluginData, consoleKey);
    Json entry = Json::object();
    entry["level"] = std::move(level);
    entry["message"] = std::move(message);
    entry["details"] = std::move(details);
    entry["createdAt"] = nowIsoLocal();
    console.insert(console.begin(), std::move(entry));
    if (console.size() > consoleLimit)
        console.erase(console.begin() + std::ptrdiff_t(consoleLimit), console.end());
    appState.setPluginData(consoleKey, std::move(console));
    co_await appState.save();
}

QCoro::Task<> AiPluginFlows::build(AiBuildInputs inputs)
{
    inputs.prompt = trimmedText(inputs.prompt);
    inputs.name = trimmedText(inputs.name);
    if (inputs.name.empty())
        inputs.name = defaultName;
    inputs.placement = trimmedText(inputs.placement);
    if (inputs.placement.empty())
        inputs.placement = defaultPlacement;
    inputs.placement = AiPlacements::normalizePlacementId(inputs.placement);
    if (inputs.prompt.empty()) {
        show("Describe what the plugin should do first.");
        co_return;
    }
    inputs.apiKey = trimmedText(inputs.apiKey);
    if (inputs.apiKey.empty()) {
        show("OpenAI API key is required.");
        co_return;
    }
    // A handler cannot wait: the failure is taken out of it and reported after.
    std::optional<std::string> failure;
    try {
        const bool stored = co_await OpenAiCredentialStore::saveApiKey(inputs.apiKey);
        appState.setPluginData("openAiApiKey", inputs.apiKey);
        co_await appState.save();
        if (!stored) {
            std::string message =
                "Secure storage is unavailable; using OpenAI key for this session only.";
            if (const std::optional<std::string> &error = OpenAiCredentialStore::lastError())
                message += " Error: " + *error;
            show(message);
        }
        co_await runBuild(std::move(inputs));
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (failure)
        co_await reportFailure(*failure, "AI plugin build failed.", "AI plugin build failed: ");
}

QCoro::Task<> AiPluginFlows::reportFailure(std::string text, std::string consoleMessage,
                                           std::string userPrefix)
{
    try {
        co_await appendAiPluginConsole(text, "error", std::move(consoleMessage));
    } catch (const std::exception &error) {
        debugPrint("The AI console could not be written: " + failureText(error));
    }
    show(userPrefix + text);
}

QCoro::Task<> AiPluginFlows::runBuild(AiBuildInputs inputs)
{
    const std::string instructions = trimmedView(inputs.buildInstructions).empty()
                                         ? inputs.defaultBuildInstructions
                                         : inputs.buildInstructions;
    const Json uiContext = window.uiContext();
    std::string source = co_await AiPluginGeneration::buildPluginSourceWithAi(
        inputs.apiKey,
        AiPluginGeneration::buildRequest(inputs.name, inputs.placement, inputs.prompt, instructions,
                                         uiContext, window.targetCandidates(inputs.prompt)),
        docsAddress);

    const Json contract =
        AiPluginValidation::inferAiPluginValidationContract(inputs.prompt, uiContext);
    Json report = co_await AiPluginValidation::validateGeneratedPluginSource(
        contract, inputs.name, inputs.placement, inputs.prompt, source, validation);

    for (int attempt = 1; attempt <= maxRepairs && !reportPassed(report); ++attempt) {
        co_await appendAiPluginConsole(report, "warning",
                                       "Generated plugin failed validation. Repair attempt " +
                                           std::to_string(attempt) + " started.");
        Json runtimeError = Json::object();
        runtimeError["message"] = "Generated plugin failed pre-install validation.";
        runtimeError["validationReport"] = report;
        runtimeError["validationContract"] = contract;
        const Json currentContext = window.uiContext();
        source = co_await AiPluginGeneration::repairPluginSourceWithAi(
            inputs.apiKey,
            AiPluginGeneration::repairRequest(
                inputs.name, inputs.placement, inputs.prompt, std::move(runtimeError), source,
                std::string("Repair the plugin so it satisfies the inferred validation contract "
                            "exactly."),
                Json::array(), currentContext, window.targetCandidates(inputs.prompt)),
            docsAddress);
        report = co_await AiPluginValidation::validateGeneratedPluginSource(
            contract, inputs.name, inputs.placement, inputs.prompt, source, validation);
    }

    if (!reportPassed(report)) {
        co_await appendAiPluginConsole(
            report, "error", "Generated plugin rejected before install because it failed validation.");
        throw Failure("Generated plugin failed validation: " +
                      AiPluginValidation::pluginValidationSummary(report));
    }
    co_await appendAiPluginConsole(report, "info", "Generated plugin passed validation.");

    const std::size_t countBefore = host.listPlugins().size();
    const QString path = GeneratedPluginFiles::saveGeneratedPluginSource(inputs.name, source);
    co_await host.installSingleFileJsPlugin(source);
    // Built before the wait: GCC cannot keep a braced list alive across one.
    Json scanContext = Json::object();
    scanContext["directoryPath"] = parentFolderOf(path);
    Json scan = co_await host.runCommand(std::string("core.plugin.scanDirectory"),
                                         std::move(scanContext));
    if (scan.is_object())
        co_await window.handlePluginActionResult(std::move(scan));
    const std::size_t countAfter = host.listPlugins().size();

    Json record = Json::object();
    record["id"] = std::to_string(epochMicros());
    record["name"] = inputs.name;
    record["placement"] = inputs.placement;
    record["prompt"] = inputs.prompt;
    record["generatedAt"] = nowIsoLocal();
    record["path"] = path.toStdString();
    record["installedByScan"] = false;
    record["installedDirectly"] = countAfter > countBefore;
    record["pluginCountBefore"] = countBefore;
    record["pluginCountAfter"] = countAfter;

    Json history = mapItemsOf(appState.pluginData, historyKey);
    history.insert(history.begin(), record);
    appState.setPluginData(historyKey, std::move(history));
    appState.setPluginData(lastGeneratedKey, std::move(record));
    co_await appState.save();
    co_await window.rebuildRuntimeUi();
    show("Generated plugin loaded: " + inputs.name);
}

QCoro::Task<> AiPluginFlows::repairLastGeneratedPluginWithAi(std::optional<std::string> userIssue)
{
    const Json *recordValue = findMember(appState.pluginData, lastGeneratedKey);
    if (!recordValue || !recordValue->is_object()) {
        show("No generated plugin to repair.");
        co_return;
    }
    const Json record = *recordValue;
    const std::string path = textOr(record, "path", {});
    const std::string name = textOr(record, "name", defaultName);
    const std::string prompt = textOr(record, "prompt", {});
    const std::string placement = textOr(record, "placement", defaultPlacement);
    Json runtimeError = Json::object();
    runtimeError["message"] = "Unknown runtime error";
    if (const Json *recorded = findMember(appState.pluginData, runtimeErrorKey);
        recorded && recorded->is_object())
        runtimeError = *recorded;

    // Plugin code can write the record: only a generated file is ever read or written.
    if (!GeneratedPluginFiles::containedGeneratedFile(path)) {
        show("Generated plugin file was not found.");
        co_return;
    }
    const std::string key = co_await openAiApiKeyFromSecureStoreOrSession(appState);
    if (!window.mounted())
        co_return;
    if (key.empty()) {
        show("OpenAI API key is required to repair plugins.");
        co_return;
    }
    std::optional<std::string> failure;
    try {
        co_await runRepair(path, name, prompt, placement, std::move(runtimeError),
                           std::move(userIssue), key);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (failure)
        co_await reportFailure(*failure, "AI repair failed.", "AI repair failed: ");
}

QCoro::Task<> AiPluginFlows::runRepair(std::string path, std::string name, std::string prompt,
                                       std::string placement, Json runtimeError,
                                       std::optional<std::string> userIssue, std::string key)
{
    // Checked again at the read: the file may have been swapped since.
    const std::optional<QString> file = GeneratedPluginFiles::containedGeneratedFile(path);
    if (!file)
        throw Failure("Generated plugin file was not found.");
    const std::string source = readUtf8File(*file, generatedFileLimit);
    const Json consoleEntries =
        mapItemsOf(appState.pluginData, consoleKey, repairConsoleEntries);

    const Json uiContext = window.uiContext();
    const std::string repaired = co_await AiPluginGeneration::repairPluginSourceWithAi(
        key,
        AiPluginGeneration::repairRequest(name, placement, prompt, std::move(runtimeError), source,
                                          std::move(userIssue), consoleEntries, uiContext,
                                          window.targetCandidates(prompt)),
        docsAddress);

    // A repair that does not even load must not replace the file that the user last had.
    const Json contract = AiPluginValidation::inferAiPluginValidationContract(prompt, uiContext);
    const Json report = co_await AiPluginValidation::validateGeneratedPluginSource(
        contract, name, placement, prompt, repaired, validation);
    if (reportSaysUnloadable(report))
        throw Failure("The repaired plugin does not load; the last generated file was kept. " +
                      AiPluginValidation::pluginValidationSummary(report));

    const std::optional<QString> target = GeneratedPluginFiles::containedGeneratedFile(path);
    if (!target)
        throw Failure("Generated plugin file was not found.");
    GeneratedPluginFiles::overwriteGeneratedFile(*target, repaired);

    Json scanContext = Json::object();
    scanContext["directoryPath"] = parentFolderOf(*target);
    Json scan = co_await host.runCommand(std::string("core.plugin.scanDirectory"),
                                         std::move(scanContext));
    if (scan.is_object())
        co_await window.handlePluginActionResultAny(std::move(scan));
    co_await autoInstallGeneratedPlugin(target->toStdString());
    co_await window.rebuildRuntimeUi();

    appState.setPluginData(runtimeErrorKey, nullptr);
    co_await appState.save();
    window.scheduleLocalRefresh();
    show("Repaired plugin: " + name);
}

QCoro::Task<> AiPluginFlows::autoInstallGeneratedPlugin(std::string path)
{
    const Json *scan = findMember(appState.pluginData, "pluginDirectoryScan");
    if (!scan || !scan->is_object())
        co_return;
    const Json *files = nullptr;
    for (const char *member : {"files", "plugins", "scannedPlugins", "items"}) {
        const Json *candidate = findMember(*scan, member);
        if (candidate && !candidate->is_null()) {
            files = candidate;
            break;
        }
    }
    if (!files || !files->is_array())
        co_return;

    const std::string fileName = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    const Json *entry = nullptr;
    for (const Json &item : *files) {
        if (!item.is_object())
            continue;
        std::string itemPath;
        for (const char *member : {"path", "filePath", "sourcePath", "pluginPath"}) {
            const Json *candidate = findMember(item, member);
            if (candidate && !candidate->is_null()) {
                itemPath = textOr(item, member, {});
                break;
            }
        }
        if (itemPath == path || (!fileName.empty() && itemPath.ends_with("/" + fileName))) {
            entry = &item;
            break;
        }
    }
    if (!entry)
        co_return;
    const std::string installPath = textOr(*entry, "path", path);
    const std::string inlineSource = textOr(*entry, "mainJs", {});
    const Json *readable = findMember(*entry, "readable");
    const bool isReadable = readable && readable->is_boolean() && readable->get<bool>();
    if (installPath.empty() || (!isReadable && inlineSource.empty()))
        co_return;
    Json extra = Json::object();
    extra["path"] = installPath;
    if (!inlineSource.empty())
        extra["mainJs"] = inlineSource;
    Json result = co_await host.runCommand("core.plugin.installFromPath", std::move(extra));
    co_await window.handlePluginActionResult(std::move(result));
    window.scheduleLocalRefresh();
}

} // namespace ostrevan

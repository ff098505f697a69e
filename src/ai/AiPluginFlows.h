#pragma once

#include "ai/AiPluginValidation.h"
#include "common/Json.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

class AppState;
class PluginManager;

// What the build and repair flows need of the window they run in: the renderer's inventory of
// the interface, its action interpreter and its messages.
class AiPluginFlowHost
{
public:
    virtual ~AiPluginFlowHost() = default;

    // The renderer is still mounted: messages are shown only then.
    virtual bool mounted() const = 0;
    // A transient message at the bottom of the window.
    virtual void showMessage(const std::string &text) = 0;
    // The UI context of the current definition and the live target registry.
    virtual Json uiContext() const = 0;
    // The target candidates for a text, best first.
    virtual Json targetCandidates(const std::string &text) const = 0;
    // Applies a command's result as the action interpreter does, waiting on the dialogs it
    // opens; the second reads any value, not only maps and lists.
    virtual QCoro::Task<> handlePluginActionResult(Json result) = 0;
    virtual QCoro::Task<> handlePluginActionResultAny(Json result) = 0;
    // A debounced rebuild of the app definition and a local re-render; a re-render alone.
    virtual QCoro::Task<> rebuildRuntimeUi() = 0;
    virtual void scheduleLocalRefresh() = 0;
};

// What the builder panel's fields held when Build was pressed.
struct AiBuildInputs
{
    std::string prompt;
    std::string name;
    std::string placement;
    std::string apiKey;
    std::string buildInstructions;
    // Used when the instructions field is blank.
    std::string defaultBuildInstructions;
};

// The two user-started flows of the AI plugin builder and the records they leave: the build
// (generate, validate, at most two repairs, save, install, rescan, record) and the repair of the
// last generated plugin; both write the AI plugin console. Failures end at the flow's edge as a
// console entry and a message; nothing is thrown.
//
// No state is kept between runs: two builds started at once each finish with a file and a record
// of their own. The owner keeps the flows (and the host and window they were given) alive while
// a run is under way.
class AiPluginFlows
{
public:
    static constexpr std::size_t consoleLimit = 30;
    static constexpr std::size_t repairConsoleEntries = 12;
    static constexpr int maxRepairs = 2;

    // `docsAddress` is quoted by the system texts; `validation` says how the sandbox runs.
    AiPluginFlows(AppState &appState, PluginManager &host, AiPluginFlowHost &window,
                  std::string docsAddress, AiValidationSettings validation = {});

    QCoro::Task<> build(AiBuildInputs inputs);
    QCoro::Task<> repairLastGeneratedPluginWithAi(std::optional<std::string> userIssue = std::nullopt);

    // Prepends {level, message, details, createdAt} to "aiPluginConsole", keeps the newest 30
    // and saves.
    QCoro::Task<> appendAiPluginConsole(Json details, std::string level, std::string message);
    // Installs a generated file from the last scan record, waiting on the install's message.
    QCoro::Task<> autoInstallGeneratedPlugin(std::string path);

private:
    QCoro::Task<> runBuild(AiBuildInputs inputs);
    QCoro::Task<> runRepair(std::string path, std::string name, std::string prompt,
                            std::string placement, Json runtimeError,
                            std::optional<std::string> userIssue, std::string key);
    // An "error" console entry with the text as details, and the message prefix + text.
    QCoro::Task<> reportFailure(std::string text, std::string consoleMessage,
                                std::string userPrefix);
    void show(const std::string &text);

    AppState &appState;
    PluginManager &host;
    AiPluginFlowHost &window;
    const std::string docsAddress;
    const AiValidationSettings validation;
};

} // namespace ostrevan

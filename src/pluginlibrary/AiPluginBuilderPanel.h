#pragma once

#include "ai/AiPluginFlows.h"
#include "common/Json.h"
#include "pluginlibrary/AiPluginBuilderProps.h"
#include "runtime/ViewNode.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QString;

namespace ostrevan {

class ActionRuntime;
class NodeTypeRegistry;
class RuntimeRendererState;
class ShownNode;
class TextModel;
struct NodeBuildContext;

// The dialogs of the builder, drawn by the widget that shows the renderer; until it installs
// them they fail with "<what> is not available yet".
struct AiPluginBuilderDialogs
{
    // "AI pre-request text": edits the instructions model of `instructionsId` in place; Reset
    // and Save call back into the panel; completes when the dialog has closed.
    std::function<QCoro::Task<>(std::string instructionsId, std::string defaultText)>
        editBuildInstructions;
    // "Describe the plugin issue": the trimmed text after "Fix with AI", none after "Cancel".
    std::function<QCoro::Task<std::optional<std::string>>()> askPluginIssue;
};

// The AI builder panel of one renderer: the `pluginBuilder` node's card, the plugin list's
// builder entry with its history button and last-generated card, and the window side of the
// build and repair flows (it is their AiPluginFlowHost).
//
// The prompt, name, placement and instructions fields are ordinary text models of the renderer,
// shared by every card that names the same ids. The key fields are not: they live in a map of
// their own here, which no input id, bind, robot write or UI-state snapshot can reach, and every
// id used as a key field is marked secret (SecretInputIds) so an ordinary input that happens to
// share it is left out of what plugins, the recorder and the inspector see as well.
class AiPluginBuilderPanel : public AiPluginFlowHost
{
public:
    static constexpr const char *builtInNodeId = "coreAiPluginBuilder";
    static constexpr const char *defaultName = "Generated Plugin";
    static constexpr const char *defaultPlacement = "rightPanel";
    static constexpr std::size_t consoleShown = 6;

    AiPluginBuilderPanel(RuntimeRendererState &state, ActionRuntime &actions);
    ~AiPluginBuilderPanel() override;

    // --- Views --------------------------------------------------------------------------------
    ViewNode pluginBuilder(const Json &node, NodeBuildContext &context);
    // The plugin list's entry: the toggle, then while open the built-in card, the history
    // button and the last-generated card.
    ViewNode aiPluginBuilderToggle(NodeBuildContext &context);
    ViewNode aiPluginConsoleCard(NodeBuildContext &context);
    std::optional<ViewNode> lastGeneratedPluginCard(NodeBuildContext &context);
    std::optional<ViewNode> clearGeneratedAiCardsButton(NodeBuildContext &context);
    static std::string instructionPreview(const std::string &text);

    bool builderOpen() const { return builderOpen_; }
    void toggleBuilder();

    // --- Fields -------------------------------------------------------------------------------
    // The model of a field of this panel: a key field's from the panel's own map, any other
    // from the renderer's text models. Made on first use with the field's first text.
    TextModel &keyModel(const std::string &id);
    TextModel &fieldModel(const std::string &id);
    std::string fieldText(const std::string &id);
    std::string keyText(const std::string &id);
    // Resolves the five models of a card (making missing ones) and starts the hydrations.
    void resolveFields(const AiBuilderFieldIds &ids, const std::string &placement);

    // --- What the controls do -----------------------------------------------------------------
    QCoro::Task<> buildPlugin(AiBuilderFieldIds ids);
    bool busy() const { return buildsRunning > 0; }
    QCoro::Task<> saveKey(std::string keyId);
    QCoro::Task<> clearKey(std::string keyId);
    QCoro::Task<> clearConsole();
    QCoro::Task<> clearGeneratedAiCards();
    QCoro::Task<> repairLastGeneratedPluginWithAi();
    QCoro::Task<> repairLastGeneratedPluginWithUserIssue();
    QCoro::Task<> showAiBuildInstructionsDialog(std::string instructionsId);
    // The dialog's Reset and Save.
    QCoro::Task<> resetBuildInstructions(std::string instructionsId);
    QCoro::Task<> saveBuildInstructions(std::string instructionsId);
    // A press of a widget: failures reach the debug log.
    void runInBackground(QCoro::Task<> work, std::string what);

    // --- The instructions file ----------------------------------------------------------------
    static QString aiBuildInstructionsDirectory();
    static QString aiBuildInstructionsFile();
    static std::optional<std::string> readAiBuildInstructionsFile();
    // Writes the text and records the path under "aiPluginBuildInstructionsPath"; throws on
    // failure.
    void writeAiBuildInstructionsFile(const std::string &text);
    const std::string &defaultAiBuildInstructions();

    AiPluginFlows &flows();
    AiPluginBuilderDialogs dialogs;

    // --- AiPluginFlowHost ---------------------------------------------------------------------
    bool mounted() const override;
    void showMessage(const std::string &text) override;
    Json uiContext() const override;
    Json targetCandidates(const std::string &text) const override;
    QCoro::Task<> handlePluginActionResult(Json result) override;
    QCoro::Task<> handlePluginActionResultAny(Json result) override;
    QCoro::Task<> rebuildRuntimeUi() override;
    void scheduleLocalRefresh() override;

private:
    void hydrateOpenAiApiKeyController(const std::string &id);
    void hydrateAiBuildInstructionsController(const std::string &id, bool overridden);
    QCoro::Task<> readStoredKeyInto(std::string id);
    QCoro::Task<> compareInstructionsWithFile(std::string id);
    ViewNode card(const Json &node, NodeBuildContext &context);

    RuntimeRendererState &state;
    ActionRuntime &actions;
    std::map<std::string, std::unique_ptr<TextModel>> keyModels;
    std::set<std::string> hydratedOpenAiApiKeyIds;
    std::set<std::string> hydratedAiBuildInstructionsIds;
    bool builderOpen_ = false;
    int buildsRunning = 0;
    std::optional<std::string> defaultInstructions;
    std::unique_ptr<AiPluginFlows> flows_;
    // The receiver of the hydrations started after a build; gone with the panel.
    QObject receiver;
    std::shared_ptr<bool> alive;
};

// The pluginBuilder node: the card of `panel`.
void registerAiPluginBuilderNodeTypes(NodeTypeRegistry &registry, AiPluginBuilderPanel &panel);

} // namespace ostrevan

#include "pluginlibrary/AiPluginBuilderPanel.h"
#include "runtime/ViewKindProps.h"

#include "actions/ActionRuntime.h"
#include "ai/AiBuildInstructions.h"
#include "ai/OpenAiCredentialStore.h"
#include "ai/PluginDocsAddress.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/SecretInputIds.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetLookup.h"
#include "theme/AppThemeTokens.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"
#include "workspace/SupportDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>

namespace ostrevan {
namespace {

constexpr std::chrono::milliseconds builderMessageDuration(4000);
constexpr const char *instructionsKey = "aiPluginBuildInstructions";
constexpr const char *instructionsPathKey = "aiPluginBuildInstructionsPath";
constexpr const char *consoleKey = "aiPluginConsole";
constexpr const char *historyKey = "aiGeneratedPlugins";
constexpr const char *lastGeneratedKey = "lastAiGeneratedPlugin";
constexpr std::size_t previewLimit = 120;

std::string idOr(const Json &node, const char *key, const std::string &fallback)
{
    const Json *member = findMember(node, key);
    if (!member || member->is_null())
        return fallback;
    const std::string text = trimmedText(valueText(*member));
    return text.empty() ? fallback : text;
}

QCoro::Task<> builderDialogUnavailable(std::string what)
{
    throw Failure(what + " is not available yet");
    co_return;
}

std::string upperAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

} // namespace

AiBuilderFieldIds AiBuilderFieldIds::of(const Json &node)
{
    AiBuilderFieldIds ids;
    ids.prompt = idOr(node, "promptId", ids.prompt);
    ids.name = idOr(node, "nameId", ids.name);
    ids.placement = idOr(node, "placementId", ids.placement);
    ids.apiKey = idOr(node, "apiKeyId", ids.apiKey);
    ids.buildInstructions = idOr(node, "buildInstructionsId", ids.buildInstructions);
    return ids;
}

AiPluginBuilderPanel::AiPluginBuilderPanel(RuntimeRendererState &state, ActionRuntime &actions)
    : state(state), actions(actions), alive(std::make_shared<bool>(true))
{
    dialogs.editBuildInstructions = [](std::string, std::string) {
        return builderDialogUnavailable("The AI pre-request text dialog");
    };
    dialogs.askPluginIssue = []() -> QCoro::Task<std::optional<std::string>> {
        throw Failure("The plugin issue dialog is not available yet");
        co_return std::nullopt;
    };
}

AiPluginBuilderPanel::~AiPluginBuilderPanel()
{
    *alive = false;
}

// --- Fields ------------------------------------------------------------------------------------

TextModel &AiPluginBuilderPanel::keyModel(const std::string &id)
{
    SecretInputIds::add(id);
    auto found = keyModels.find(id);
    if (found != keyModels.end())
        return *found->second;
    auto model = std::make_unique<TextModel>();
    const Json *copy = findMember(state.appState.pluginData, pluginDataKey::openAiApiKey);
    if (copy && copy->is_string() && !copy->get<std::string>().empty())
        model->setText(QString::fromStdString(copy->get<std::string>()));
    return *keyModels.emplace(id, std::move(model)).first->second;
}

TextModel &AiPluginBuilderPanel::fieldModel(const std::string &id)
{
    return state.textModels().modelFor(id);
}

std::string AiPluginBuilderPanel::fieldText(const std::string &id)
{
    TextModel *model = state.textModels().find(id);
    return model ? model->text().toStdString() : std::string();
}

std::string AiPluginBuilderPanel::keyText(const std::string &id)
{
    return keyModel(id).text().toStdString();
}

void AiPluginBuilderPanel::resolveFields(const AiBuilderFieldIds &ids, const std::string &placement)
{
    TextModels &models = state.textModels();
    if (!models.find(ids.prompt))
        models.modelFor(ids.prompt);
    if (!models.find(ids.name))
        models.modelFor(ids.name).setText(QString::fromLatin1(defaultName));
    if (!models.find(ids.placement))
        models.modelFor(ids.placement).setText(QString::fromStdString(placement));
    keyModel(ids.apiKey);
    const Json *override = findMember(state.appState.pluginData, instructionsKey);
    const bool overridden =
        override && !override->is_null() && !trimmedText(valueText(*override)).empty();
    if (!models.find(ids.buildInstructions))
        models.modelFor(ids.buildInstructions)
            .setText(QString::fromStdString(overridden ? valueText(*override)
                                                       : defaultAiBuildInstructions()));
    hydrateOpenAiApiKeyController(ids.apiKey);
    hydrateAiBuildInstructionsController(ids.buildInstructions, overridden);
}

const std::string &AiPluginBuilderPanel::defaultAiBuildInstructions()
{
    if (!defaultInstructions)
        defaultInstructions = AiBuildInstructions::defaultAiBuildInstructions(
            PluginDocsAddress::resolve(std::nullopt));
    return *defaultInstructions;
}

AiPluginFlows &AiPluginBuilderPanel::flows()
{
    if (!flows_)
        flows_ = std::make_unique<AiPluginFlows>(state.appState, state.pluginManager, *this,
                                                 PluginDocsAddress::resolve(std::nullopt));
    return *flows_;
}

// --- Hydration ---------------------------------------------------------------------------------

void AiPluginBuilderPanel::hydrateOpenAiApiKeyController(const std::string &id)
{
    if (!hydratedOpenAiApiKeyIds.insert(id).second)
        return;
    // After the build: the read may complete at once, and its writes must not reach the
    // workspace while a build walks it.
    QTimer::singleShot(0, &receiver, [this, id] {
        runInBackground(readStoredKeyInto(id), "Reading the stored OpenAI key");
    });
}

QCoro::Task<> AiPluginBuilderPanel::readStoredKeyInto(std::string id)
{
    const std::shared_ptr<bool> living = alive;
    auto read = OpenAiCredentialStore::readApiKey();
    const std::optional<std::string> key = co_await read;
    if (!*living || !key || key->empty() || state.isDisposed())
        co_return;
    TextModel &model = keyModel(id);
    if (!trimmedText(model.text().toStdString()).empty())
        co_return;
    model.setText(QString::fromStdString(*key));
    state.rebuildRuntimeUi();
}

void AiPluginBuilderPanel::hydrateAiBuildInstructionsController(const std::string &id,
                                                                bool overridden)
{
    if (overridden)
        return;
    if (!hydratedAiBuildInstructionsIds.insert(id).second)
        return;
    QTimer::singleShot(0, &receiver, [this, id] {
        runInBackground(compareInstructionsWithFile(id), "Comparing the AI pre-request text");
    });
}

QCoro::Task<> AiPluginBuilderPanel::compareInstructionsWithFile(std::string id)
{
    const std::shared_ptr<bool> living = alive;
    std::optional<std::string> file;
    try {
        file = readAiBuildInstructionsFile();
    } catch (const std::exception &error) {
        debugPrint("AI BUILD INSTRUCTIONS READ FAILED " + failureText(error));
        co_return;
    }
    if (!*living || state.isDisposed())
        co_return;
    TextModel &model = fieldModel(id);
    if (!file) {
        try {
            writeAiBuildInstructionsFile(model.text().toStdString());
        } catch (const std::exception &error) {
            debugPrint("AI BUILD INSTRUCTIONS WRITE FAILED " + failureText(error));
            co_return;
        }
        auto saved = state.appState.save();
        co_await saved;
        co_return;
    }
    if (*file != model.text().toStdString()) {
        model.setText(QString::fromStdString(*file));
        state.rebuildRuntimeUi();
    }
}

// --- The instructions file ---------------------------------------------------------------------

QString AiPluginBuilderPanel::aiBuildInstructionsDirectory()
{
    QString directory;
    try {
        directory = appSupportDirectory();
    } catch (const std::exception &) {
        directory.clear();
    }
    if (directory.isEmpty())
        directory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(directory);
    return directory;
}

QString AiPluginBuilderPanel::aiBuildInstructionsFile()
{
    return aiBuildInstructionsDirectory() + QLatin1Char('/') +
           QString::fromLatin1(AiBuildInstructions::fileName);
}

std::optional<std::string> AiPluginBuilderPanel::readAiBuildInstructionsFile()
{
    const QString path = aiBuildInstructionsFile();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    // A file of any size may sit there: read no more than the instructions may hold.
    std::string text = readUtf8File(path, AiBuildInstructions::fileSizeLimit);
    if (trimmedText(text).empty())
        return std::nullopt;
    return text;
}

void AiPluginBuilderPanel::writeAiBuildInstructionsFile(const std::string &text)
{
    const QString path = aiBuildInstructionsFile();
    replaceFileContent(path, std::string_view(text));
    state.appState.setPluginData(instructionsPathKey, Json(path.toStdString()));
}

// --- Views -------------------------------------------------------------------------------------

std::string AiPluginBuilderPanel::instructionPreview(const std::string &text)
{
    std::string folded;
    for (const std::string &piece : whitespaceTokens(text)) {
        if (piece.empty())
            continue;
        if (!folded.empty())
            folded += ' ';
        folded += piece;
    }
    if (folded.empty())
        return "default instructions";
    const QString wide = QString::fromStdString(folded);
    if (std::size_t(wide.size()) > previewLimit)
        return wide.left(qsizetype(previewLimit)).toStdString() + "...";
    return folded;
}

ViewNode AiPluginBuilderPanel::pluginBuilder(const Json &node, NodeBuildContext &context)
{
    return card(node, context);
}

ViewNode AiPluginBuilderPanel::card(const Json &node, NodeBuildContext &context)
{
    const AiBuilderFieldIds ids = AiBuilderFieldIds::of(node);
    std::string placement = lenientText(node, "defaultPlacement");
    if (placement.empty())
        placement = defaultPlacement;
    resolveFields(ids, placement);

    AiBuilderCardProps props{.ids = ids,
                             .preview = "Current AI pre-request text: " +
                                        instructionPreview(fieldText(ids.buildInstructions)),
                             .buildEnabled = !state.appState.loading && !busy(),
                             .busy = busy()};
    if (const Json *member = findMember(node, "padding"); member && member->is_number())
        props.padding = member->get<double>();
    if (std::string title = lenientText(node, "title"); !title.empty())
        props.title = std::move(title);

    ViewNode view;
    view.kind = "aiPluginBuilderCard";
    view.props = std::move(props);
    view.children.push_back(aiPluginConsoleCard(context));
    return view;
}

ViewNode AiPluginBuilderPanel::aiPluginConsoleCard(NodeBuildContext &)
{
    AiConsoleProps props;
    if (const Json *console = findMember(state.appState.pluginData, consoleKey);
        console && console->is_array()) {
        for (const Json &entry : *console) {
            if (!entry.is_object())
                continue;
            std::string level = lenientText(entry, "level");
            AiConsoleEntry shown{.level = upperAscii(level.empty() ? std::string("info") : level),
                                 .message = lenientText(entry, "message")};
            if (const Json *details = findMember(entry, "details"); details && !details->is_null())
                shown.details =
                    details->is_string() ? details->get<std::string>() : dumpJson(*details, 2);
            props.entries.push_back(std::move(shown));
            if (props.entries.size() == consoleShown)
                break;
        }
    }
    ViewNode view;
    view.kind = "aiPluginConsole";
    view.key = "aiPluginConsole";
    view.props = std::move(props);
    return view;
}

std::optional<ViewNode> AiPluginBuilderPanel::clearGeneratedAiCardsButton(NodeBuildContext &)
{
    const Json *history = findMember(state.appState.pluginData, historyKey);
    if (!history || !history->is_array() || history->empty())
        return std::nullopt;
    ViewNode view;
    view.kind = "aiBuilderButton";
    view.key = "clearGeneratedAiCards";
    view.props =
        AiBuilderButtonProps{.action = "clearGeneratedAiCards", .text = "Clear generated AI cards"};
    return view;
}

std::optional<ViewNode> AiPluginBuilderPanel::lastGeneratedPluginCard(NodeBuildContext &)
{
    const Json *record = findMember(state.appState.pluginData, lastGeneratedKey);
    if (!record || !record->is_object())
        return std::nullopt;
    std::string name = lenientText(*record, "name");
    if (name.empty())
        name = defaultName;
    std::string placement = lenientText(*record, "placement");
    if (placement.empty())
        placement = "unknown";
    ViewNode view;
    view.kind = "aiLastGeneratedCard";
    view.key = "lastGeneratedPlugin";
    view.props = AiLastGeneratedCardProps{
        .lines = {name, "Placement: " + placement,
                  std::string("Installed by scan: ") +
                      (lenientFlag(*record, "installedByScan") ? "yes" : "no"),
                  "Plugin count: " + textOr(*record, "pluginCountBefore", "?") + " \u2192 " +
                      textOr(*record, "pluginCountAfter", "?")},
        .path = lenientText(*record, "path"),
        .prompt = lenientText(*record, "prompt")};
    return view;
}

ViewNode AiPluginBuilderPanel::aiPluginBuilderToggle(NodeBuildContext &context)
{
    ViewNode column;
    column.kind = "column";
    column.key = "aiPluginBuilderToggle";
    column.props = ColumnProps{.gap = 8};
    ViewNode toggle;
    toggle.kind = "aiBuilderButton";
    toggle.key = "aiPluginBuilderToggleButton";
    toggle.props = AiBuilderButtonProps{.action = "toggleBuilder",
                                        .text = "Build Plugin with AI",
                                        .style = AiBuilderButtonProps::Style::Toggle,
                                        .enabled = !state.appState.loading && !busy()};
    column.children.push_back(std::move(toggle));
    if (builderOpen_) {
        const Json fixed{{"type", "pluginBuilder"},
                         {"id", builtInNodeId},
                         {"title", "Plugin Builder"},
                         {"defaultPlacement", "pluginList"},
                         {"padding", 12}};
        ViewNode builtIn = card(fixed, context);
        builtIn.key = builtInNodeId;
        column.children.push_back(std::move(builtIn));
        if (std::optional<ViewNode> history = clearGeneratedAiCardsButton(context))
            column.children.push_back(std::move(*history));
        if (std::optional<ViewNode> last = lastGeneratedPluginCard(context))
            column.children.push_back(std::move(*last));
    }
    return column;
}

void AiPluginBuilderPanel::toggleBuilder()
{
    builderOpen_ = !builderOpen_;
    state.rebuildRuntimeUi();
}

// --- What the controls do ----------------------------------------------------------------------

void AiPluginBuilderPanel::runInBackground(QCoro::Task<> work, std::string what)
{
    logUnwaited(std::move(work), std::move(what));
}

QCoro::Task<> AiPluginBuilderPanel::buildPlugin(AiBuilderFieldIds ids)
{
    AiBuildInputs inputs;
    inputs.prompt = trimmedText(fieldText(ids.prompt));
    inputs.name = trimmedText(fieldText(ids.name));
    if (inputs.name.empty())
        inputs.name = defaultName;
    inputs.placement = trimmedText(fieldText(ids.placement));
    if (inputs.placement.empty())
        inputs.placement = defaultPlacement;
    inputs.apiKey = trimmedText(keyText(ids.apiKey));
    inputs.defaultBuildInstructions = defaultAiBuildInstructions();
    const std::string instructions = fieldText(ids.buildInstructions);
    inputs.buildInstructions =
        trimmedText(instructions).empty() ? inputs.defaultBuildInstructions : instructions;

    const std::shared_ptr<bool> living = alive;
    ++buildsRunning;
    state.scheduleLocalRefresh();
    try {
        auto run = flows().build(std::move(inputs));
        co_await run;
    } catch (...) {
        if (*living) {
            --buildsRunning;
            if (!state.isDisposed())
                state.scheduleLocalRefresh();
        }
        throw;
    }
    if (!*living)
        co_return;
    --buildsRunning;
    if (!state.isDisposed())
        state.scheduleLocalRefresh();
}

QCoro::Task<> AiPluginBuilderPanel::saveKey(std::string keyId)
{
    const std::string key = trimmedText(keyText(keyId));
    if (key.empty()) {
        showMessage("Paste an OpenAI API key first.");
        co_return;
    }
    const std::shared_ptr<bool> living = alive;
    auto store = OpenAiCredentialStore::saveApiKey(key);
    const bool stored = co_await store;
    if (!*living)
        co_return;
    state.appState.setPluginData(std::string(pluginDataKey::openAiApiKey), Json(key));
    auto saved = state.appState.save();
    co_await saved;
    if (!*living || !mounted())
        co_return;
    if (stored) {
        showMessage("OpenAI API key saved securely on this device.");
        co_return;
    }
    std::string message = "Secure storage is unavailable; key kept for this session only.";
    if (const std::optional<std::string> &error = OpenAiCredentialStore::lastError(); error)
        message += " Error: " + *error;
    showMessage(message);
}

QCoro::Task<> AiPluginBuilderPanel::clearKey(std::string keyId)
{
    const std::shared_ptr<bool> living = alive;
    auto removal = OpenAiCredentialStore::deleteApiKey();
    const bool deleted = co_await removal;
    if (!*living)
        co_return;
    keyModel(keyId).setText(QString());
    state.appState.setPluginData(std::string(pluginDataKey::openAiApiKey), Json());
    auto saved = state.appState.save();
    co_await saved;
    if (!*living || !mounted())
        co_return;
    showMessage(deleted ? "Saved OpenAI API key cleared."
                        : "Could not access secure storage; visible key cleared.");
}

QCoro::Task<> AiPluginBuilderPanel::clearConsole()
{
    const std::shared_ptr<bool> living = alive;
    state.appState.pluginData[consoleKey] = Json::array();
    auto saved = state.appState.save();
    co_await saved;
    if (*living)
        state.scheduleLocalRefresh();
}

QCoro::Task<> AiPluginBuilderPanel::clearGeneratedAiCards()
{
    const std::shared_ptr<bool> living = alive;
    state.appState.pluginData[historyKey] = Json::array();
    state.appState.pluginData[lastGeneratedKey] = nullptr;
    auto saved = state.appState.save();
    co_await saved;
    if (*living)
        state.rebuildRuntimeUi();
}

QCoro::Task<> AiPluginBuilderPanel::repairLastGeneratedPluginWithAi()
{
    auto repair = flows().repairLastGeneratedPluginWithAi();
    co_await repair;
}

QCoro::Task<> AiPluginBuilderPanel::repairLastGeneratedPluginWithUserIssue()
{
    const std::shared_ptr<bool> living = alive;
    auto asked = dialogs.askPluginIssue();
    const std::optional<std::string> issue = co_await asked;
    if (!*living || !issue || trimmedText(*issue).empty())
        co_return;
    auto repair = flows().repairLastGeneratedPluginWithAi(trimmedText(*issue));
    co_await repair;
}

QCoro::Task<> AiPluginBuilderPanel::showAiBuildInstructionsDialog(std::string instructionsId)
{
    const std::shared_ptr<bool> living = alive;
    fieldModel(instructionsId);
    auto dialog = dialogs.editBuildInstructions(instructionsId, defaultAiBuildInstructions());
    try {
        co_await dialog;
    } catch (...) {
        if (*living && !state.isDisposed())
            state.rebuildRuntimeUi();
        throw;
    }
    if (*living && !state.isDisposed())
        state.rebuildRuntimeUi();
}

QCoro::Task<> AiPluginBuilderPanel::resetBuildInstructions(std::string instructionsId)
{
    const std::shared_ptr<bool> living = alive;
    const std::string text = defaultAiBuildInstructions();
    fieldModel(instructionsId).setText(QString::fromStdString(text));
    try {
        writeAiBuildInstructionsFile(text);
    } catch (const std::exception &error) {
        debugPrint("AI BUILD INSTRUCTIONS RESET FAILED " + failureText(error));
        co_return;
    }
    state.appState.pluginData[instructionsKey] = nullptr;
    auto saved = state.appState.save();
    co_await saved;
    if (*living && mounted())
        showMessage("AI pre-request text reset to ai_plugin_build_instructions.md.");
}

QCoro::Task<> AiPluginBuilderPanel::saveBuildInstructions(std::string instructionsId)
{
    const std::shared_ptr<bool> living = alive;
    const std::string text = fieldText(instructionsId);
    try {
        writeAiBuildInstructionsFile(text);
    } catch (const std::exception &error) {
        debugPrint("AI BUILD INSTRUCTIONS SAVE FAILED " + failureText(error));
        co_return;
    }
    state.appState.setPluginData(instructionsKey, Json(text));
    auto saved = state.appState.save();
    co_await saved;
    if (*living && mounted())
        showMessage("AI pre-request text saved.");
}

// --- AiPluginFlowHost --------------------------------------------------------------------------

bool AiPluginBuilderPanel::mounted() const
{
    return !state.isDisposed();
}

void AiPluginBuilderPanel::showMessage(const std::string &text)
{
    if (actions.ports.showTransientMessage)
        actions.ports.showTransientMessage(text, builderMessageDuration);
}

Json AiPluginBuilderPanel::uiContext() const
{
    return state.currentUiContextForAi();
}

Json AiPluginBuilderPanel::targetCandidates(const std::string &text) const
{
    return state.targetLookup().findUiTargetCandidates(text);
}

QCoro::Task<> AiPluginBuilderPanel::handlePluginActionResult(Json result)
{
    auto applied = actions.legacy.handlePluginActionResult(std::move(result));
    co_await applied;
}

QCoro::Task<> AiPluginBuilderPanel::handlePluginActionResultAny(Json result)
{
    auto applied = actions.interpreter.handlePluginActionResultAny(std::move(result));
    co_await applied;
}

QCoro::Task<> AiPluginBuilderPanel::rebuildRuntimeUi()
{
    if (!state.isDisposed())
        state.rebuildRuntimeUi();
    co_return;
}

void AiPluginBuilderPanel::scheduleLocalRefresh()
{
    if (!state.isDisposed())
        state.scheduleLocalRefresh();
}

namespace {

class AiPluginBuilderNodeType : public NodeType
{
public:
    explicit AiPluginBuilderNodeType(AiPluginBuilderPanel &panel) : panel(panel) {}

    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        ViewNode view = panel.pluginBuilder(node.toJson(), context);
        return view;
    }

private:
    AiPluginBuilderPanel &panel;
};

} // namespace

void registerAiPluginBuilderNodeTypes(NodeTypeRegistry &registry, AiPluginBuilderPanel &panel)
{
    registry.add({"pluginBuilder"}, std::make_shared<AiPluginBuilderNodeType>(panel));
}

} // namespace ostrevan

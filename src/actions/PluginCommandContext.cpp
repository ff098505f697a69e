#include "actions/PluginCommandContext.h"

#include "actions/ActionRuntimePorts.h"
#include "common/DebugLog.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/SecretInputIds.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetLookup.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "workspace/AppState.h"

namespace ostrevan {
namespace {

constexpr const char *kAfterSendKeys[] = {"afterSendCommand", "postSendCommand", "responseCommand"};

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string activeUrl(const AppState &appState)
{
    return appState.activeRequest ? appState.activeRequest->url : std::string();
}

void appendTokens(Json &tokens, const std::string &text)
{
    for (std::string &token : whitespaceTokens(text))
        tokens.push_back(std::move(token));
}

void visitNodes(const Json &value, Json &summaries)
{
    if (value.is_array()) {
        for (const Json &element : value)
            visitNodes(element, summaries);
        return;
    }
    if (!value.is_object())
        return;
    if (const Json *type = findMember(value, "type"); type && !type->is_null())
        summaries.push_back(PluginCommandContext::uiNodeSummary(value));
    if (const Json *layout = findMember(value, "layout"))
        visitNodes(*layout, summaries);
    if (const Json *children = findMember(value, "children"); children && children->is_array())
        visitNodes(*children, summaries);
}

} // namespace

PluginCommandContext::PluginCommandContext(RuntimeRendererState &state, ActionRuntimePorts &ports)
    : state(state), ports(ports)
{}

void PluginCommandContext::flushControllerBinds()
{
    UiTargetRegistry &registry = RuntimeRendererState::uiTargetRegistry();
    const auto &binds = sharedControllerBinds();
    // A bind write can make or drop models (a notified listener re-renders later, never now),
    // but iterate over a copy of the ids all the same.
    const std::vector<std::string> inputIds = state.textModels().inputIds();
    for (const std::string &inputId : inputIds) {
        if (!registry.contains(inputId))
            continue;
        const auto bind = binds.find(inputId);
        if (bind == binds.end() || trimmedText(bind->second).empty())
            continue;
        TextModel *model = state.textModels().find(inputId);
        if (!model)
            continue;
        const std::string path = bind->second;
        const std::string text = model->text().toStdString();
        const bool urlBind = path == "activeRequest.url";
        if (urlBind)
            debugPrint("UI ROBOT FLUSH URL id=" + inputId + " text=" + quoted(text) +
                       " before=" + quoted(activeUrl(state.appState)));
        state.writeBind(path, text);
        if (urlBind)
            debugPrint("UI ROBOT FLUSH URL after=" + quoted(activeUrl(state.appState)));
    }
    ports.syncActiveRequestIntoFastTab();
}

Json PluginCommandContext::uiStateFromControllers(
    const std::optional<std::set<std::string>> &targetIds)
{
    const auto allowed = [&](const std::string &id) {
        return (!targetIds || targetIds->count(id) > 0) && !isSecretInputId(id);
    };
    Json snapshot = Json::object();
    for (const auto &[id, path] : {std::pair{"urlInput", "activeRequest.url"},
                                   std::pair{"methodDropdown", "activeRequest.method"},
                                   std::pair{"requestNameInput", "activeRequest.name"},
                                   std::pair{"bodyEditor", "activeRequest.body"}})
        snapshot[id] = Json{{"value", state.readBind(path)}};

    for (const std::string &inputId : state.textModels().inputIds()) {
        if (!allowed(inputId))
            continue;
        if (TextModel *model = state.textModels().find(inputId))
            snapshot[inputId] = Json{{"value", model->text().toStdString()}};
    }
    for (const auto &[id, record] : RuntimeRendererState::uiTargetRegistry().records().items()) {
        if (!allowed(id) || snapshot.contains(id) || !record.is_object())
            continue;
        const std::string bind = trimmedText(lenientText(record, "bind"));
        if (!bind.empty())
            snapshot[id] = Json{{"value", state.readBind(bind)}};
    }

    const Json *importer = findMember(state.appState.pluginData, "variableImporter");
    const Json *draft = importer ? findMember(*importer, "draft") : nullptr;
    if (draft && draft->is_object() && draft->contains("paste") &&
        !snapshot.contains("variablePasteInput")) {
        const Json &paste = draft->at("paste");
        const std::string text = paste.is_null()                         ? std::string()
                                 : paste.is_object() || paste.is_array() ? dumpJson(paste)
                                                                         : valueText(paste);
        snapshot["variablePasteInput"] = Json{{"value", text}};
    }
    return snapshot;
}

Json PluginCommandContext::pluginCommandUiNodesSnapshot()
{
    Json summaries = Json::array();
    visitNodes(state.pluginManager.appDefinition(), summaries);
    return summaries;
}

Json PluginCommandContext::pluginCommandAppDefinition()
{
    const Json &definition = state.pluginManager.appDefinition();
    if (!definition.is_object())
        return definition;
    Json visible = Json::object();
    for (const auto &[key, value] : definition.items()) {
        if (key != "pluginData" && key != "appData" && key != "appdata" && key != "pluginBus" &&
            key != "state")
            visible[key] = value;
    }
    return visible;
}

void PluginCommandContext::preparePluginCommandContextTargets()
{
    state.targetRegistration().registerResponsePseudoTargets(state.appState.response);
}

std::string PluginCommandContext::pluginCommandContextTargetsText(const Json &under)
{
    preparePluginCommandContextTargets();
    // The live registry is the plugin-data mirror itself: it is read where it is, but for the
    // records that hold texts apart, which the command reads whole.
    const UiTargetRegistry &registry = RuntimeRendererState::uiTargetRegistry();
    const Json &records = registry.records();
    const Json whole = registry.wholeRecordsWithTextsApart();
    Json summaries = Json::object();
    for (Json &summary : pluginCommandUiNodesSnapshot()) {
        std::string key = lenientText(summary, "targetId");
        if (key.empty())
            key = lenientText(summary, "id");
        if (!key.empty())
            summaries[key] = std::move(summary);
    }
    return layeredMembersJsonText({&under, &records, &whole, &summaries});
}

void PluginCommandContext::syncPluginManagerStateFromRenderer()
{
    AppState &renderer = state.appState;
    AppState &manager = state.pluginManager.appState;
    const bool identical = &renderer == &manager;
    debugPrint("PLUGIN MANAGER SYNC rendererUrl=" + quoted(activeUrl(renderer)) +
               " managerBefore=" + quoted(activeUrl(manager)) +
               " identical=" + (identical ? "true" : "false"));
    // The same workspace needs no copy: its fields are already the renderer's.
    if (!identical) {
        manager.activeCollection = renderer.activeCollection;
        manager.activeRequest = renderer.activeRequest;
        manager.response = renderer.response;
        manager.loading = renderer.loading;
        manager.pluginData = renderer.pluginData;
    }
    debugPrint("PLUGIN MANAGER SYNC managerAfter=" + quoted(activeUrl(manager)));
}

Json PluginCommandContext::resolvedPayloadForNode(const Json &node)
{
    TextModels &models = state.textModels();
    const auto inputText = [&](const std::string &id) -> std::optional<std::string> {
        if (TextModel *model = models.find(id))
            return model->text().toStdString();
        return std::nullopt;
    };

    Json result = Json::object();
    if (const Json *payload = findMember(node, "payload"); payload && payload->is_object()) {
        for (const auto &[key, value] : payload->items()) {
            if (value.is_string()) {
                result[key] = inputText(value.get_ref<const std::string &>())
                                  .value_or(value.get_ref<const std::string &>());
            } else if (const Json *from = findMember(value, "__fromInput");
                       from && !from->is_null()) {
                result[key] = inputText(valueText(*from)).value_or(std::string());
            } else {
                result[key] = value;
            }
        }
    }

    const auto blank = [&](const char *key) {
        const Json *member = findMember(result, key);
        return !member || member->is_null() || trimmedText(valueText(*member)).empty();
    };
    for (const std::string &inputId : models.inputIds()) {
        const std::string lower = lowerAscii(inputId);
        const std::optional<std::string> text = inputText(inputId);
        if (!text)
            continue;
        if (blank("key") && lower.find("key") != std::string::npos)
            result["key"] = *text;
        if (blank("value") && lower.find("value") != std::string::npos)
            result["value"] = *text;
    }

    std::string keys;
    for (const auto &[key, value] : result.items())
        keys += (keys.empty() ? "" : ",") + key;
    debugPrint("PLUGIN RESOLVED PAYLOAD keys=" + keys);
    return result;
}

Json PluginCommandContext::nodeCommandContext(const Json &node)
{
    Json projection = state.targetLookup().uiTargetRegistryProjectionForNode(node);
    std::set<std::string> ids;
    for (const auto &[id, record] : projection.items())
        ids.insert(id);
    Json context = Json::object();
    context["payload"] = resolvedPayloadForNode(node);
    context["uiState"] = uiStateFromControllers(ids);
    context["uiTargetRegistry"] = std::move(projection);
    return context;
}

Json PluginCommandContext::pluginCommandContextFromAction(const Json &action)
{
    Json context = Json::object();
    if (const Json *payload = findMember(action, "payload"); payload && !payload->is_null())
        context["payload"] = *payload;
    for (const char *key : kAfterSendKeys) {
        if (const Json *value = findMember(action, key))
            context[key] = *value;
    }
    return context;
}

Json PluginCommandContext::uiNodeSummary(const Json &node)
{
    Json summary = Json::object();
    const std::optional<std::string> id = presentText(node, "id");
    const std::optional<std::string> targetId = presentText(node, "targetId");
    summary["id"] = id ? *id : targetId.value_or(std::string());
    summary["targetId"] = targetId ? *targetId : id.value_or(std::string());
    summary["type"] = presentText(node, "type").value_or(std::string());
    for (const char *key : {"label", "text", "value"}) {
        if (const Json *member = findMember(node, key))
            summary[key] = *member;
    }
    Json tokens = Json::array();
    if (const Json *classes = findMember(node, "classes"); classes && classes->is_array()) {
        for (const Json &element : *classes) {
            if (!element.is_null())
                appendTokens(tokens, valueText(element));
        }
    }
    for (const char *key : {"className", "class"}) {
        if (const std::optional<std::string> text = presentText(node, key))
            appendTokens(tokens, *text);
    }
    if (!tokens.empty())
        summary["classes"] = std::move(tokens);
    for (const char *key : {"className", "class"}) {
        if (const Json *member = findMember(node, key); member && !member->is_null())
            summary[key] = *member;
    }
    return summary;
}

std::string PluginCommandContext::summarizePluginResult(const Json &result)
{
    if (result.is_array())
        return "List(" + std::to_string(result.size()) + ")";
    if (!result.is_object())
        return valueText(result);
    const auto firstText = [&](const char *first, const char *second) {
        for (const char *key : {first, second}) {
            if (const std::optional<std::string> text = presentText(result, key))
                return *text;
        }
        return std::string("null");
    };
    std::string keys;
    int listed = 0;
    for (const auto &[key, value] : result.items()) {
        if (listed++ == 8)
            break;
        keys += (keys.empty() ? "" : ",") + key;
    }
    return "Map(action=" + firstText("__action", "action") +
           " command=" + firstText("command", "commandId") + " keys=[" + keys + "])";
}

} // namespace ostrevan

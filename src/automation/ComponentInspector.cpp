#include "automation/ComponentInspector.h"

#include "automation/InspectorRules.h"
#include "common/Clock.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "platform/Clipboard.h"
#include "plugins/PluginManager.h"
#include "runtime/NodePipeline.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/ShellTargets.h"
#include "runtime/TextModels.h"
#include "workspace/AppState.h"

#include <utility>
#include <vector>

namespace ostrevan {
namespace {

// The node with `targetId` set and `id` kept, or set to the target id when it has none.
Json withTargetIds(Json node, const std::string &targetId)
{
    if (!node.is_object())
        node = Json::object();
    node["targetId"] = targetId;
    if (const Json *id = findMember(node, "id"); !id || id->is_null())
        node["id"] = targetId;
    return node;
}

bool startsWith(const std::string &text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The bus actions are made outside the coroutines: GCC 12 cannot keep the initializer lists of
// a braced map across a suspension.
Json setVariableAction(const std::string &busName, const Json &value)
{
    return Json{{"__action", "pluginBus.setVariable"}, {"name", busName}, {"value", value}};
}

// The UiChangedEvent of one changed property, published on "ui.changed".
Json uiChangedAction(const std::string &targetId, const std::string &property, Json value,
                     const std::string &busName)
{
    Json event = {{"targetId", targetId},
                  {"property", property},
                  {"value", std::move(value)},
                  {"busName", busName},
                  {"updatedAt", nowIsoLocal()}};
    return Json{
        {"__action", "pluginBus.publish"}, {"channel", "ui.changed"}, {"data", std::move(event)}};
}

} // namespace

ComponentInspector::ComponentInspector(RuntimeRendererState &state) : state(state) {}

ComponentInspector::~ComponentInspector()
{
    *alive = false;
}

void ComponentInspector::tell(const std::string &message)
{
    if (*alive && !state.isDisposed() && showMessage)
        showMessage(message);
}

InspectorSheet ComponentInspector::openInspector(const Json &handed)
{
    Json copy = handed.is_object() ? handed : Json::object();
    const Json effective = state.pipeline().inspectEffectiveNode(copy);
    const std::string targetId = trimmedText(textOr(effective, "targetId", {}));
    const std::string property = inspectorRules::inspectDefaultPropertyFor(effective);
    InspectorSheet sheet =
        makeInspectorSheet(handed.is_object() ? handed : Json::object(), effective, targetId,
                           property, inspectCurrentValueFor(effective, property));

    Json fields = {{"targetId", targetId},
                   {"node", sheet.shownNode},
                   {"bind", sheet.bind},
                   {"property", sheet.property}};
    if (!sheet.secret)
        fields["value"] = sheet.currentValue;
    fields["notify"] = true;
    state.recordWorkflowStep("readValue", std::move(fields));
    return sheet;
}

std::string ComponentInspector::inspectCurrentValueFor(const Json &node,
                                                       const std::string &property)
{
    if (property == "value") {
        if (const std::string bind = trimmedText(textOr(node, "bind", {})); !bind.empty())
            return state.readBind(bind);
        std::string inputId = trimmedText(textOr(node, "id", {}));
        if (inputId.empty())
            inputId = trimmedText(textOr(node, "targetId", {}));
        if (!inputId.empty()) {
            if (TextModel *model = state.textModels().find(inputId))
                return model->text().toStdString();
        }
    }
    for (const std::string &key :
         {property, std::string("value"), std::string("text"), std::string("label")}) {
        const Json *member = findMember(node, key);
        if (!member)
            continue;
        if (member->is_object() || member->is_array())
            return dumpJson(*member, 2);
        return valueText(*member);
    }
    return std::string();
}

QCoro::Task<> ComponentInspector::updateInspectedNodeValue(Json node, std::string property,
                                                           std::string valueText,
                                                           std::string targetId)
{
    property = trimmedText(property);
    if (property.empty())
        co_return;
    const std::shared_ptr<bool> living = alive;
    const bool secret = inspectorRules::isSecretInput(targetId, node);
    const Json value = inspectorRules::parseInspectorValue(valueText);
    const std::string bind = trimmedText(textOr(node, "bind", {}));
    if (property == "value" && !bind.empty()) {
        state.writeBind(bind, valueText);
    } else {
        auto applying =
            applyInspectorValueToNativeState(node, value, property, valueText, targetId);
        co_await applying;
        if (!*living)
            co_return;
        Json patch = Json::object();
        patch[property] = value;
        for (const std::string &mirror : inspectorRules::displayMirrorPropertiesFor(node, property))
            patch[mirror] = value;
        state.setRuntimeNodeOverrides(targetId, patch);
    }
    const std::string busName =
        inspectorRules::inspectBusNameFor(withTargetIds(node, targetId), property);
    auto publishing = publishChange(targetId, property, value, secret, node);
    co_await publishing;
    if (!*living)
        co_return;
    co_await state.appState.save();
    if (!*living)
        co_return;
    state.rebuildRuntimeUi();
    tell("Updated " + property + " and published " + busName);
}

QCoro::Task<> ComponentInspector::publishChange(std::string targetId, std::string property,
                                                Json value, bool secret, const Json &node)
{
    const std::string busName =
        inspectorRules::inspectBusNameFor(withTargetIds(node, targetId), property);
    // Plugin code reads the bus: a secret input's value never goes there.
    Json published = secret ? Json(inspectorRules::secretMask) : std::move(value);
    PluginManager &plugins = state.pluginManager;
    const Json setting = setVariableAction(busName, published);
    auto setVariable = plugins.handlePluginBusAction(setting);
    co_await setVariable;
    const Json publishing = uiChangedAction(targetId, property, std::move(published), busName);
    auto publish = plugins.handlePluginBusAction(publishing);
    co_await publish;
}

QCoro::Task<> ComponentInspector::applyInspectorValueToNativeState(Json node, Json value,
                                                                   std::string property,
                                                                   std::string text,
                                                                   std::string targetId)
{
    AppState &appState = state.appState;
    const ApiRequestPtr request = appState.activeRequest;
    if (!request)
        co_return;
    const std::string canonical = canonicalTargetId(targetId);
    property = trimmedText(property);
    const bool cellOfTable = trimmedText(textOr(node, "type", {})) == "keyValueCell" &&
                             !trimmedText(textOr(node, "key", {})).empty();
    if (canonical == "bodyEditor" && (property == "value" || property == "body")) {
        appState.updateActiveRequestField("body", text);
    } else if (canonical == "headersEditor" && (property == "value" || property == "headers") &&
               value.is_object()) {
        HeaderMap headers;
        for (const auto &[name, headerValue] : value.items())
            headers.set(name, valueTextOrEmpty(headerValue));
        request->headers = std::move(headers);
        co_await appState.save();
        appState.notifyListeners();
    } else if (canonical == "urlInput" && property == "value") {
        appState.updateActiveRequestField("url", text);
    } else if (canonical == "methodDropdown" && property == "value") {
        appState.updateActiveRequestField("method", text);
    } else if (canonical == "requestNameInput" && property == "value") {
        appState.updateActiveRequestField("name", text);
    } else if (startsWith(canonical, "kvTable.Field_") && cellOfTable && property == "value") {
        // An empty, broken or non-object body counts as an empty object.
        std::optional<Json> body = tryParseJson(request->body);
        Json object = body && body->is_object() ? std::move(*body) : Json::object();
        const Json *key = findMember(node, "key");
        object[valueText(*key)] = value;
        request->body = dumpJson(object, 2);
        request->headers.set("Content-Type", "application/json");
        co_await appState.save();
        appState.notifyListeners();
    } else if (startsWith(canonical, "kvTable.Header_") && cellOfTable && property == "value") {
        const Json *key = findMember(node, "key");
        request->headers.set(valueText(*key), text);
        co_await appState.save();
        appState.notifyListeners();
    }
}

QCoro::Task<> ComponentInspector::saveRawInspectedNode(Json node, std::string rawText,
                                                       std::string targetId)
{
    const std::shared_ptr<bool> living = alive;
    Json decoded;
    try {
        decoded = parseJson(rawText);
    } catch (const std::exception &error) {
        tell(std::string("Invalid raw node JSON: ") + error.what());
        co_return;
    }
    if (!decoded.is_object()) {
        tell("Raw node must be a JSON object");
        co_return;
    }
    const bool secret = inspectorRules::isSecretInput(targetId, node);
    // The text was made from the node as shown: a secret's mask left as it was changes nothing.
    const Json baseline = secret ? inspectorRules::maskedSecretNode(node) : node;
    Json patch = Json::object();
    for (const auto &[key, newValue] : decoded.items()) {
        if (key == "id" || key == "targetId")
            continue;
        if (const Json *old = findMember(baseline, key);
            old && inspectorRules::sameContent(*old, newValue))
            continue;
        patch[key] = newValue;
        for (const std::string &mirror : inspectorRules::displayMirrorPropertiesFor(node, key))
            patch[mirror] = newValue;
    }
    if (patch.empty()) {
        tell("No raw node changes to save");
        co_return;
    }
    state.setRuntimeNodeOverrides(targetId, patch);
    // Plain copies of the entries, walked by index: nothing of the loop lives in a temporary
    // across a suspension (GCC 12 destroys some of those twice).
    std::vector<std::pair<std::string, Json>> changes;
    for (const auto &[key, value] : patch.items())
        changes.emplace_back(key, value);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string key = changes[i].first;
        const Json value = changes[i].second;
        const std::string text = value.is_string() ? value.get<std::string>() : dumpJson(value, 2);
        auto applying = applyInspectorValueToNativeState(node, value, key, text, targetId);
        co_await applying;
        if (!*living)
            co_return;
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string key = changes[i].first;
        const Json value = changes[i].second;
        auto publishing = publishChange(targetId, key, value, secret, node);
        co_await publishing;
        if (!*living)
            co_return;
    }
    co_await state.appState.save();
    if (!*living)
        co_return;
    state.rebuildRuntimeUi();
    tell("Saved raw node (" + std::to_string(patch.size()) + " changes)");
}

std::string ComponentInspector::rawNodeAfterUpdate(const Json &node, const std::string &targetId)
{
    Json effective = state.pipeline().inspectEffectiveNode(withTargetIds(node, targetId));
    return inspectorRules::inspectJson(inspectorRules::isSecretInput(targetId, effective)
                                           ? inspectorRules::maskedSecretNode(std::move(effective))
                                           : effective);
}

void ComponentInspector::copyInspectorText(const std::string &text)
{
    if (Clipboard *board = clipboard())
        board->setText(text);
    tell("Copied inspect info");
}

} // namespace ostrevan

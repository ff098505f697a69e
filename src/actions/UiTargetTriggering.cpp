#include "actions/UiTargetTriggering.h"

#include "actions/ActionRuntimePorts.h"
#include "actions/PluginCommandContext.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/LogRedaction.h"
#include "common/Text.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetLookup.h"
#include "workspace/AppState.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace ostrevan {
namespace {

constexpr std::array<std::string_view, 5> newTabSpellings = {
    "requesttabspluginnewtabbutton", "core.request.newtabbutton", "requesttabsfixed.newtab",
    "newtab", "new-tab"};
constexpr std::array<std::string_view, 4> addBodySpellings = {
    "core.button.click-add-body", "core.body.addbutton", "click-add-body", "add body"};

constexpr std::chrono::milliseconds messageDuration{4000};

bool isOneOf(std::string_view key, const auto &spellings)
{
    return std::find(spellings.begin(), spellings.end(), key) != spellings.end();
}

// A pending key/value record of plugin data, or null when the entry is missing or null.
const Json *pendingEntry(const Json &pluginData, std::string_view key)
{
    const Json *entry = findMember(pluginData, key);
    return entry && !entry->is_null() ? entry : nullptr;
}

struct PendingKeyValue
{
    std::string key;
    std::string value;
};

PendingKeyValue pendingKeyValue(const Json *entry)
{
    if (!entry || !entry->is_object())
        return {};
    return {trimmedText(textOr(*entry, "key", {})), textOr(*entry, "value", {})};
}

// How a pending value appears in the log: masked when its key names a credential.
std::string loggedValue(const PendingKeyValue &pending)
{
    return isSecretLookingName(pending.key) ? std::string("[REDACTED]") : pending.value;
}

// "field", else "field" followed by the first number from 2 that the body does not hold yet.
std::string newFieldName(const Json &body)
{
    if (!body.contains("field"))
        return "field";
    for (int number = 2;; ++number) {
        std::string name = "field" + std::to_string(number);
        if (!body.contains(name))
            return name;
    }
}

} // namespace

UiTargetTriggering::UiTargetTriggering(RuntimeRendererState &state, ActionRuntimePorts &ports,
                                       PluginCommandContext &context)
    : state(state), ports(ports), context(context)
{
    afterNextFrame = [this](std::function<void()> step) {
        QTimer::singleShot(0, this, std::move(step));
    };
}

UiTargetTriggering::~UiTargetTriggering() = default;

bool UiTargetTriggering::mounted() const
{
    return !state.isDisposed();
}

// --- Trigger by id ----------------------------------------------------------------------------

QCoro::Task<> UiTargetTriggering::triggerUiTargetById(std::string targetId)
{
    const std::string key = lowerAscii(trimmedText(targetId));
    debugPrint("PLUGIN TRIGGER UI TARGET BY ID: " + key);
    QCoro::Task<bool> spelling = triggerSpelling(key);
    if (co_await spelling)
        co_return;

    // Exactly as passed in: not trimmed, case kept, no canonical form.
    Json registry = state.currentUiContextForAi().at("targetRegistry");
    const Json *found = findMember(registry, targetId);
    if (!found || !found->is_object())
        throw Failure("UI target not found: " + targetId);
    Json entry = *found;
    QCoro::Task<> press = triggerRegistryEntry(std::move(targetId), std::move(entry));
    co_await press;
}

QCoro::Task<bool> UiTargetTriggering::pressKnownTarget(std::string targetId)
{
    const std::string key = lowerAscii(trimmedText(targetId));
    if (!isOneOf(key, newTabSpellings) && !isOneOf(key, addBodySpellings)) {
        const Json context = state.currentUiContextForAi();
        const Json *found = findMember(context.at("targetRegistry"), targetId);
        if (!found || !found->is_object())
            co_return false;
    }
    QCoro::Task<> press = triggerUiTargetById(std::move(targetId));
    co_await press;
    co_return true;
}

QCoro::Task<bool> UiTargetTriggering::triggerSpelling(std::string key)
{
    QPointer<UiTargetTriggering> guard(this);
    if (isOneOf(key, newTabSpellings)) {
        QCoro::Task<bool> newTab = triggerCoreUiTarget("requestTabsFixed.newTab");
        const bool made = co_await newTab;
        if (!made)
            throw Failure("Could not create a new request tab.");
        if (guard)
            state.rebuildRuntimeUi();
        co_return true;
    }
    if (isOneOf(key, addBodySpellings)) {
        QCoro::Task<bool> addBody = triggerCoreUiTarget("core.body.addButton");
        const bool added = co_await addBody;
        if (!guard)
            co_return true;
        if (!added) {
            if (!mounted())
                co_return true;
            ports.showTransientMessage("Create or select a request first.", messageDuration);
        }
        state.rebuildRuntimeUi();
        co_return true;
    }
    co_return false;
}

QCoro::Task<> UiTargetTriggering::triggerRegistryEntry(std::string targetId, Json entry)
{
    QPointer<UiTargetTriggering> guard(this);
    if (targetId.starts_with("core.")) {
        QCoro::Task<bool> core = triggerCoreUiTarget(targetId);
        if (co_await core)
            co_return;
        if (!guard)
            co_return;
    }

    const std::string type = lowerAscii(textOr(entry, "type", {}));
    if (type == "accordion" || (type == "section" && containerFlag(targetId, entry, "collapsible"))) {
        if (!mounted())
            co_return;
        RuntimeElementStates &states = state.elementStates();
        const bool open =
            states.openState(targetId).value_or(containerFlag(targetId, entry, "expanded"));
        states.setOpenState(targetId, !open);
        state.setRuntimeNodeOverrides(targetId, Json{{"expanded", !open}});
        state.scheduleLocalRefresh();
        co_return;
    }

    PluginCommandContext *commandContext = &context;
    if (const Json *action = findMember(entry, "action"); action && action->is_object()) {
        Json copy = *action;
        const std::string command = trimmedText(textOr(copy, "command", {}));
        if (!command.empty() && !copy.contains("__action")) {
            const Json actionContext = PluginCommandContext::pluginCommandContextFromAction(copy);
            state.actions().runPluginCommandAfterInput(
                command,
                [commandContext, actionContext] {
                    commandContext->flushControllerBinds();
                    return actionContext;
                },
                command);
            co_return;
        }
        QCoro::Task<> run = state.actions().runAction(std::move(copy));
        co_await run;
        co_return;
    }

    const std::string command = textOr(entry, "command", {});
    if (command.empty())
        throw Failure("UI target is not triggerable: " + targetId);
    if (command == "requestTabsFixed.newTab") {
        QCoro::Task<bool> newTab = triggerCoreUiTarget(command);
        const bool made = co_await newTab;
        if (!guard)
            co_return;
        if (made) {
            state.rebuildRuntimeUi();
            co_return;
        }
    }
    const Json *payload = findMember(entry, "payload");
    const Json payloadContext{{"payload", payload ? *payload : Json::object()}};
    state.actions().runPluginCommandAfterInput(
        command,
        [commandContext, payloadContext] {
            commandContext->flushControllerBinds();
            return payloadContext;
        },
        command);
}

bool UiTargetTriggering::containerFlag(const std::string &targetId, const Json &entry,
                                       const char *key)
{
    // The UI context's entry of a defined node carries no `collapsible` or `expanded`; without
    // them a collapsible section could never be pressed open, and an expanded accordion would
    // take two presses to close. The drawn node's record (overrides applied) has them, and the
    // definition's node has them when it is not drawn.
    UiTargetLookup &lookup = state.targetLookup();
    const Json *record = lookup.uiTargetRecordFor(targetId);
    const Json node = lookup.currentAppDefinitionNodeForTarget(targetId);
    for (const Json *source : {&entry, record, &node}) {
        const Json *member = source ? findMember(*source, key) : nullptr;
        if (member && !member->is_null())
            return member->is_boolean() && member->get<bool>();
    }
    return false;
}

void UiTargetTriggering::triggerUiTargetByIdInBackground(std::string targetId)
{
    auto run = [](QPointer<UiTargetTriggering> self, std::string id) -> QCoro::Task<> {
        try {
            QCoro::Task<> press = self->triggerUiTargetById(id);
            co_await press;
        } catch (const std::exception &error) {
            debugPrint("UI target background trigger failed: " + id + " " + failureText(error));
        }
    };
    run(this, std::move(targetId));
}

// --- Core behaviours --------------------------------------------------------------------------

QCoro::Task<bool> UiTargetTriggering::triggerCoreUiTarget(std::string targetId)
{
    if (targetId == "requestTabsPluginNewTabButton" || targetId == "core.request.newTabButton" ||
        targetId == "requestTabsFixed.newTab") {
        QCoro::Task<bool> newTab = ports.newRequestTabFast();
        co_return co_await newTab;
    }
    if (targetId == "core.request.sendButton") {
        state.pluginManager.startActiveRequestSend();
        co_return true;
    }
    if (!state.appState.activeRequest)
        co_return false;
    if (targetId == "core.headers.addButton") {
        QCoro::Task<bool> header = addPendingOrDialogHeader();
        co_return co_await header;
    }
    if (targetId == "core.body.addButton")
        co_return addBodyField();
    co_return false;
}

QCoro::Task<bool> UiTargetTriggering::addPendingOrDialogHeader()
{
    AppState &appState = state.appState;
    const Json *entry = pendingEntry(appState.pluginData, "pendingHeaderKeyValue");
    if (!entry)
        entry = pendingEntry(appState.pluginData, "pendingKeyValue");
    const PendingKeyValue pending = pendingKeyValue(entry);
    debugPrint("CORE HEADER ADD pendingKey=" + pending.key + " pendingValue=" + loggedValue(pending));

    if (pending.key.empty()) {
        QCoro::Task<> dialog = ports.showAddHeaderDialog();
        co_await dialog;
        co_return true;
    }
    appState.activeRequest->headers.set(pending.key, pending.value);
    appState.setPluginData("pendingHeaderKeyValue", nullptr);
    appState.setPluginData("pendingKeyValue", nullptr);
    appState.startSave();
    notifyListenersOnNextTurn();
    co_return true;
}

bool UiTargetTriggering::addBodyField()
{
    AppState &appState = state.appState;
    const ApiRequestPtr request = appState.activeRequest;
    Json body = Json::object();
    if (!trimmedText(request->body).empty()) {
        std::optional<Json> parsed = tryParseJson(request->body);
        if (!parsed || !parsed->is_object()) {
            // Text that is not a JSON object (or not JSON at all) is the user's: keep it whole.
            debugPrint("CORE BODY ADD SKIPPED: the body is not a JSON object");
            if (mounted())
                ports.showTransientMessage(
                    "The body is not a JSON object, so no field was added.", messageDuration);
            return true;
        }
        body = std::move(*parsed);
    }
    const PendingKeyValue pending =
        pendingKeyValue(pendingEntry(appState.pluginData, "pendingKeyValue"));
    debugPrint("CORE BODY ADD pendingKey=" + pending.key + " pendingValue=" + loggedValue(pending));

    if (!pending.key.empty()) {
        body[pending.key] = pending.value;
        appState.setPluginData("pendingKeyValue", nullptr);
    } else {
        body[newFieldName(body)] = "";
    }
    request->body = dumpJson(body, 2);
    debugPrint("CORE BODY UPDATED: " + request->body.str());
    appState.startSave();
    notifyListenersOnNextTurn();
    return true;
}

void UiTargetTriggering::notifyListenersOnNextTurn()
{
    QTimer::singleShot(0, this, [this] {
        if (mounted())
            state.appState.notifyListeners();
    });
}

// --- Focus ------------------------------------------------------------------------------------

void UiTargetTriggering::focusTargetAfterFrame(std::string targetId, int attempts)
{
    std::string id = trimmedText(targetId);
    if (id.empty() || attempts <= 0)
        return;
    afterNextFrame([guard = QPointer<UiTargetTriggering>(this), id, attempts] {
        if (!guard || !guard->mounted())
            return;
        TextModel *input = guard->state.textModels().find(id);
        if (!input) {
            guard->focusTargetAfterFrame(id, attempts - 1);
            return;
        }
        const int end = int(input->text().size());
        input->setSelection(end, end, nullptr);
        input->requestFocus();
    });
}

} // namespace ostrevan

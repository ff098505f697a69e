#include "requestviews/RequestEditors.h"
#include "requestviews/RequestEditorProps.h"
#include "runtime/ViewKindProps.h"

#include "actions/ActionRuntimePorts.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "runtime/KeyValueTables.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "requestviews/RequestEditorEdits.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "workspace/AppState.h"

#include <chrono>
#include <functional>
#include <utility>

namespace ostrevan {
namespace {

constexpr std::chrono::milliseconds messageDuration(4000);

QCoro::Task<> finished()
{
    co_return;
}

Json pieceNode(const std::string &id, const char *type)
{
    return Json{{"id", id}, {"targetId", id}, {"type", type}};
}

ViewNode textView(const std::string &text, TextStyle style)
{
    ViewNode view;
    view.kind = "text";
    view.props = TextProps{.text = text, .style = style};
    return view;
}

// What a card is made of besides its table.
struct CardParts
{
    // The card's own node ("bodyEditor", "headersEditor").
    Json card;
    std::string fallbackTitle;
    std::string jsonLabel;
    std::string jsonAction;
    std::string addText;
    std::string addAction;
};

ViewNode editorButton(NodeBuildContext &context, Json node, const std::string &fallbackText,
                      const char *icon, const std::string &action)
{
    return context.pipeline.inspectableNativeNode(std::move(node), [&](const Json &effective) {
        ViewNode button;
        button.kind = "editorButton";
        button.props = EditorButtonProps{.text = textOr(effective, "text", fallbackText),
                                         .icon = icon,
                                         .action = action,
                                         .color = context.theme.primary};
        return button;
    });
}

// The card: a line with the title (taking the free width) and the JSON button, the table and
// the add button, 8 apart, stretched to the card's width. The pieces are registered in the
// order in which they are drawn.
ViewNode editorCard(NodeBuildContext &context, const CardParts &parts,
                    const std::function<ViewNode()> &table)
{
    const std::string id = textOr(parts.card, "id", std::string());
    return context.pipeline.inspectableNativeNode(parts.card, [&](const Json &effectiveCard) {
        const std::string title = textOr(effectiveCard, "label", parts.fallbackTitle);
        Json titleNode = pieceNode(id + ".title", "text");
        titleNode["text"] = title;
        titleNode["value"] = title;
        ViewNode titleView = context.pipeline.inspectableNativeNode(
            std::move(titleNode), [&](const Json &effective) {
                TextStyle bold = textStyle(Json::object(), context.theme);
                bold.weight = 700;
                return textView(textOr(effective, "text", parts.fallbackTitle), bold);
            });
        titleView.slot.fit = ViewSlot::Fit::Expanded;
        titleView.slot.flex = 1;

        Json jsonNode = pieceNode(id + ".jsonButton", "button");
        jsonNode["text"] = "JSON";
        jsonNode["label"] = parts.jsonLabel;
        jsonNode["value"] = "JSON";
        ViewNode jsonView =
            editorButton(context, std::move(jsonNode), "JSON", "json", parts.jsonAction);

        ViewNode heading;
        heading.kind = "row";
        heading.props = RowProps{.gap = 8, .align = RowProps::Align::Center};
        heading.children.push_back(std::move(titleView));
        heading.children.push_back(std::move(jsonView));

        ViewNode tableView = table();

        Json addNode = pieceNode(id + ".addButton", "button");
        addNode["text"] = parts.addText;
        addNode["label"] = parts.addText;
        addNode["value"] = parts.addText;
        ViewNode addView =
            editorButton(context, std::move(addNode), parts.addText, "add", parts.addAction);

        ViewNode card;
        card.kind = "card";
        card.props = CardProps{.gap = 8,
                               .background = context.theme.surface,
                               .radius = radius(Json::object(), "cardRadius", context.rootLayout)};
        card.children.push_back(std::move(heading));
        card.children.push_back(std::move(tableView));
        card.children.push_back(std::move(addView));
        return card;
    });
}

} // namespace

RequestEditors::RequestEditors(RuntimeRendererState &state, ActionRuntimePorts &ports)
    : dialogs(unavailableRequestEditorDialogs()), state(state), ports(ports),
      alive(std::make_shared<bool>(true))
{}

RequestEditors::~RequestEditors()
{
    *alive = false;
}

namespace {

bool isEditorCell(const std::string &id)
{
    for (const char *prefix : {"kvTable.Field_", "kvTable.Header_", "kvTable.Field.add.",
                               "kvTable.Header.add."}) {
        if (id.starts_with(prefix))
            return true;
    }
    return false;
}

bool isAddCell(const std::string &id)
{
    return id.starts_with("kvTable.Field.add.") || id.starts_with("kvTable.Header.add.");
}

} // namespace

void RequestEditors::followActiveRequest()
{
    const ApiRequestPtr &request = state.appState.activeRequest;
    const std::string requestId = request ? request->id : std::string();
    const int revision = state.requestTabsRevision();
    const bool sameRequest = request == cellsRequest.lock() && requestId == cellsRequestId;
    if (revision == seenRequestTabsRevision && sameRequest && followed)
        return;
    seenRequestTabsRevision = revision;
    const std::string leftId = std::exchange(cellsRequestId, requestId);
    cellsRequest = request;
    editedKinds.clear();
    // The first drawing has no earlier request: texts that a plugin put into the cells before
    // are the active request's.
    if (!std::exchange(followed, true))
        return;
    TextModels &models = state.textModels();
    std::vector<std::string> cells;
    for (const std::string &id : models.inputIds()) {
        if (isEditorCell(id))
            cells.push_back(id);
    }
    std::map<std::string, QString> left;
    for (const std::string &id : cells) {
        TextModel *model = models.find(id);
        if (isAddCell(id)) {
            if (!model->text().isEmpty())
                left[id] = model->text();
            model->followText(QString());
        }
        // The drawn cells keep their models (their widgets hold them); each follows the new
        // request's data at this build.
        model->releaseCursor();
    }
    if (left.empty())
        drafts.erase(leftId);
    else
        drafts[leftId] = std::move(left);
    if (const auto kept = drafts.find(requestId); kept != drafts.end()) {
        // With the caret after the text, as a program sets it: the cell keeps it over builds.
        for (const auto &[id, text] : kept->second)
            models.modelFor(id).setText(text);
        drafts.erase(kept);
    }
}

ViewNode RequestEditors::noRequest(NodeBuildContext &context) const
{
    return textView("No request selected", textStyle(Json::object(), context.theme));
}

void RequestEditors::showFailure(const char *prefix, const std::exception_ptr &failure)
{
    if (!*alive || state.isDisposed())
        return;
    if (const auto &show = ports.showTransientMessage)
        show(prefix + failureText(failure), messageDuration);
}

ViewNode RequestEditors::bodyEditor(NodeBuildContext &context)
{
    followActiveRequest();
    const ApiRequestPtr request = state.appState.activeRequest;
    bodyRequest = request;
    if (!request)
        return noRequest(context);
    Json map = Json::object();
    try {
        map = readBodyMap(request->body);
    } catch (const std::exception &) {
        // A body that is no JSON object shows no rows; the JSON dialog repairs it.
    }
    CardParts parts;
    parts.card = pieceNode("bodyEditor", "bodyEditor");
    parts.card["label"] = "Body";
    parts.card["body"] = request->body;
    parts.card["value"] = request->body;
    parts.fallbackTitle = "Body";
    parts.jsonLabel = "Body JSON";
    parts.jsonAction = "body.json";
    parts.addText = "Add Body";
    parts.addAction = "body.add";

    RequestEditors *editors = this;
    KeyValueTableCallbacks callbacks;
    callbacks.onAdd = [editors, request](std::string key, std::string value) {
        return editors->updateBodyField(request, std::move(key), std::move(value));
    };
    callbacks.onDelete = [editors, request](std::string key) {
        logUnwaited(editors->removeBodyField(request, std::move(key)), "Body field removal");
    };
    callbacks.onRename = [editors, request](std::string oldKey, std::string newKey) {
        return editors->renameBodyField(request, std::move(oldKey), std::move(newKey));
    };
    callbacks.onValueChanged = [editors, request](std::string key, std::string value) {
        return editors->updateBodyField(request, std::move(key), std::move(value),
                                        FieldValue::KeepKind);
    };
    return editorCard(context, parts, [&] {
        return keyValueEditorTable(context, bodyRows(map), "Field", std::move(callbacks),
                                    "Value");
    });
}

ViewNode RequestEditors::headersEditor(NodeBuildContext &context)
{
    followActiveRequest();
    const ApiRequestPtr request = state.appState.activeRequest;
    headersRequest = request;
    if (!request)
        return noRequest(context);
    CardParts parts;
    parts.card = pieceNode("headersEditor", "headersEditor");
    parts.card["label"] = "Headers";
    parts.card["headers"] = headersJson(request->headers);
    parts.card["value"] = dumpJson(parts.card["headers"], 2);
    parts.fallbackTitle = "Headers";
    parts.jsonLabel = "Headers JSON";
    parts.jsonAction = "headers.json";
    parts.addText = "Add Header";
    parts.addAction = "headers.add";

    RequestEditors *editors = this;
    AppState *appState = &state.appState;
    KeyValueTableCallbacks callbacks;
    callbacks.onAdd = [appState](std::string key, std::string value) {
        appState->addHeader(key, value);
        return finished();
    };
    callbacks.onDelete = [appState](std::string key) { appState->removeHeader(key); };
    callbacks.onRename = [editors, request](std::string oldKey, std::string newKey) {
        return editors->renameHeader(request, std::move(oldKey), std::move(newKey));
    };
    callbacks.onValueChanged = [appState](std::string key, std::string value) {
        appState->addHeader(key, value);
        return finished();
    };
    std::vector<std::pair<std::string, std::string>> rows(request->headers.begin(),
                                                          request->headers.end());
    return editorCard(context, parts, [&] {
        return keyValueEditorTable(context, rows, "Header", std::move(callbacks), "Value");
    });
}

void RequestEditors::buttonPressed(const std::string &action)
{
    if (state.isDisposed())
        return;
    if (action == "body.json" && bodyRequest)
        logUnwaited(editBodyAsJson(bodyRequest), "Body JSON dialog");
    else if (action == "body.add" && bodyRequest)
        logUnwaited(addBodyField(bodyRequest), "Add Body Field dialog");
    else if (action == "headers.json" && headersRequest)
        logUnwaited(editHeadersAsJson(headersRequest), "Headers JSON dialog");
    else if (action == "headers.add")
        logUnwaited(addHeaderFromCard(), "Add Header dialog");
}

QCoro::Task<> RequestEditors::saveBodyMap(ApiRequestPtr request, Json map)
{
    // The new body is in the request before the wait, so quick edits build on one another.
    request->body = dumpJson(map, 2);
    request->headers.set("Content-Type", "application/json");
    AppState &appState = state.appState;
    auto saving = appState.save();
    co_await saving;
    appState.notifyListeners();
}

QCoro::Task<> RequestEditors::updateBodyField(ApiRequestPtr request, std::string key,
                                              std::string value, FieldValue stored)
{
    if (trimmedText(key).empty())
        co_return;
    const std::shared_ptr<bool> guard = alive;
    std::exception_ptr failure;
    try {
        Json map = readBodyMap(request->body);
        if (stored == FieldValue::KeepKind) {
            const std::pair<std::string, std::string> field{request->id, key};
            const Json *current = findMember(map, key);
            Json::value_t kind = current ? current->type() : Json::value_t::string;
            if (const auto remembered = editedKinds.find(field);
                kind == Json::value_t::string && remembered != editedKinds.end())
                kind = remembered->second;
            Json edited = editedBodyValue(kind, value);
            if (edited.is_string() && kind != Json::value_t::string)
                editedKinds[field] = kind;
            else
                editedKinds.erase(field);
            map[key] = std::move(edited);
        } else {
            map[key] = std::move(value);
        }
        auto saving = saveBodyMap(request, std::move(map));
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Cannot update body field: ", failure);
}

QCoro::Task<> RequestEditors::renameBodyField(ApiRequestPtr request, std::string oldKey,
                                              std::string newKey)
{
    const std::string renamed = trimmedText(newKey);
    if (renamed.empty() || renamed == oldKey)
        co_return;
    const std::shared_ptr<bool> guard = alive;
    std::exception_ptr failure;
    try {
        const Json map = readBodyMap(request->body);
        if (map.contains(oldKey)) {
            auto saving = saveBodyMap(request, renamedField(map, oldKey, renamed));
            co_await saving;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Cannot rename body field: ", failure);
}

QCoro::Task<> RequestEditors::removeBodyField(ApiRequestPtr request, std::string key)
{
    const std::shared_ptr<bool> guard = alive;
    std::exception_ptr failure;
    try {
        Json map = readBodyMap(request->body);
        // An absent field changes nothing, but the body is still written back.
        map.erase(key);
        auto saving = saveBodyMap(request, std::move(map));
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Cannot remove body field: ", failure);
}

QCoro::Task<> RequestEditors::addBodyField(ApiRequestPtr request)
{
    const std::shared_ptr<bool> guard = alive;
    std::exception_ptr failure;
    try {
        auto asking = dialogs.askKeyValue(
            {"Add Body Field", "Key", "Value", KeyValueDialogRequest::Spacing::Card});
        const std::optional<KeyValueText> result = co_await asking;
        const std::string key = result ? trimmedText(result->key) : std::string();
        if (*guard && !key.empty()) {
            Json map = readBodyMap(request->body);
            map[key] = result->value;
            auto saving = saveBodyMap(request, std::move(map));
            co_await saving;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Cannot add body field: ", failure);
}

QCoro::Task<> RequestEditors::editBodyAsJson(ApiRequestPtr request)
{
    const std::shared_ptr<bool> guard = alive;
    std::exception_ptr failure;
    try {
        auto editing = dialogs.editJsonText(
            {"Edit Body JSON", "Body JSON", R"({ "title": "Hello" })", request->body});
        const std::optional<std::string> text = co_await editing;
        if (*guard && text) {
            // An empty text does not parse: it is no empty object here.
            Json parsed = parseJson(*text);
            if (!parsed.is_object())
                throw Failure("Body JSON must be an object");
            auto saving = saveBodyMap(request, std::move(parsed));
            co_await saving;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Invalid body JSON: ", failure);
}

QCoro::Task<> RequestEditors::renameHeader(ApiRequestPtr request, std::string oldKey,
                                           std::string newKey)
{
    const std::string renamed = trimmedText(newKey);
    if (renamed.empty() || renamed == oldKey)
        co_return;
    const std::shared_ptr<bool> guard = alive;
    AppState &appState = state.appState;
    std::exception_ptr failure;
    try {
        request->headers = renamedHeader(request->headers, oldKey, renamed);
        auto saving = appState.save();
        co_await saving;
        appState.notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Cannot rename header: ", failure);
}

QCoro::Task<> RequestEditors::editHeadersAsJson(ApiRequestPtr request)
{
    const std::shared_ptr<bool> guard = alive;
    AppState &appState = state.appState;
    std::exception_ptr failure;
    try {
        auto editing = dialogs.editJsonText({"Edit Headers JSON", "Headers JSON",
                                             R"({ "Content-Type": "application/json" })",
                                             dumpJson(headersJson(request->headers), 2)});
        const std::optional<std::string> text = co_await editing;
        if (*guard && text) {
            request->headers = headersFromJsonText(*text);
            auto saving = appState.save();
            co_await saving;
            appState.notifyListeners();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Invalid headers JSON: ", failure);
}

QCoro::Task<> RequestEditors::addHeaderFromCard()
{
    const std::shared_ptr<bool> guard = alive;
    AppState &appState = state.appState;
    std::exception_ptr failure;
    try {
        auto asking = dialogs.askKeyValue(
            {"Add Header", "Key", "Value", KeyValueDialogRequest::Spacing::Card});
        const std::optional<KeyValueText> result = co_await asking;
        // The key is not trimmed: a key of blanks names a header.
        if (*guard && result && !result->key.empty())
            appState.addHeader(result->key, result->value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *guard)
        showFailure("Cannot add header: ", failure);
}

QCoro::Task<> RequestEditors::showAddHeaderDialog()
{
    AppState &appState = state.appState;
    if (!appState.activeRequest)
        co_return;
    const std::shared_ptr<bool> guard = alive;
    auto asking = dialogs.askKeyValue(
        {"Add Header", "Header name", "Header value", KeyValueDialogRequest::Spacing::Tight});
    const std::optional<KeyValueText> result = co_await asking;
    if (!*guard || !result || !appState.activeRequest)
        co_return;
    const std::string key = trimmedText(result->key);
    if (key.empty())
        co_return;
    appState.activeRequest->headers.set(key, trimmedText(result->value));
    appState.notifyListeners();
    // The header must reach the state file even when nothing else is saved before the program
    // ends.
    appState.scheduleSave();
}

RequestEditorDialogs unavailableRequestEditorDialogs()
{
    RequestEditorDialogs dialogs;
    dialogs.askKeyValue =
        [](KeyValueDialogRequest request) -> QCoro::Task<std::optional<KeyValueText>> {
        throw Failure("The dialog \"" + request.title + "\" is not available in this view");
        co_return std::nullopt;
    };
    dialogs.editJsonText =
        [](JsonTextDialogRequest request) -> QCoro::Task<std::optional<std::string>> {
        throw Failure("The dialog \"" + request.title + "\" is not available in this view");
        co_return std::nullopt;
    };
    return dialogs;
}

} // namespace ostrevan

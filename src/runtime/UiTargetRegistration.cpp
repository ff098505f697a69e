#include "runtime/UiTargetRegistration.h"

#include "common/Text.h"
#include "runtime/BaseNodeSignatures.h"
#include "runtime/RuntimeText.h"
#include "runtime/UiTargetIds.h"
#include "runtime/UiTargetRegistry.h"
#include "workspace/AppState.h"
#include "workspace/PluginDataKeys.h"

namespace ostrevan {

std::map<std::string, QRectF> &sharedTargetRects()
{
    static std::map<std::string, QRectF> rects;
    return rects;
}

namespace {

bool isPresentNonNull(const Json *member)
{
    return member && !member->is_null();
}

void appendTokens(Json &classes, const std::string &text)
{
    for (std::string &token : whitespaceTokens(text))
        classes.push_back(std::move(token));
}

} // namespace

Json uiTargetRecordForNode(Json node, const std::string &targetId, const std::string &boundValue)
{
    // The record takes the node's members over instead of copying them: a node may carry a
    // whole response body. Everything that reads a member comes before the member is taken.
    const auto take = [&node](const char *key) -> Json * {
        return const_cast<Json *>(findMember(node, key));
    };
    const Json *typeMember = findMember(node, "type");
    const std::string type = isPresentNonNull(typeMember) ? valueText(*typeMember) : "node";
    const std::string role = targetRoleForNode(node);
    const std::string labelText = nodeLabelForTarget(node);

    const Json *bindMember = findMember(node, "bind");
    const std::string bind =
        isPresentNonNull(bindMember) ? trimmedText(valueText(*bindMember)) : std::string();
    Json *action = take("action");
    const bool actionIsMap = action && action->is_object();
    std::optional<std::string> command;
    if (const Json *own = findMember(node, "command"); isPresentNonNull(own)) {
        command = valueText(*own);
    } else if (actionIsMap) {
        if (const Json *inAction = findMember(*action, "command"); isPresentNonNull(inAction)) {
            std::string text = trimmedText(valueText(*inAction));
            if (!text.empty())
                command = std::move(text);
        }
    }
    const Json *collapsible = findMember(node, "collapsible");
    const bool clickable = type == "button" || type == "iconButton" || type == "tabButton" ||
                           type == "accordion" ||
                           (type == "section" && collapsible && collapsible->is_boolean() &&
                            collapsible->get<bool>()) ||
                           actionIsMap || command.has_value();
    Json classes = Json::array({type, "role-" + role});
    for (const char *key : {"class", "className"}) {
        if (const Json *member = findMember(node, key); isPresentNonNull(member))
            appendTokens(classes, valueText(*member));
    }
    if (const Json *list = findMember(node, "classes"); list && list->is_array()) {
        for (const Json &element : *list)
            appendTokens(classes, valueText(element));
    }
    if (actionIsMap)
        classes.push_back("has-action");
    if (command)
        classes.push_back("has-command");

    Json record = Json::object();
    auto &fields = record.get_ref<Json::object_t &>();
    fields.reserve(16);
    fields.emplace_back("targetId", targetId);
    fields.emplace_back("id", targetId);
    fields.emplace_back("type", type);
    fields.emplace_back("role", role);
    Json *label = take("label");
    fields.emplace_back("label", label ? std::move(*label) : Json(labelText));
    if (!bind.empty() && !boundValue.empty())
        fields.emplace_back("value", boundValue);
    else if (Json *value = take("value"))
        fields.emplace_back("value", std::move(*value));
    for (const char *key : {"text", "title", "name", "body", "headers", "statusCode", "method",
                            "url", "expanded", "collapsible"}) {
        if (Json *member = take(key))
            fields.emplace_back(key, std::move(*member));
    }
    if (!bind.empty())
        fields.emplace_back("bind", bind);
    fields.emplace_back("selector", "#" + targetId);
    if (actionIsMap)
        fields.emplace_back("action", std::move(*action));
    if (command)
        fields.emplace_back("command", *command);
    for (const char *key : {"submitCommand", "changeCommand"}) {
        if (const Json *member = findMember(node, key); isPresentNonNull(member))
            fields.emplace_back(key, valueText(*member));
    }
    if (Json *payload = take("payload"))
        fields.emplace_back("payload", std::move(*payload));
    fields.emplace_back("clickable", clickable);
    fields.emplace_back("classes", std::move(classes));

    Json aliases = Json::array({targetId, labelText, role, type});
    if (command)
        aliases.push_back(*command);
    fields.emplace_back("aliases", std::move(aliases));
    return record;
}

UiTargetRegistration::UiTargetRegistration(UiTargetRegistry &registry, TargetIdAssigner &ids,
                                           AppState &appState, BindReader readBind)
    : registry(registry), ids(ids), appState(appState), readBind(std::move(readBind))
{}

void UiTargetRegistration::beginBuild()
{
    registry.beginBuild(appState);
    ids.reset();
    registerCoreTargets();
}

void UiTargetRegistration::endBuild()
{
    registry.endBuild();
}

bool UiTargetRegistration::building() const
{
    return registry.building();
}

void UiTargetRegistration::reservePlace(const std::string &targetId)
{
    registry.reserve(targetId);
}

Json UiTargetRegistration::recordText(const std::string &targetId, const char *key,
                                      const SharedText &text)
{
    if (text.size() < textApartBytes)
        return text.str();
    registry.holdTextApart(targetId, key, text);
    return nullptr;
}

UiTargetRegistration::PendingTarget
UiTargetRegistration::beginRenderedTarget(Json &node, UiTargetSource source,
                                           std::uint64_t moreInputs)
{
    PendingTarget pending;
    pending.targetId = ids.ensureTargetId(node);
    if (const Json *bind = findMember(node, "bind"); bind && !bind->is_null()) {
        const std::string path = trimmedText(valueText(*bind));
        if (!path.empty() && readBind)
            pending.boundValue = readBind(path);
    }
    // Most nodes are drawn as they were in the last build: their record is taken over.
    pending.inputs = jsonDigest(node);
    mixTextDigest(pending.inputs, pending.targetId);
    mixTextDigest(pending.inputs, pending.boundValue);
    if (moreInputs)
        mixTextDigest(pending.inputs, std::string_view(reinterpret_cast<const char *>(&moreInputs),
                                                       sizeof moreInputs));
    pending.reused = registry.reuseOrReserve(pending.targetId, pending.inputs, source);
    return pending;
}

bool UiTargetRegistration::reuseUnbuiltPiece(const std::string &targetId, std::uint64_t digest)
{
    // Mixed unlike a node's digest: a record made from a node is not taken for this one.
    mixTextDigest(digest, "unbuilt");
    return registry.reuseOrReserve(targetId, digest, UiTargetSource::BuiltInPiece);
}

void UiTargetRegistration::finishUnbuiltPiece(const std::string &targetId, Json node)
{
    registry.set(targetId, uiTargetRecordForNode(std::move(node), targetId, std::string()));
}

bool UiTargetRegistration::registeredByPiece(const std::string &targetId) const
{
    return registry.registeredByPiece(targetId);
}

void UiTargetRegistration::finishRenderedTarget(const PendingTarget &pending, Json node)
{
    if (!pending.reused)
        registry.set(pending.targetId,
                     uiTargetRecordForNode(std::move(node), pending.targetId, pending.boundValue));
}

void UiTargetRegistration::registerRenderedTarget(Json node)
{
    const PendingTarget pending = beginRenderedTarget(node, UiTargetSource::LayoutNode);
    finishRenderedTarget(pending, std::move(node));
}

namespace {

struct CoreTarget
{
    const char *targetId;
    const char *id;
    const char *type;
    const char *label;
    const char *role;
    const char *bind;
    std::vector<const char *> aliases;
    const char *command;
    bool clickable;
};

const std::vector<CoreTarget> &coreTargets()
{
    static const std::vector<CoreTarget> targets = {
        {"core.button.click-add-body",
         nullptr,
         "button",
         "+ Add Body",
         "body",
         nullptr,
         {"add body", "+ add body", "body add button", "click add body", "core.body.addButton"},
         "core.body.addButton",
         true},
        {"core.button.click-add-header",
         nullptr,
         "button",
         "+ Add Header",
         "headers",
         nullptr,
         {"add header", "+ add header", "headers add button", "click add header",
          "core.headers.addButton"},
         "core.button.click-add-header",
         true},
        {"core.request.sendButton",
         nullptr,
         "button",
         "Send Request",
         "sendRequest",
         nullptr,
         {"send", "send button", "run request"},
         "core.request.sendButton",
         true},
        {"sendButton",
         nullptr,
         "button",
         "Send",
         "sendRequest",
         nullptr,
         {"send", "send button", "core.request.sendButton"},
         "core.request.sendButton",
         true},
        {"requestNameInput",
         nullptr,
         "input",
         "Request",
         "requestName",
         "activeRequest.name",
         {"request name", "name", "requestNameInput"},
         nullptr,
         false},
        {"urlInput",
         nullptr,
         "input",
         "URL",
         "requestUrl",
         "activeRequest.url",
         {"url", "request url", "address", "urlInput"},
         nullptr,
         false},
        {"core.request.newButton",
         "newRequestButton",
         "button",
         "New Request",
         "request",
         nullptr,
         {"new request", "new request button", "create request"},
         "core.request.new",
         true},
        {"requestTabsPluginNewTabButton",
         nullptr,
         "tabButton",
         "+",
         "newTab",
         nullptr,
         {"new tab", "+ tab", "plus tab", "new tab button", "requestTabsFixed.newTab",
          "core.request.newTabButton"},
         "requestTabsFixed.newTab",
         true},
        {"core.request.newTabButton",
         "requestTabsPluginNewTabButton",
         "tabButton",
         "+",
         "newTab",
         nullptr,
         {"new tab", "+ tab", "plus tab", "requestTabsPluginNewTabButton",
          "requestTabsFixed.newTab"},
         "requestTabsFixed.newTab",
         true},
        {"core.headers.addButton",
         nullptr,
         "button",
         "+ Add Header",
         "headers",
         nullptr,
         {"add header", "+ add header", "headers add button"},
         "core.button.click-add-header",
         true},
        {"core.body.addButton",
         nullptr,
         "button",
         "+ Add Body",
         "body",
         nullptr,
         {"add body", "+ add body", "body add button"},
         "core.body.addButton",
         true},
        {"responseViewer",
         nullptr,
         "responseViewer",
         "Response Viewer",
         "response",
         nullptr,
         {"response viewer", "response", "response body"},
         nullptr,
         false},
        {"headersEditor",
         nullptr,
         "headersEditor",
         "Headers Editor",
         "headers",
         nullptr,
         {"headers editor", "headers"},
         nullptr,
         false},
        {"bodyEditor",
         nullptr,
         "textarea",
         "Body Editor",
         "body",
         "activeRequest.body",
         {"body editor", "body"},
         nullptr,
         false},
    };
    return targets;
}

// The active request's field behind a core input's bind, or "" without an active request.
std::string activeRequestField(const AppState &appState, const std::string &bind)
{
    if (!appState.activeRequest)
        return {};
    if (bind == "activeRequest.name")
        return appState.activeRequest->name;
    if (bind == "activeRequest.url")
        return appState.activeRequest->url;
    if (bind == "activeRequest.body")
        return appState.activeRequest->body;
    return {};
}

} // namespace

void UiTargetRegistration::registerCoreTargets()
{
    for (const CoreTarget &target : coreTargets()) {
        Json record = Json::object();
        auto &fields = record.get_ref<Json::object_t &>();
        fields.emplace_back("targetId", target.targetId);
        fields.emplace_back("id", target.id ? target.id : target.targetId);
        fields.emplace_back("type", target.type);
        fields.emplace_back("label", target.label);
        fields.emplace_back("role", target.role);
        if (target.bind) {
            fields.emplace_back("bind", target.bind);
            fields.emplace_back("value", activeRequestField(appState, target.bind));
        }
        Json aliases = Json::array();
        for (const char *alias : target.aliases)
            aliases.push_back(alias);
        fields.emplace_back("aliases", std::move(aliases));
        if (target.command)
            fields.emplace_back("command", target.command);
        fields.emplace_back("clickable", target.clickable);
        registry.set(target.targetId, std::move(record));
    }
}

namespace {

Json responseRecord(const std::string &id, const char *type, const std::string &label,
                    Json::object_t further, Json aliases)
{
    Json record = Json::object();
    auto &fields = record.get_ref<Json::object_t &>();
    fields.reserve(10 + further.size());
    fields.emplace_back("targetId", id);
    fields.emplace_back("id", id);
    fields.emplace_back("type", type);
    fields.emplace_back("role", "response");
    fields.emplace_back("label", label);
    for (auto &entry : further)
        fields.emplace_back(entry.first, std::move(entry.second));
    fields.emplace_back("selector", "#" + id);
    fields.emplace_back("clickable", false);
    fields.emplace_back("classes", Json::array({type, "role-response"}));
    fields.emplace_back("aliases", std::move(aliases));
    return record;
}

Json headerMapJson(const ApiResponse &response)
{
    Json headers = Json::object();
    for (const auto &[name, value] : response.headers)
        headers[name] = value;
    return headers;
}

Json::object_t members(std::initializer_list<std::pair<const char *, Json>> pairs)
{
    Json::object_t object;
    for (const auto &[key, value] : pairs)
        object.emplace_back(key, value);
    return object;
}

} // namespace

namespace {

SharedText shownBody(const ApiResponse &response)
{
    return response.body.empty() ? SharedText("-") : response.body;
}

Json statusCodeJson(const ApiResponse &response)
{
    return response.statusCode ? Json(*response.statusCode) : Json();
}

} // namespace

// The body may be megabytes long: a long one is held apart from the records.
Json UiTargetRegistration::responseViewerRecord(const ApiResponse &response)
{
    Json::object_t fields;
    fields.reserve(4);
    fields.emplace_back("value", recordText("responseViewer", "value", shownBody(response)));
    fields.emplace_back("body", recordText("responseViewer", "body", response.body));
    fields.emplace_back("headers", headerMapJson(response));
    fields.emplace_back("statusCode", statusCodeJson(response));
    return responseRecord("responseViewer", "responseViewer", "Response", std::move(fields),
                          Json::array({"responseViewer", "response viewer", "response"}));
}

Json UiTargetRegistration::responseBodyRecord(const ApiResponse &response)
{
    Json::object_t fields;
    fields.reserve(2);
    fields.emplace_back("value", recordText("response.body", "value", shownBody(response)));
    fields.emplace_back("body", recordText("response.body", "body", response.body));
    return responseRecord("response.body", "responseBody", "Response Body", std::move(fields),
                          Json::array({"response.body", "body", "response body"}));
}

namespace {

bool isUnset(const Json *record)
{
    return !record || record->is_null();
}

} // namespace

void UiTargetRegistration::registerUndrawnResponsePseudoTargets(const ApiResponse &response)
{
    if (isUnset(registry.find("responseViewer")))
        registry.set("responseViewer", responseViewerRecord(response));
    if (isUnset(registry.find("response.body")))
        registry.set("response.body", responseBodyRecord(response));
}

void UiTargetRegistration::registerResponsePseudoTargets(const ApiResponse &response,
                                                          ResponseTargets which)
{
    const std::string &body = response.body;
    // Records taken over from the last build may hold the same body apart in a block of its own.
    registry.shareTextsApart(response.body);
    // The viewer and the body that the response viewer draws as pieces of its own only get
    // their places here; the pieces' records follow.
    const bool drawnPieces = which == ResponseTargets::PlacesOfDrawnPieces;
    std::string headerText;
    for (const auto &[name, value] : response.headers)
        headerText += (headerText.empty() ? "" : "\n") + name + ": " + value;
    const Json statusCode = response.statusCode ? Json(*response.statusCode) : Json();
    const std::string statusText =
        response.statusCode ? std::to_string(*response.statusCode) : std::string("-");
    const Json headers = headerMapJson(response);

    std::vector<std::pair<std::string, Json>> records;
    records.emplace_back("responseViewer", drawnPieces ? Json() : responseViewerRecord(response));
    records.emplace_back(
        "response.label",
        responseRecord("response.label", "text", "Response Label",
                       members({{"text", "Response Body"}, {"value", "Response Body"}}),
                       Json::array({"response.label", "response label", "body label"})));
    records.emplace_back(
        "response.body.label",
        responseRecord("response.body.label", "text", "Response Body",
                       members({{"text", "Response Body"}, {"value", "Response Body"}}),
                       Json::array({"response.body.label", "response body label"})));
    records.emplace_back("response.title",
                         responseRecord("response.title", "text", "Response",
                                        members({{"text", "Response"}, {"value", "Response"}}),
                                        Json::array({"response.title", "response title"})));
    records.emplace_back(
        "response.statusCode",
        responseRecord("response.statusCode", "responseStatus", "Status",
                       members({{"value", statusText}, {"statusCode", statusCode}}),
                       Json::array({"response.statusCode", "status", "response status"})));
    records.emplace_back("response.body", drawnPieces ? Json() : responseBodyRecord(response));
    records.emplace_back(
        "response.headers",
        responseRecord("response.headers", "responseHeaders", "Response Headers",
                       members({{"value", headerText}, {"headers", headers}}),
                       Json::array({"response.headers", "headers", "response headers"})));

    // Line targets of an earlier, longer body go.
    if (!registry.building())
        registry.eraseWhere(
            [](const std::string &id) { return id.rfind("response.body.line.", 0) == 0; });
    registry.reserveRoom(records.size() + responseLineTargetLimit);
    for (auto &[id, record] : records) {
        if (record.is_null())
            registry.reserve(id);
        else
            registry.set(id, std::move(record));
    }

    // A multi-megabyte body would make a record per line on every build; the first lines are
    // the ones anybody points at. A record depends on its line's number and text alone: in a
    // build, a line that the last build registered with the same text keeps its record (the
    // next response of an endpoint mostly repeats the last one's lines).
    std::size_t start = 0;
    for (std::size_t n = 1; n <= responseLineTargetLimit; ++n) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line = std::string_view(body).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        const std::string id = "response.body.line." + std::to_string(n);
        std::uint64_t digest = 0;
        mixTextDigest(digest, "response body line");
        mixTextDigest(digest, line);
        if (!registry.building() ||
            !registry.reuseOrReserve(id, digest, UiTargetSource::LayoutNode)) {
            // The line of a body without line breaks is the whole body; a long line is held
            // once for both members.
            const SharedText lineText = line.size() == body.size()      ? response.body
                                        : line.size() >= textApartBytes ? SharedText(line)
                                                                        : SharedText();
            Json::object_t lineFields;
            lineFields.reserve(3);
            lineFields.emplace_back("value", lineText.empty() ? Json(line)
                                                              : recordText(id, "value", lineText));
            lineFields.emplace_back("text", lineText.empty() ? Json(line)
                                                             : recordText(id, "text", lineText));
            lineFields.emplace_back("lineNumber", std::int64_t(n));
            registry.set(id, responseRecord(id, "responseBodyLine",
                                            "Response Body Line " + std::to_string(n),
                                            std::move(lineFields),
                                            Json::array({id, "response line " + std::to_string(n)})));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

namespace {

bool sameRect(const Json &record, const QRectF &rect)
{
    const Json *stored = findMember(record, "rect");
    if (!stored || !stored->is_object())
        return false;
    const auto number = [stored](const char *key) {
        const Json *value = findMember(*stored, key);
        return value && value->is_number() ? value->get<double>() : -1e300;
    };
    return number("left") == rect.left() && number("top") == rect.top() &&
           number("width") == rect.width() && number("height") == rect.height();
}

} // namespace

void UiTargetRegistration::recordTargetRects(
    const std::vector<std::pair<std::string, QRectF>> &rects)
{
    for (const auto &[id, rect] : rects) {
        sharedTargetRects()[id] = rect;
        Json *record = registry.find(id);
        if (!record || sameRect(*record, rect))
            continue;
        (*record)["rect"] = Json{{"left", rect.left()},          {"top", rect.top()},
                                 {"right", rect.right()},        {"bottom", rect.bottom()},
                                 {"width", rect.width()},        {"height", rect.height()},
                                 {"centerX", rect.center().x()}, {"centerY", rect.center().y()}};
    }
}

} // namespace ostrevan

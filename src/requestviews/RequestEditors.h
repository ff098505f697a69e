#pragma once

#include "common/Json.h"
#include "requestviews/RequestEditorDialogs.h"
#include "runtime/ViewNode.h"
#include "workspace/ApiRequest.h"

#include <QCoroTask>

#include <QString>

#include <exception>
#include <map>
#include <memory>
#include <string>

namespace ostrevan {

class NodeTypeRegistry;
class RuntimeRendererState;
struct ActionRuntimePorts;
struct NodeBuildContext;

// The body editor and the headers editor of one renderer: two cards that edit the active
// request field by field in a key/value table, or as a whole in a JSON dialog. The body is
// edited as a JSON object whose top-level fields are the rows; the headers as the request's
// header map.
//
// A card edits the request that was active when it was built; a request tab switch makes
// another stored request active and draws the cards again. The cards keep nothing else between
// builds: each operation reads the request again when it runs, and a failure is shown as a
// transient message made of the operation's prefix and the error text. Operations never throw.
class RequestEditors
{
public:
    RequestEditors(RuntimeRendererState &state, ActionRuntimePorts &ports);
    ~RequestEditors();

    // Installed by the widget that shows the renderer.
    RequestEditorDialogs dialogs;

    // The cards; "No request selected" without an active request (nothing is registered then).
    ViewNode bodyEditor(NodeBuildContext &context);
    ViewNode headersEditor(NodeBuildContext &context);
    // What a card's button asks for ("body.json", "body.add", "headers.json", "headers.add"),
    // on the request of the last build; started without waiting.
    void buttonPressed(const std::string &action);

    // The core "Add Header" dialog ("Header name", "Header value", both trimmed): without an
    // active request it does nothing; a result with a name sets that header of the active
    // request, notifies and schedules a save. Dialog failures reach the caller.
    QCoro::Task<> showAddHeaderDialog();

    // --- Body ---------------------------------------------------------------------------------
    // Writes the map as the body (indented by two spaces), sets "Content-Type" to
    // "application/json", saves (waited for) and notifies. Throws the save's failure; the request
    // keeps the new body.
    QCoro::Task<> saveBodyMap(ApiRequestPtr request, Json map);
    // How updateBodyField stores the value: as text (an added field), or, for an edit of a
    // field's value in the table, in the JSON kind of the value it replaces when the text reads
    // as one (see editedBodyValue).
    enum class FieldValue
    {
        Text,
        KeepKind
    };
    QCoro::Task<> updateBodyField(ApiRequestPtr request, std::string key, std::string value,
                                  FieldValue stored = FieldValue::Text);
    QCoro::Task<> renameBodyField(ApiRequestPtr request, std::string oldKey, std::string newKey);
    QCoro::Task<> removeBodyField(ApiRequestPtr request, std::string key);
    // The "Add Body Field" dialog, then the field named by its trimmed key set to its value.
    QCoro::Task<> addBodyField(ApiRequestPtr request);
    // The "Edit Body JSON" dialog; an applied object becomes the body through saveBodyMap.
    QCoro::Task<> editBodyAsJson(ApiRequestPtr request);

    // --- Headers ------------------------------------------------------------------------------
    QCoro::Task<> renameHeader(ApiRequestPtr request, std::string oldKey, std::string newKey);
    // The "Edit Headers JSON" dialog; an applied object replaces the header map.
    QCoro::Task<> editHeadersAsJson(ApiRequestPtr request);
    // The card's "Add Header" dialog: a key that is not empty (blanks count) is added with
    // AppState::addHeader.
    QCoro::Task<> addHeaderFromCard();

private:
    // When the active request has changed since the last build (another request selected, a
    // request tab switch), the table cells show the new request's fields, even those the user
    // typed in before, and the text typed into the add rows without adding it stays with the
    // request it was typed for: it is put aside and comes back when that request is active
    // again.
    void followActiveRequest();
    void showFailure(const char *prefix, const std::exception_ptr &failure);
    ViewNode noRequest(NodeBuildContext &context) const;

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    ApiRequestPtr bodyRequest;
    ApiRequestPtr headersRequest;
    int seenRequestTabsRevision = 0;
    // The request the cells were last drawn for.
    std::weak_ptr<ApiRequest> cellsRequest;
    std::string cellsRequestId;
    bool followed = false;
    // The kind of a field's value (by request id and field key) that an edit in progress has
    // turned into text, so that typing 85, erasing it and typing 86 still stores a number.
    // Forgotten when another request becomes active.
    std::map<std::pair<std::string, std::string>, Json::value_t> editedKinds;
    // Add-row drafts of the requests that are not active, by request id, then by cell id.
    std::map<std::string, std::map<std::string, QString>> drafts;
    // Cleared when this object goes: operations check it after every wait.
    std::shared_ptr<bool> alive;
};

// The bodyEditor and headersEditor nodes: the cards of `editors`.
void registerRequestEditorNodeTypes(NodeTypeRegistry &registry, RequestEditors &editors);

} // namespace ostrevan

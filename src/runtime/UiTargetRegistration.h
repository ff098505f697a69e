#pragma once

#include "common/Json.h"
#include "runtime/UiTargetRegistry.h"

#include <QRectF>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

class ApiResponse;
class AppState;
class TargetIdAssigner;

// The last measured rectangle of every target id, in window coordinates, shared by every
// renderer. Entries are overwritten, never removed.
std::map<std::string, QRectF> &sharedTargetRects();

// The UI target record of a drawn node, its key order as plugins see it. `boundValue` is the
// current text of the node's bind (empty when it has none). The node's members move into the
// record.
Json uiTargetRecordForNode(Json node, const std::string &targetId, const std::string &boundValue);

// One renderer's writes into the shared UI target registry (which lives in
// pluginData.uiTargetRegistry: never saved, never notified). Every build empties it and
// registers the core targets and then the drawn nodes.
class UiTargetRegistration
{
public:
    using BindReader = std::function<std::string(const std::string &path)>;

    UiTargetRegistration(UiTargetRegistry &registry, TargetIdAssigner &ids, AppState &appState,
                         BindReader readBind);

    // Empties the registry, restarts the id counter and registers the core targets.
    void beginBuild();
    void endBuild();
    bool building() const;

    // Builds the node's record and stores it under its target id (replacing an earlier record
    // in its place).
    void registerRenderedTarget(Json node);
    // The same in two steps, for a node that is drawn in between: the first gives the node its
    // target id and takes over the last build's record when the node did not change, else
    // keeps the record's place; the second builds the record from the node, moving its members.
    struct PendingTarget
    {
        std::string targetId;
        std::string boundValue;
        std::uint64_t inputs = 0;
        bool reused = false;
    };
    // `moreInputs`: a digest of what the node leaves out and its record will hold.
    PendingTarget beginRenderedTarget(Json &node, UiTargetSource source,
                                       std::uint64_t moreInputs = 0);
    // The same steps for a built-in piece whose node is made only when its record has to be:
    // `digest` stands for the node, which carries `targetId` and has no bind. The first gives
    // true when the last build's record is taken over; the second is for when it is not.
    bool reuseUnbuiltPiece(const std::string &targetId, std::uint64_t digest);
    void finishUnbuiltPiece(const std::string &targetId, Json node);
    // During a build: whether a built-in piece registered `targetId` in it.
    bool registeredByPiece(const std::string &targetId) const;
    // Texts from this length on are held apart from the records that show them.
    static constexpr std::size_t textApartBytes = 64 * 1024;
    // The member `key` of a record of `targetId` made anew, for `text`: a copy of it, or, for a
    // long text (a response body), null, the registry holding the text apart for the record
    // (UiTargetRegistry::holdTextApart).
    Json recordText(const std::string &targetId, const char *key, const SharedText &text);
    void finishRenderedTarget(const PendingTarget &pending, Json node);
    // Keeps a place for the node's record, so the registry lists a parent before its children;
    // the record follows once the node is drawn.
    void reservePlace(const std::string &targetId);
    void registerCoreTargets();
    // The response and its parts as targets: the viewer, its labels, the status, the body, the
    // headers and one target per body line (the first `responseLineTargetLimit` lines).
    // PlacesOfDrawnPieces: the response viewer draws "responseViewer" and "response.body" as
    // pieces of its own, whose records are those targets'; they only get their places, and
    // registerUndrawnResponsePseudoTargets gives them records when the pieces were not drawn.
    enum class ResponseTargets
    {
        All,
        PlacesOfDrawnPieces
    };
    void registerResponsePseudoTargets(const ApiResponse &response,
                                        ResponseTargets which = ResponseTargets::All);
    void registerUndrawnResponsePseudoTargets(const ApiResponse &response);
    static constexpr std::size_t responseLineTargetLimit = 2000;

    // Measured rectangles in window coordinates: each goes into the shared rectangle map and,
    // when the registry holds the id, into its record.
    void recordTargetRects(const std::vector<std::pair<std::string, QRectF>> &rects);

private:
    // The records of the viewer and of the body piece, for a response that the viewer does not
    // draw.
    Json responseViewerRecord(const ApiResponse &response);
    Json responseBodyRecord(const ApiResponse &response);
    UiTargetRegistry &registry;
    TargetIdAssigner &ids;
    AppState &appState;
    BindReader readBind;
};

} // namespace ostrevan

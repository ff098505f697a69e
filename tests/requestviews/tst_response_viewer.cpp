/*
 * Drives a headless response viewer through composed builds and checks what it draws and what it
 * registers. A test sets the live response, plugin data, hidden targets or overrides, then calls
 * build(), which turns a JSON layout into a tree of ViewNodes. The helpers search that tree for
 * pieces, while recordValue() reads the shared UiTargetRegistry that the same build has filled.
 * Both views of the state must be read after the build they concern, since the next build replaces
 * the kept tree and can replace the records.
 */
#include "plugins/PluginManager.h"
#include "requestviews/ResponseViewProps.h"
#include "requestviews/ResponseViewer.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/ViewKindProps.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Searches depth first, the node itself before its children, and returns the first match or null.
// The pointer leads into the tree passed in, so it must not be used once that tree is destroyed or
// assigned anew.
const ViewNode *findTarget(const ViewNode &view, const std::string &targetId)
{
    if (view.targetId == targetId)
        return &view;
    for (const ViewNode &child : view.children) {
        if (const ViewNode *found = findTarget(child, targetId))
            return found;
    }
    return nullptr;
}

// The first match in drawing order wins, so a test that wants the piece of a certain target calls
// findTarget() first and searches only below it. A null result is how the tests see that a piece
// was not drawn.
const ViewNode *findKind(const ViewNode &view, const std::string &kind)
{
    if (view.kind == kind)
        return &view;
    for (const ViewNode &child : view.children) {
        if (const ViewNode *found = findKind(child, kind))
            return found;
    }
    return nullptr;
}

// The text a drawn piece shows: its own text, or that of the text inside it.
QString shownText(const ViewNode *view)
{
    // The bracketed markers keep three cases apart in a failed comparison: no node at all, a node
    // without a text property, and a node whose text is really empty.
    if (!view)
        return u"<not drawn>"_s;
    if (const TextProps *text = view->props.find<TextProps>())
        return QString::fromStdString(text->text);
    if (const ResponseTextProps *text = view->props.find<ResponseTextProps>())
        return QString::fromStdString(text->text);
    return u"<no text>"_s;
}

// Builds a column with one viewer in it. With a null viewerId the node gets no "id" member at all,
// which differs from an empty id and is the case most tests use.
Json viewerLayout(const char *viewerId = nullptr)
{
    Json viewer = Json{{"type", "responseViewer"}};
    if (viewerId)
        viewer["id"] = viewerId;
    return Json{{"type", "column"}, {"id", "root"}, {"children", Json::array({viewer})}};
}

QString recordValue(const char *id)
{
    const Json *record = UiTargetRegistry::shared().find(id);
    return record ? QString::fromStdString(lenientText(*record, "value")) : u"<none>"_s;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each row of its _data()
// function, so every row starts with its own AppState, PluginManager and renderer. The tests may
// therefore change the state freely without restoring it.
class tst_ResponseViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void shownResponse_data();
    void shownResponse();
    void fallbackLeavesTheSignatureOnTheLiveResponse();
    void fallbackIsReadAgainOnlyWhenTheEntryChanges();
    void newResponseClearsTheViewersOverrides_data();
    void newResponseClearsTheViewersOverrides();
    void overridesChangeWhatPiecesShow();
    void hiddenViewerStillRegistersPseudoTargets_data();
    void hiddenViewerStillRegistersPseudoTargets();
    void lineTargetsFollowEachResponse();
    void loadingBarWhileSending();
    void cardRecordCarriesTheResponse();
    void aLongBodyIsHeldApartFromTheRecords_data();
    void aLongBodyIsHeldApartFromTheRecords();
    void prettyResponseJson_data();
    void prettyResponseJson();

private:
    // The order matters: the manager is built on the state, and the renderer on both. Members are
    // destroyed in reverse order of declaration, which agrees with the order in cleanup().
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    // Keeps the tree of the latest build alive, so that pointers found in it stay usable between
    // builds and a test can look at it again without building once more.
    ViewNode last;

    // Returns a reference to `last`, not a tree of its own. A reference kept from an earlier call
    // shows the new tree after the next call, and node pointers taken from the old tree are no
    // longer valid.
    const ViewNode &build(const Json &layout = viewerLayout())
    {
        last = renderer->build(layout);
        return last;
    }
    // The body piece's text: its own, or the body that the viewer keeps for it.
    QString bodyShown(const ViewNode *view) const
    {
        const ResponseTextProps *props = view ? view->props.find<ResponseTextProps>() : nullptr;
        // A piece marked shownBody does not carry the text in its properties, so it is fetched
        // from the viewer. This gives the body of the viewer's latest build, so the node passed in
        // should come from that build too. Without the mark, as with an overridden value, the
        // piece's own text counts.
        if (props && props->shownBody) {
            const std::string_view text = renderer->composition.requestViews.responseViewer.shownBodyText();
            return QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
        return shownText(view);
    }
};

void tst_ResponseViewer::init()
{
    // Each object takes references to those made before it, so this order is required.
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
}

void tst_ResponseViewer::cleanup()
{
    // Released in the reverse order, so that neither the renderer nor the manager outlives an
    // object it was given a reference to.
    renderer.reset();
    manager.reset();
    appState.reset();
}

// Each row pairs a live response with an optional stored entry and gives the four texts expected.
// "-" stands for a missing status, an empty body or no headers. The fallback applies only when the
// live response has neither status nor body: 204 with an empty body stays live, and so does a body
// without status.
void tst_ResponseViewer::shownResponse_data()
{
    QTest::addColumn<QByteArray>("live");
    QTest::addColumn<QByteArray>("lastResponse"); // empty: no entry
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("headers"); // the headers piece's text
    QTest::addColumn<QString>("headerCount");

    const QByteArray stored = R"({"statusCode":200,"headers":{"X-A":"1"},"body":"stored"})"_ba;
    QTest::newRow("before any response")
        << R"({})"_ba << QByteArray() << u"-"_s << u"-"_s << u"-"_s << u"-"_s;
    QTest::newRow("204 with an empty body does not fall back")
        << R"({"statusCode":204,"headers":{},"body":""})"_ba << stored << u"204"_s << u"-"_s
        << u"-"_s << u"-"_s;
    QTest::newRow("a body without status does not fall back")
        << R"({"body":"live"})"_ba << stored << u"-"_s << u"live"_s << u"-"_s << u"-"_s;
    QTest::newRow("nothing live falls back to lastResponse")
        << R"({})"_ba << stored << u"200"_s << u"stored"_s << u"X-A: 1"_s << u"1"_s;
    QTest::newRow("lastResponse that is not a map is ignored")
        << R"({})"_ba
        << R"("200 OK")"_ba << u"-"_s << u"-"_s << u"-"_s << u"-"_s;
    // The entry is rejected as a whole: its body "x" is readable but must not appear beside a
    // missing status. The next row does the same with a header whose value is a number instead of
    // a string.
    QTest::newRow("malformed lastResponse status shows the live response")
        << R"({})"_ba
        << R"({"statusCode":"two hundred","body":"x"})"_ba << u"-"_s << u"-"_s << u"-"_s << u"-"_s;
    QTest::newRow("malformed lastResponse headers show the live response")
        << R"({})"_ba
        << R"({"statusCode":200,"headers":{"A":1},"body":"x"})"_ba << u"-"_s << u"-"_s << u"-"_s
        << u"-"_s;
    QTest::newRow("a body of blanks is shown as it is")
        << R"({"statusCode":200,"body":"  "})"_ba << QByteArray() << u"200"_s << u"  "_s << u"-"_s
        << u"-"_s;
    // B stays before A, so the headers are shown in the order received and not sorted. The count
    // of 2 is a piece of its own beside the text.
    QTest::newRow("headers one per line in order")
        << R"({"statusCode":200,"headers":{"B":"2","A":"1"},"body":"{}"})"_ba << QByteArray()
        << u"200"_s << u"{}"_s << u"B: 2\nA: 1"_s << u"2"_s;
}

void tst_ResponseViewer::shownResponse()
{
    QFETCH(QByteArray, live);
    QFETCH(QByteArray, lastResponse);
    QFETCH(QString, status);
    QFETCH(QString, body);
    QFETCH(QString, headers);
    QFETCH(QString, headerCount);
    appState->response = ApiResponse::fromJson(json(live));
    // An empty column means that the entry is left out entirely, which is not the same as an entry
    // that is present but unreadable.
    if (!lastResponse.isEmpty())
        appState->pluginData["lastResponse"] = json(lastResponse);

    const ViewNode &view = build();
    QCOMPARE(shownText(findTarget(view, "response.statusCode")), status);
    QCOMPARE(bodyShown(findKind(*findTarget(view, "response.body"), "responseBodyText")), body);
    const ViewNode *headersTable = findTarget(view, "response.headers");
    QVERIFY(headersTable);
    // The two children are taken by position below: the header count first, then the header text.
    QCOMPARE(headersTable->children.size(), std::size_t(2));
    QCOMPARE(shownText(&headersTable->children[0]), headerCount);
    QCOMPARE(shownText(&headersTable->children[1]), headers);

    // The pseudo-targets and the pieces' records carry the shown response.
    QCOMPARE(recordValue("response.statusCode"), status);
    QCOMPARE(recordValue("response.body"), body);
    QCOMPARE(recordValue("response.body.line.1"), body == "-" ? QString() : body);
    QCOMPARE(recordValue("response.headers"), headers == "-" ? QString() : headers);
}

// Calls shownResponse() directly and compares pointers rather than contents, because only the
// identity of the returned object tells whether the entry was parsed again or the earlier result
// was reused.
void tst_ResponseViewer::fallbackIsReadAgainOnlyWhenTheEntryChanges()
{
    ResponseViewer &viewer = renderer->composition.requestViews.responseViewer;
    const auto live = std::make_shared<const ApiResponse>();
    // A reference into the plugin data, so each assignment below changes the entry the viewer
    // reads, with no need to store it again.
    Json &stored = appState->pluginData["lastResponse"];
    stored = json(R"({"statusCode":200,"headers":{"A":"1"},"body":"stored"})");
    const auto first = viewer.shownResponse(live);
    QCOMPARE(first->body, std::string("stored"));
    // The same entry, even as a new map: the response read last time.
    stored = json(R"({"statusCode":200,"headers":{"A":"1"},"body":"stored"})");
    // Reuse depends on the entry's content, not on its place in memory or on its having been
    // assigned again.
    QCOMPARE(viewer.shownResponse(live).get(), first.get());

    // Any member the response is read from, changed, is read again.
    const struct
    {
        const char *key;
        Json value;
    } changes[] = {{"body", "other"}, {"statusCode", 201}, {"headers", Json{{"A", "2"}}}};
    // Holding the previous response keeps its memory in use, so a newly parsed one cannot get the
    // same address and make the pointer comparison fail by chance.
    auto last = first;
    for (const auto &change : changes) {
        // The changes add up: after the third pass the entry has body "other", status 201 and
        // header A with value "2". Each pass differs from the one before in a single member.
        stored[change.key] = change.value;
        const auto shown = viewer.shownResponse(live);
        QVERIFY2(shown.get() != last.get(), change.key);
        QCOMPARE(dumpJson(shown->toJson()), dumpJson(ApiResponse::fromJson(stored).toJson()));
        last = shown;
    }
    // A live response in between: the entry is read anew afterwards.
    const auto liveResponse = std::make_shared<const ApiResponse>(200, HeaderMap{}, "live");
    // A live response with content is returned as the very object passed in, not as a copy. It
    // also ends the reuse: the entry has not changed since the loop, yet the next call yields a
    // new object.
    QCOMPARE(viewer.shownResponse(liveResponse).get(), liveResponse.get());
    QVERIFY(viewer.shownResponse(live).get() != last.get());
    // A malformed entry shows the live response, also after a readable one.
    stored["statusCode"] = "bad";
    // The earlier readable result must not linger here: the empty live object itself comes back.
    QCOMPARE(viewer.shownResponse(live).get(), live.get());
}

// The signature decides when overrides are cleared. It must describe the live response even while
// a stored one is on screen, so here the status record reads 200 but the signature is that of an
// empty ApiResponse.
void tst_ResponseViewer::fallbackLeavesTheSignatureOnTheLiveResponse()
{
    appState->pluginData["lastResponse"] = json(R"({"statusCode":200,"body":"stored"})");
    build();
    QCOMPARE(recordValue("response.statusCode"), u"200"_s);
    const std::string emptySignature = dumpJson(ApiResponse().toJson());
    QCOMPARE(renderer->composition.requestViews.responseViewer.lastResponseSignature(), emptySignature);

    // The same empty live response: nothing is cleared.
    renderer->setRuntimeNodeOverrides("response.title", Json{{"text", "Kept"}});
    build();
    QCOMPARE(renderer->composition.requestViews.responseViewer.lastResponseSignature(), emptySignature);
    QCOMPARE(jsonText(renderer->runtimeUi().nodeOverridesFor("response.title")),
             u"{\"text\":\"Kept\"}"_s);
}

// The rows mark the border of what belongs to the viewer: the card, its alias and targets that
// begin with "response." are cleared. "responseX" shares the letters but lacks the dot, so it is
// kept.
void tst_ResponseViewer::newResponseClearsTheViewersOverrides_data()
{
    QTest::addColumn<QString>("targetId");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("title") << u"response.title"_s << true;
    QTest::newRow("the card") << u"responseViewer"_s << true;
    QTest::newRow("an alias of the card") << u"response viewer"_s << true;
    QTest::newRow("a body line") << u"response.body.line.7"_s << true;
    QTest::newRow("letters of response without the dot") << u"responseX"_s << false;
    QTest::newRow("another target") << u"urlInput"_s << false;
}

void tst_ResponseViewer::newResponseClearsTheViewersOverrides()
{
    QFETCH(QString, targetId);
    QFETCH(bool, cleared);
    const std::string id = targetId.toStdString();
    appState->response = ApiResponse(200, {}, "first");
    // This build makes "first" the known response before the override is set. Without it the next
    // build would be the first to see a response, and the check that an unchanged one keeps
    // overrides would mean nothing.
    build();
    renderer->setRuntimeNodeOverrides(id, Json{{"text", "Changed"}});

    // The same response again keeps every override.
    build();
    QVERIFY(renderer->runtimeUi().hasNodeOverrides(id));

    appState->response = ApiResponse(200, {}, "second");
    build();
    QCOMPARE(renderer->runtimeUi().hasNodeOverrides(id), !cleared);
    // The signature moves on to the new response in the same build that clears the overrides, so
    // later builds with "second" do not clear again.
    QCOMPARE(renderer->composition.requestViews.responseViewer.lastResponseSignature(),
             dumpJson(appState->response.toJson()));
}

void tst_ResponseViewer::overridesChangeWhatPiecesShow()
{
    appState->response = ApiResponse(200, {}, "body");
    build();
    // The pieces take their text from different members: the title from "text", the status code
    // from "value".
    renderer->setRuntimeNodeOverrides("response.title", Json{{"text", "My Title"}});
    renderer->setRuntimeNodeOverrides("response.statusCode", Json{{"value", "OK"}});
    const ViewNode &view = build();
    QCOMPARE(shownText(findTarget(view, "response.title")), u"My Title"_s);
    QCOMPARE(shownText(findTarget(view, "response.statusCode")), u"OK"_s);

    // The card's label becomes the title.
    renderer->runtimeUi().clearNodeOverrides("response.title");
    renderer->setRuntimeNodeOverrides("responseViewer", Json{{"label", "Answer"}});
    QCOMPARE(shownText(findTarget(build(), "response.title")), u"Answer"_s);

    // A hidden piece draws nothing and leaves its pseudo-target in the registry.
    renderer->runtimeUi().setHidden("response.jsonButton", true);
    QVERIFY(!findKind(build(), "responseJsonButton"));
    // `last` is the tree of the build on the line before. Hiding the button must take away that
    // piece alone and leave the body in place.
    QVERIFY(findTarget(last, "response.body"));
    renderer->runtimeUi().setHidden("response.body", true);
    QVERIFY(!findKind(build(), "responseBodyText"));
    // The piece is gone from the tree, yet its record keeps both the text and the type, so a
    // hidden target can still be looked up.
    QCOMPARE(recordValue("response.body"), u"body"_s);
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("response.body"), "type"),
             "responseBody");
}

// Hiding can come from the runtime controller or from a list in the plugin data, and both must act
// alike. The last row gives the node an id of its own and hides "responseViewer", which must still
// hide the card.
void tst_ResponseViewer::hiddenViewerStillRegistersPseudoTargets_data()
{
    QTest::addColumn<QString>("viewerId"); // empty: the node has none
    QTest::addColumn<bool>("hiddenByPluginData");
    QTest::newRow("node without id, hidden at runtime") << QString() << false;
    QTest::newRow("node without id, hidden in plugin data") << QString() << true;
    QTest::newRow("node with its own id, card hidden") << u"myViewer"_s << false;
}

void tst_ResponseViewer::hiddenViewerStillRegistersPseudoTargets()
{
    QFETCH(QString, viewerId);
    QFETCH(bool, hiddenByPluginData);
    if (hiddenByPluginData)
        appState->pluginData["runtimeHiddenTargets"] = Json::array({"responseViewer"});
    else
        renderer->runtimeUi().setHidden("responseViewer", true);
    appState->response = ApiResponse(201, {{"A", "1"}}, "one\ntwo");
    const std::string id = viewerId.toStdString();
    // An empty column becomes a null pointer, so that the layout node has no id member instead of
    // an empty one.
    const ViewNode &view = build(viewerLayout(id.empty() ? nullptr : id.c_str()));

    QVERIFY(!findKind(view, "responseCard"));
    QCOMPARE(recordValue("response.statusCode"), u"201"_s);
    QCOMPARE(recordValue("response.body"), u"one\ntwo"_s);
    QCOMPARE(recordValue("response.headers"), u"A: 1"_s);
    QCOMPARE(recordValue("response.body.line.2"), u"two"_s);
    QVERIFY(UiTargetRegistry::shared().contains("response.title"));
}

void tst_ResponseViewer::lineTargetsFollowEachResponse()
{
    // Each build's line records are those of the response it shows, whichever lines it shares
    // with the last one; a shorter body leaves no line of the longer one behind.
    const auto lines = [] {
        QStringList values;
        for (int n = 1; n <= 5; ++n)
            values << recordValue(("response.body.line." + std::to_string(n)).c_str());
        return values;
    };
    appState->response = ApiResponse(200, {}, "a\nb\nc");
    build();
    QCOMPARE(lines(), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"<none>"_s, u"<none>"_s}));
    appState->response = ApiResponse(200, {}, "a\nX\nc\nd");
    build();
    QCOMPARE(lines(), (QStringList{u"a"_s, u"X"_s, u"c"_s, u"d"_s, u"<none>"_s}));
    build();
    QCOMPARE(lines(), (QStringList{u"a"_s, u"X"_s, u"c"_s, u"d"_s, u"<none>"_s}));
    appState->response = ApiResponse(200, {}, "d\na");
    build();
    QCOMPARE(lines(), (QStringList{u"d"_s, u"a"_s, u"<none>"_s, u"<none>"_s, u"<none>"_s}));
    const Json *second = UiTargetRegistry::shared().find("response.body.line.2");
    QVERIFY(second);
    QCOMPARE(lenientText(*second, "text"), "a");
    QCOMPARE(lenientText(*second, "label"), "Response Body Line 2");
}

void tst_ResponseViewer::loadingBarWhileSending()
{
    appState->loading = true;
    const ViewNode &view = build();
    const ViewNode *card = findKind(view, "responseCard");
    QVERIFY(card);
    // The bar has to be the first child of the card, above the row that otherwise comes first, as
    // the check after loading ends shows.
    QCOMPARE(card->children.front().targetId, "response.loading");
    QCOMPARE(card->children.front().kind, "responseLoading");
    QVERIFY(UiTargetRegistry::shared().contains("response.loading"));

    appState->loading = false;
    build();
    // Unlike the record of a hidden piece, that of the loading bar goes away when the bar does.
    QVERIFY(!UiTargetRegistry::shared().contains("response.loading"));
    QCOMPARE(findKind(last, "responseCard")->children.front().kind, "row");
}

// The layout node and the card both answer to "responseViewer", so the record must be the card's,
// with body and headers. Later builds then check that the records follow the response and that an
// override touches only the value shown.
void tst_ResponseViewer::cardRecordCarriesTheResponse()
{
    // The node that places the viewer does not replace the card's record.
    appState->response = ApiResponse(200, {{"A", "1"}}, "text");
    build();
    const Json *record = UiTargetRegistry::shared().find("responseViewer");
    QVERIFY(record);
    QCOMPARE(lenientText(*record, "body"), "text");
    QCOMPARE(lenientText(*record, "value"), "text");
    QCOMPARE(jsonText(record->at("headers")), u"{\"A\":\"1\"}"_s);
    QCOMPARE(lenientText(*record, "label"), "Response");
    const Json *button = UiTargetRegistry::shared().find("response.jsonButton");
    QVERIFY(button);
    QCOMPARE(lenientText(*button, "label"), "Response JSON");

    // Builds with the same response keep the records; a new response, shorter or longer,
    // replaces the body in both, and an override of the body piece's value stays its own.
    build();
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("response.body"), "body"), "text");
    // The bodies are shorter, longer and empty in relation to the one before, so neither a
    // leftover end of the old text nor a cut new one could pass.
    for (const char *body : {"new", "a longer body than before", ""}) {
        appState->response = ApiResponse(201, {}, body);
        build();
        // For the empty body the two members part: "body" keeps the real empty text, while "value"
        // holds the "-" that is shown.
        const std::string shown = *body ? body : "-";
        for (const char *id : {"responseViewer", "response.body"}) {
            QCOMPARE(lenientText(*UiTargetRegistry::shared().find(id), "body"), body);
            QCOMPARE(lenientText(*UiTargetRegistry::shared().find(id), "value"), shown);
        }
        QCOMPARE(renderer->composition.requestViews.responseViewer.shownBodyText(), shown);
    }
    // The last body of the loop was empty, so "mine" cannot be mistaken for response text. The
    // override replaces "value" and the drawn text, and "body" stays empty.
    renderer->runtimeUi().setNodeOverrides("response.body", Json{{"value", "mine"}});
    build();
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("response.body"), "value"), "mine");
    QCOMPARE(lenientText(*UiTargetRegistry::shared().find("response.body"), "body"), "");
    QCOMPARE(shownText(findKind(*findTarget(last, "response.body"), "responseBodyText")),
             u"mine"_s);
}

void tst_ResponseViewer::aLongBodyIsHeldApartFromTheRecords_data()
{
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<bool>("oneLine");
    QTest::newRow("drawn, many lines") << true << false;
    QTest::newRow("drawn, one line") << true << true;
    QTest::newRow("hidden, many lines") << false << false;
    QTest::newRow("hidden, one line") << false << true;
}

void tst_ResponseViewer::aLongBodyIsHeldApartFromTheRecords()
{
    QFETCH(bool, drawn);
    QFETCH(bool, oneLine);
    if (!drawn)
        renderer->runtimeUi().setHidden("responseViewer", true);
    std::string body;
    for (int line = 0; body.size() < 300 * 1024; ++line)
        body += "line " + std::to_string(line) + (oneLine ? " " : "\n");
    const UiTargetRegistry &registry = UiTargetRegistry::shared();
    // The records hold null for the long texts; read whole they hold them.
    const auto check = [&](const std::string &expected, const char *when) {
        // The expectation follows the registry's own limit, so the same lambda serves both the
        // long and the short body.
        const bool apart = expected.size() >= UiTargetRegistration::textApartBytes;
        // (A hidden viewer's own record is the node's.)
        std::vector<std::pair<const char *, const char *>> places = {{"response.body", "value"},
                                                                     {"response.body", "body"}};
        if (drawn)
            places.insert(places.end(), {{"responseViewer", "value"}, {"responseViewer", "body"}});
        if (oneLine || !apart)
            places.insert(places.end(),
                          {{"response.body.line.1", "value"}, {"response.body.line.1", "text"}});
        for (const auto &[id, key] : places) {
            const Json *record = registry.find(id);
            const std::string place = std::string(when) + ": " + id + " " + key;
            QVERIFY2(record && record->contains(key), place.c_str());
            // Checked both ways: a long text must be null in the plain record, and a short one
            // must not be. whole() has to give the full text in either case, so readers of long
            // texts must go through it.
            QVERIFY2(record->at(key).is_null() == apart, place.c_str());
            QVERIFY2(registry.whole(*record).at(key) == expected, place.c_str());
        }
        const Json whole = registry.wholeRecordsWithTextsApart();
        // Only records with a text held apart belong in this collection, so the body's record is
        // in it exactly when its text is long.
        QCOMPARE(whole.contains("response.body"), apart);
        if (apart)
            QVERIFY(whole.at("response.body").at("body") == expected);
    };

    appState->response = ApiResponse(200, {}, body);
    build();
    check(body, "a long body");
    // A build with the same response again, in a block of its own.
    appState->response = ApiResponse(200, {}, std::string(body));
    build();
    check(body, "the same body again");
    // A short body replaces the long one in every record, and nothing is held apart any more.
    appState->response = ApiResponse(200, {}, "short");
    build();
    check("short", "a short body");
    // An entry left here would mean that the long text of an earlier response is still being held
    // for some record.
    QCOMPARE(registry.wholeRecordsWithTextsApart().size(), std::size_t(0));
}

// The rows give the response and the compact form of the JSON expected. "statusCode" becomes
// "status", missing headers become an empty map, and the order of members is kept, as B before A
// and z before a show.
void tst_ResponseViewer::prettyResponseJson_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("expected"); // compact; the dialog shows it indented by two
    QTest::newRow("JSON body")
        << R"({"statusCode":200,"headers":{"B":"2","A":"1"},"body":"{\"z\":1,\"a\":[true]}"})"_ba
        << R"({"status":200,"headers":{"B":"2","A":"1"},"body":{"z":1,"a":[true]}})"_ba;
    QTest::newRow("text body stays text") << R"({"statusCode":500,"body":"not json"})"_ba
                                          << R"({"status":500,"headers":{},"body":"not json"})"_ba;
    // A body of blanks alone turns into null, although the viewer itself shows such a body
    // unchanged. A missing status is written as null and not left out.
    QTest::newRow("blank body is null, no status is null")
        << R"({"body":" \n "})"_ba
        << R"({"status":null,"headers":{},"body":null})"_ba;
    // The 600 nested lists are valid JSON, so it is the depth that makes the body stay a string.
    QTest::newRow("a body nested too deeply stays text")
        << QByteArray(R"({"statusCode":200,"body":")" + QByteArray(600, '[') +
                      QByteArray(600, ']') + "\"}")
        << QByteArray(R"({"status":200,"headers":{},"body":")" + QByteArray(600, '[') +
                      QByteArray(600, ']') + "\"}");
    // 80 KB of lists 500 deep: each element on its own line behind 1,000 blanks, about 40 MB.
    const QByteArray wide = QByteArray(500, '[') + "0" + QByteArray(",0").repeated(40000) +
                            QByteArray(500, ']');
    QTest::newRow("a body that would grow too large when indented stays text")
        << QByteArray(R"({"statusCode":200,"body":")" + wide + "\"}")
        << QByteArray(R"({"status":200,"headers":{},"body":")" + wide + "\"}");
}

void tst_ResponseViewer::prettyResponseJson()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, expected);
    // The namespace is needed: inside this class the plain name finds the test function, which
    // hides the free function of the same name.
    const std::string text = ostrevan::prettyResponseJson(ApiResponse::fromJson(json(response)));
    // Compared as text and not as parsed JSON, so the indentation and the order of members are
    // checked too.
    QCOMPARE(QString::fromStdString(text), QString::fromStdString(dumpJson(json(expected), 2)));

    // The dialog shows the response of the last build.
    appState->response = ApiResponse::fromJson(json(response));
    build();
    QCOMPARE(QString::fromStdString(renderer->composition.requestViews.responseViewer.responseJsonText()),
             QString::fromStdString(text));
}

// Starts a QCoreApplication without any GUI, which is enough because the tests examine the view
// tree and the records, never a widget.
QTEST_GUILESS_MAIN(tst_ResponseViewer)
#include "tst_response_viewer.moc"

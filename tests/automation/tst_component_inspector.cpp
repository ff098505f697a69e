#include "automation/ComponentInspector.h"
#include "automation/InspectorRules.h"
#include "automation/WorkflowRecorder.h"
#include "plugins/PluginManager.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeUiMutationController.h"
#include "runtime/TextModels.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/FakeClipboard.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace ostrevan::inspectorRules;
using namespace Qt::Literals::StringLiterals;

// Json values compared as their compact text, which a failure shows.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonText(actual), jsonText(expected))

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

Json parsed(const std::string &value)
{
    return Json::parse(value);
}

} // namespace

// The component inspector without its dialog: what it computes when it opens and what its
// edits change in the workspace, the overrides and the plugin bus.
class tst_ComponentInspector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sendButtonSheet();
    void updateOfButtonTextPatchesItsMirrorsAndPublishesOnce();
    void rawSaveOfTheSameEditPublishesEveryChange();
    void rawSaveRefusals_data();
    void rawSaveRefusals();
    void parseInspectorValue_data();
    void parseInspectorValue();
    void typedValuesArePublishedAsParsed();
    void boundNodeReceivesTheUntouchedText();
    void updateWithoutBindStillOverridesAndPublishes();
    void keyValueFieldCellStoresTheNumberInTheBody();
    void coreInputsWriteTheActiveRequest();
    void busNames_data();
    void busNames();
    void exampleValues_data();
    void exampleValues();
    void secretInputsAreMasked();
    void openingRecordsReadValueWhileRecording();
    void copyAllGoesToTheClipboard();

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    QStringList messages;

    ComponentInspector &inspector() { return renderer->composition.inspector; }
    Json bus() const
    {
        const Json *state = findMember(appState->pluginData, "pluginBus");
        return state ? *state : Json::object();
    }
    QStringList publishedProperties() const
    {
        QStringList properties;
        const Json state = bus();
        if (const Json *trace = findMember(state, "trace")) {
            for (const Json &entry : *trace) {
                if (lenientText(entry, "type") == "pluginBus.publish")
                    properties << text(lenientText(entry.at("data"), "property"));
            }
        }
        return properties;
    }
    Json lastEvent() const { return bus().at("channels").at("ui.changed").at("data"); }
    Json overridesOf(const char *targetId)
    {
        return renderer->runtimeUi().nodeOverridesFor(targetId);
    }
};

void tst_ComponentInspector::init()
{
    appState = std::make_unique<AppState>();
    appState->createRequest();
    manager = std::make_unique<PluginManager>(*appState);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    messages.clear();
    inspector().showMessage = [this](const std::string &message) { messages << text(message); };
}

void tst_ComponentInspector::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_ComponentInspector::sendButtonSheet()
{
    const Json node = json(R"({"type":"button","targetId":"sendButton","label":"Send"})");
    const InspectorSheet sheet = inspector().openInspector(node);
    QCOMPARE(text(sheet.targetId), u"sendButton"_s);
    QCOMPARE(text(sheet.property), u"text"_s);
    QCOMPARE(text(sheet.currentValue), u"Send"_s);
    QCOMPARE(text(sheet.busVariable), u"ui.sendButton.text"_s);
    QCOMPARE(sheet.rows.size(), std::size_t(7));
    QCOMPARE(text(sheet.rows.at(1).second), u"sendButton"_s); // id defaults to the target id
    QCOMPARE(text(sheet.rows.at(4).second), u"#sendButton"_s);
    QCOMPARE(text(sheet.blocks.at(0).first), u"Set Its Value"_s);
    QCOMPARE(
        text(sheet.blocks.at(0).second),
        u"ctx.dollar(\"#sendButton\").val(\"Send updated\");\nreturn ctx.dollar(\"#sendButton\");"_s);
    QCOMPARE(text(sheet.blocks.at(1).second),
             u"return {\n  __action: \"ui.setProps\",\n  targetId: \"sendButton\",\n  props: {\n"
             "    \"text\": \"Send\"\n  }\n};"_s);
    const QString prompt = text(sheet.prompt);
    QVERIFY(prompt.startsWith(u"Use this inspected app component as the exact target"_s));
    QVERIFY(prompt.contains(u"\nlabelProperty: label\nlabel: Send\ncurrentValue: Send\n"
                            "busVariable: ui.sendButton.text\n"_s));
    QVERIFY(prompt.contains(u"I want to update the actual value of Send to \"Send updated\" when I "
                            "click a button named \"Update Send\"."_s));
    QVERIFY(prompt.contains(u"create a visible plugin button with text \"Update Send\""_s));
    QVERIFY(prompt.endsWith(u"Raw node JSON:\n"_s + text(sheet.rawNode) + u"\n"_s));
    QVERIFY(text(sheet.copyAllText).startsWith(u"AI Builder Prompt:\n"_s + prompt));
    // Node fields leave out the children, the action and the payload.
    const Json withChildren = json(R"({"type":"row","id":"r","children":[{"type":"text"}],
        "action":{"type":"x"},"payload":{"a":1},"style":{"gap":2},"note":null})");
    QStringList keys;
    for (const auto &[key, value] : inspector().openInspector(withChildren).nodeFields)
        keys << text(key) + u'=' + text(value);
    QCOMPARE(keys, (QStringList{u"type=row"_s, u"id=r"_s, u"style={\n  \"gap\": 2\n}"_s,
                                u"note=-"_s, u"targetId=r"_s}));
}

void tst_ComponentInspector::updateOfButtonTextPatchesItsMirrorsAndPublishesOnce()
{
    const InspectorSheet sheet = inspector().openInspector(
        json(R"({"type":"button","targetId":"sendButton","label":"Send"})"));
    awaitTask(inspector().updateInspectedNodeValue(sheet.node, " text ", "Go", sheet.targetId));
    QCOMPARE_JSON(overridesOf("sendButton"), json(R"({"text":"Go","label":"Go","value":"Go"})"));
    QCOMPARE_JSON(bus().at("variables").at("ui.sendButton.text"), Json("Go"));
    QCOMPARE(publishedProperties(), QStringList{u"text"_s});
    const Json event = lastEvent();
    QCOMPARE_JSON(event.at("targetId"), Json("sendButton"));
    QCOMPARE_JSON(event.at("busName"), Json("ui.sendButton.text"));
    QVERIFY(!lenientText(event, "updatedAt").empty());
    QCOMPARE(messages, QStringList{u"Updated text and published ui.sendButton.text"_s});
    // The raw field shows the node with the override laid over it.
    const Json raw = parsed(inspector().rawNodeAfterUpdate(sheet.node, sheet.targetId));
    QCOMPARE_JSON(raw.at("text"), Json("Go"));
    QCOMPARE_JSON(raw.at("label"), Json("Go"));

    // An empty property does nothing at all.
    awaitTask(inspector().updateInspectedNodeValue(sheet.node, "  ", "Stop", sheet.targetId));
    QCOMPARE(publishedProperties().size(), 1);
    QCOMPARE(messages.size(), 1);
}

void tst_ComponentInspector::rawSaveOfTheSameEditPublishesEveryChange()
{
    const InspectorSheet sheet = inspector().openInspector(
        json(R"({"type":"button","targetId":"sendButton","label":"Send"})"));
    Json edited = parsed(sheet.rawNode);
    edited["text"] = "Go";
    edited["id"] = "ignored";
    awaitTask(inspector().saveRawInspectedNode(sheet.node, dumpJson(edited, 2), sheet.targetId));
    QCOMPARE(messages, QStringList{u"Saved raw node (3 changes)"_s});
    QCOMPARE_JSON(overridesOf("sendButton"), json(R"({"text":"Go","label":"Go","value":"Go"})"));
    QCOMPARE(publishedProperties(), (QStringList{u"text"_s, u"label"_s, u"value"_s}));
    QCOMPARE_JSON(bus().at("variables").at("ui.sendButton.label"), Json("Go"));
}

void tst_ComponentInspector::rawSaveRefusals_data()
{
    QTest::addColumn<QByteArray>("raw"); // empty: the raw node text unchanged
    QTest::addColumn<QString>("message");
    QTest::newRow("unchanged, with maps and lists")
        << QByteArray() << u"No raw node changes to save"_s;
    QTest::newRow("keys in another order") << R"({"payload":{"b":[1,{"y":2,"x":1}],"a":1},
        "children":[{"type":"text","value":"a"}],"style":{"padding":4,"color":"#fff"},
        "type":"panel","id":"other","targetId":"other"})"_ba
                                           << u"No raw node changes to save"_s;
    QTest::newRow("not JSON") << R"({"type": )"_ba << u"Invalid raw node JSON: "_s;
    QTest::newRow("not an object") << "[1, 2]"_ba << u"Raw node must be a JSON object"_s;
}

void tst_ComponentInspector::rawSaveRefusals()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, message);
    const InspectorSheet sheet = inspector().openInspector(json(R"({"type":"panel","id":"box",
        "style":{"color":"#fff","padding":4},"children":[{"type":"text","value":"a"}],
        "payload":{"a":1,"b":[1,{"x":1,"y":2}]}})"));
    const std::string rawText = raw.isEmpty() ? sheet.rawNode : raw.toStdString();
    awaitTask(inspector().saveRawInspectedNode(sheet.node, rawText, sheet.targetId));
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(message), qPrintable(messages.first()));
    QVERIFY(overridesOf("box").empty());
    QVERIFY(publishedProperties().isEmpty());
}

void tst_ComponentInspector::parseInspectorValue_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("expected"); // as JSON
    QTest::newRow("integer") << u"42"_s << "42"_ba;
    QTest::newRow("trimmed negative") << u" -7 "_s << "-7"_ba;
    QTest::newRow("hexadecimal") << u"0x1F"_s << "31"_ba;
    QTest::newRow("floating point") << u"2.5e1"_s << "25.0"_ba;
    QTest::newRow("true") << u"true"_s << "true"_ba;
    QTest::newRow("false") << u"false"_s << "false"_ba;
    QTest::newRow("null") << u"null"_s << "null"_ba;
    QTest::newRow("list") << u"[1, \"a\"]"_s << R"([1,"a"])"_ba;
    QTest::newRow("map") << u"{\"a\": {\"b\": 1}}"_s << R"({"a":{"b":1}})"_ba;
    QTest::newRow("unclosed brace stays text") << u"{\"a\": 1"_s << R"("{\"a\": 1")"_ba;
    QTest::newRow("broken list stays text, untrimmed") << u" [1,] "_s << R"(" [1,] ")"_ba;
    QTest::newRow("NaN stays text") << u"NaN"_s << R"("NaN")"_ba;
    QTest::newRow("Infinity stays text") << u"Infinity"_s << R"("Infinity")"_ba;
    QTest::newRow("too large for a double stays text") << u"1e999"_s << R"("1e999")"_ba;
    QTest::newRow("other text, untrimmed") << u" Go "_s << R"(" Go ")"_ba;
    QTest::newRow("capitalised True is text") << u"True"_s << R"("True")"_ba;
}

void tst_ComponentInspector::parseInspectorValue()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, expected);
    const Json value = inspectorRules::parseInspectorValue(typed.toStdString());
    QCOMPARE(text(dumpJson(value)), text(dumpJson(json(expected))));
    QCOMPARE(value.type_name(), json(expected).type_name());
}

void tst_ComponentInspector::typedValuesArePublishedAsParsed()
{
    const InspectorSheet sheet =
        inspector().openInspector(json(R"({"type":"text","id":"note","value":"a"})"));
    for (const char *typed : {"42", "true", "[1, 2]", "{\"open\": 1"}) {
        awaitTask(inspector().updateInspectedNodeValue(sheet.node, "value", typed, sheet.targetId));
        QCOMPARE_JSON(lastEvent().at("value"), inspectorRules::parseInspectorValue(typed));
    }
    QVERIFY(lastEvent().at("value").is_string());
    QCOMPARE_JSON(overridesOf("note").at("text"), Json("{\"open\": 1"));
}

void tst_ComponentInspector::boundNodeReceivesTheUntouchedText()
{
    appState->setPluginData("notes", Json{{"draft", "old"}});
    const InspectorSheet sheet = inspector().openInspector(
        json(R"({"type":"input","id":"draftInput","bind":"pluginData.notes.draft"})"));
    QCOMPARE(text(sheet.currentValue), u"old"_s);
    awaitTask(inspector().updateInspectedNodeValue(sheet.node, "value", " 42 ", sheet.targetId));
    QCOMPARE_JSON(appState->pluginData.at("notes").at("draft"), Json(" 42 "));
    // The bind holds the edit; no override is laid over the node.
    QVERIFY(overridesOf("draftInput").empty());
    QCOMPARE_JSON(lastEvent().at("value"), Json(42));
    QCOMPARE_JSON(lastEvent().at("busName"), Json("ui.draftInput.value"));
}

void tst_ComponentInspector::updateWithoutBindStillOverridesAndPublishes()
{
    const InspectorSheet sheet =
        inspector().openInspector(json(R"({"type":"selectableText","id":"out","value":"x"})"));
    QCOMPARE(text(sheet.property), u"value"_s);
    awaitTask(inspector().updateInspectedNodeValue(sheet.node, "value", "y", sheet.targetId));
    QCOMPARE_JSON(overridesOf("out"), json(R"({"value":"y","text":"y","label":"y"})"));
    QCOMPARE_JSON(bus().at("variables").at("ui.out.value"), Json("y"));
    QCOMPARE(publishedProperties(), QStringList{u"value"_s});
}

void tst_ComponentInspector::keyValueFieldCellStoresTheNumberInTheBody()
{
    appState->activeRequest->body = "not json {";
    const Json cell = json(R"({"type":"keyValueCell","id":"kvTable.Field_customerId.value",
        "targetId":"kvTable.Field_customerId.value","label":"Field Value","key":"customerId",
        "value":"1"})");
    const InspectorSheet sheet = inspector().openInspector(cell);
    awaitTask(inspector().updateInspectedNodeValue(sheet.node, "value", "12345", sheet.targetId));
    QCOMPARE(text(appState->activeRequest->body),
             text(dumpJson(json(R"({"customerId":12345})"), 2)));
    const std::string *contentType = appState->activeRequest->headers.find("Content-Type");
    QVERIFY(contentType);
    QCOMPARE(text(*contentType), u"application/json"_s);

    // A body that is an object keeps its other fields.
    appState->activeRequest->body = R"({"name":"Ada"})";
    awaitTask(inspector().updateInspectedNodeValue(sheet.node, "value", "true", sheet.targetId));
    QCOMPARE_JSON(parsed(appState->activeRequest->body),
                  json(R"({"name":"Ada","customerId":true})"));

    // A header cell sets the header to the typed text.
    const Json header = json(R"({"type":"keyValueCell","id":"kvTable.Header_Accept.value",
        "key":"Accept","value":"*/*"})");
    const InspectorSheet headerSheet = inspector().openInspector(header);
    awaitTask(inspector().updateInspectedNodeValue(headerSheet.node, "value", "text/plain",
                                                   headerSheet.targetId));
    QCOMPARE(text(*appState->activeRequest->headers.find("Accept")), u"text/plain"_s);
}

void tst_ComponentInspector::coreInputsWriteTheActiveRequest()
{
    const InspectorSheet url =
        inspector().openInspector(json(R"({"type":"input","id":"url input"})"));
    awaitTask(
        inspector().updateInspectedNodeValue(url.node, "value", "https://a.test/x", "url input"));
    // Not a core input id: nothing in the request changes.
    QVERIFY(appState->activeRequest->url != "https://a.test/x");
    awaitTask(
        inspector().updateInspectedNodeValue(url.node, "value", "https://a.test/x", "urlInput"));
    QCOMPARE(text(appState->activeRequest->url), u"https://a.test/x"_s);
    const InspectorSheet headers =
        inspector().openInspector(json(R"({"type":"headersEditor","id":"headersEditor"})"));
    awaitTask(inspector().updateInspectedNodeValue(
        headers.node, "headers", R"({"A": 1, "B": null, "C": "c"})", headers.targetId));
    QCOMPARE(text(*appState->activeRequest->headers.find("A")), u"1"_s);
    QCOMPARE(text(*appState->activeRequest->headers.find("B")), QString());
    QCOMPARE(text(*appState->activeRequest->headers.find("C")), u"c"_s);
}

void tst_ComponentInspector::busNames_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("property"); // null: the default property
    QTest::addColumn<QString>("expected");
    QTest::newRow("id kept as it is")
        << R"({"type":"text","id":" my id! "})"_ba << u"text"_s << u"ui.my id!.text"_s;
    QTest::newRow("property cleaned")
        << R"({"id":"x"})"_ba << u"a b//c.d-e_f"_s << u"ui.x.a_b_c.d-e_f"_s;
    QTest::newRow("target id without id")
        << R"({"targetId":"t"})"_ba << QString() << u"ui.t.value"_s;
    QTest::newRow("bind cleaned") << R"({"id":"  ","bind":"pluginData.a b"})"_ba << u"value"_s
                                  << u"ui.pluginData.a_b.value"_s;
    QTest::newRow("nothing") << R"({"label":"L"})"_ba << QString() << u"ui.component.label"_s;
}

void tst_ComponentInspector::busNames()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, property);
    QFETCH(QString, expected);
    const std::optional<std::string> given =
        property.isNull() ? std::nullopt : std::optional(property.toStdString());
    QCOMPARE(text(inspectBusNameFor(json(node), given)), expected);
}

void tst_ComponentInspector::exampleValues_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("expected");
    QTest::newRow("url bind") << R"({"type":"input","id":"a","bind":"activeRequest.url"})"_ba
                              << u"https://api.example.com/customers"_s;
    QTest::newRow("method id") << R"({"type":"dropdown","id":"methodDropdown"})"_ba << u"POST"_s;
    QTest::newRow("checkbox true in any case")
        << R"({"type":"checkbox","id":"c","value":"TRUE"})"_ba << u"false"_s;
    QTest::newRow("checkbox otherwise")
        << R"({"type":"checkbox","id":"c","value":"no"})"_ba << u"true"_s;
    QTest::newRow("empty text") << R"({"type":"text","id":"t","text":"  "})"_ba
                                << u"Updated value"_s;
}

void tst_ComponentInspector::exampleValues()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, expected);
    const InspectorSheet sheet = inspector().openInspector(json(node));
    const QString setValue = text(sheet.blocks.at(0).second);
    const QString call = u".val("_s + text(dumpJson(Json(expected.toStdString()))) + u");"_s;
    QVERIFY2(setValue.contains(call), qPrintable(setValue));
}

void tst_ComponentInspector::secretInputsAreMasked()
{
    renderer->textModels().modelFor("pluginBuilder.openAiApiKey").setText(u"sk-secret-1"_s);
    appState->setPluginData("vault", Json{{"password", "hunter2"}});
    renderer->composition.recorder.startWorkflowRecording();
    for (const char *raw : {R"({"type":"input","id":"pluginBuilder.openAiApiKey"})",
                            R"({"type":"input","id":"pw","obscureText":true,
                                "bind":"pluginData.vault.password","label":"Password"})"}) {
        const InspectorSheet sheet = inspector().openInspector(json(raw));
        QVERIFY(sheet.secret);
        QCOMPARE(text(sheet.currentValue), text(secretMask));
        std::string everything = sheet.prompt + sheet.copyAllText + sheet.rawNode;
        for (const auto &[label, value] : sheet.rows)
            everything += value;
        for (const auto &[key, value] : sheet.nodeFields)
            everything += value;
        for (const auto &[title, body] : sheet.blocks)
            everything += body;
        QVERIFY2(everything.find("sk-secret") == std::string::npos, raw);
        QVERIFY2(everything.find("hunter2") == std::string::npos, raw);
        // A raw save of the masked text changes nothing.
        awaitTask(inspector().saveRawInspectedNode(sheet.node, sheet.rawNode, sheet.targetId));
        QCOMPARE(messages.last(), u"No raw node changes to save"_s);
        // An edit reaches the field, but the bus only ever sees the mask.
        awaitTask(inspector().updateInspectedNodeValue(sheet.node, "value", "new-secret",
                                                       sheet.targetId));
        QCOMPARE_JSON(lastEvent().at("value"), Json(secretMask));
        QVERIFY(dumpJson(bus()).find("new-secret") == std::string::npos);
    }
    QCOMPARE_JSON(appState->pluginData.at("vault").at("password"), Json("new-secret"));
    int readSteps = 0;
    for (const Json &step : renderer->composition.recorder.recordedSteps()) {
        QVERIFY(dumpJson(step).find("hunter2") == std::string::npos);
        QVERIFY(dumpJson(step).find("sk-secret") == std::string::npos);
        if (lenientText(step, "kind") != "readValue")
            continue;
        ++readSteps;
        QVERIFY(!step.contains("value"));
    }
    QCOMPARE(readSteps, 2);
}

void tst_ComponentInspector::openingRecordsReadValueWhileRecording()
{
    const Json node = json(R"({"type":"text","id":"greeting","value":"Hello"})");
    inspector().openInspector(node);
    QVERIFY(renderer->composition.recorder.recordedSteps().empty());
    renderer->composition.recorder.startWorkflowRecording();
    inspector().openInspector(node);
    const Json steps = renderer->composition.recorder.recordedSteps();
    QCOMPARE(steps.size(), std::size_t(1));
    QCOMPARE_JSON(steps.at(0).at("kind"), Json("readValue"));
    QCOMPARE_JSON(steps.at(0).at("targetId"), Json("greeting"));
    QCOMPARE_JSON(steps.at(0).at("property"), Json("text"));
    QCOMPARE_JSON(steps.at(0).at("value"), Json("Hello"));
}

void tst_ComponentInspector::copyAllGoesToTheClipboard()
{
    FakeClipboard board;
    const InspectorSheet sheet =
        inspector().openInspector(json(R"({"type":"text","id":"greeting","value":"Hello"})"));
    inspector().copyInspectorText(sheet.copyAllText);
    QCOMPARE(text(board.content), text(sheet.copyAllText));
    QCOMPARE(messages, QStringList{u"Copied inspect info"_s});
}

QTEST_GUILESS_MAIN(tst_ComponentInspector)
#include "tst_component_inspector.moc"

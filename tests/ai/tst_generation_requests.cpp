#include "ai/AiDeveloperDocs.h"
#include "ai/AiGenerationRequests.h"
#include "ai/AiPromptTexts.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    return keys;
}

// A small UI context of the shape the renderer gives.
Json smallContext()
{
    return json(R"({"targetingContract":{"neverGuess":true},
        "canonicalPlacements":{"left/sidebar/plugins":"pluginList"},
        "placements":["mainPanel","rightPanel"],
        "nodes":[{"type":"button","id":"go"}],"actions":[],
        "targetRegistry":{"go":{"targetId":"go","type":"button"}},
        "targetsByRole":{},"builtInUiActions":[],"warnings":["w"]})");
}

Json candidates(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"targetId", "t" + std::to_string(i)}, {"score", 500 - i}});
    return list;
}

AiBuildRequest buildRequest()
{
    AiBuildRequest request;
    request.name = "Echo";
    request.placementId = "rightPanel";
    request.userRequest = "Add a button that clicks send";
    request.buildInstructions = "  Be brief.\n";
    request.validationContract = json(R"({"version":1,"prompt":"p","intents":[]})");
    request.developerDocs = AiDeveloperDocs::relevantDeveloperDocsForAi(request.userRequest);
    request.targetCandidates = candidates(8);
    request.uiContext = smallContext();
    return request;
}

AiRepairRequest repairRequest()
{
    AiRepairRequest request;
    request.name = "Echo";
    request.originalPrompt = "Add a button that clicks send";
    request.placementId = "rightPanel";
    request.targetCandidates = candidates(12);
    request.uiContext = smallContext();
    request.runtimeError = json(R"({"message":"boom","command":"echo.run"})");
    request.validationContract = json(R"({"version":1})");
    request.developerDocs = Json::array();
    request.currentSource = "module.exports = {};";
    return request;
}

} // namespace

class tst_GenerationRequests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buildUserJson();
    void repairUserJson();
    void repairWithoutIssueOrConsole();
    void systemTexts();
    void repairDocsQuery_data();
    void repairDocsQuery();
    void payload();
};

void tst_GenerationRequests::buildUserJson()
{
    const AiBuildRequest request = buildRequest();
    const Json user = AiGenerationRequests::buildUserJson(request);
    QCOMPARE(keysOf(user),
             (QStringList{u"task"_s, u"name"_s, u"placementId"_s, u"userRequest"_s,
                          u"editableBuildInstructions"_s, u"inferredValidationContract"_s,
                          u"relevantDeveloperDocs"_s, u"targetCandidates"_s, u"currentUiContext"_s,
                          u"runtimeContract"_s, u"outputContract"_s}));
    QCOMPARE(jsonText(user.at("task")),
             uR"("Create one complete executable JavaScript plugin for this runtime.")"_s);
    QCOMPARE(jsonText(user.at("editableBuildInstructions")), uR"("  Be brief.\n")"_s);
    QCOMPARE(jsonText(user.at("relevantDeveloperDocs")), jsonText(request.developerDocs));
    QCOMPARE(jsonText(user.at("targetCandidates")), jsonText(candidates(5)));
    // The whole context goes, keys in the renderer's order.
    QCOMPARE(jsonText(user.at("currentUiContext")), jsonText(smallContext()));
    QCOMPARE(jsonText(user.at("runtimeContract")),
             jsonText(AiGenerationRequests::buildRuntimeContract()));
    QCOMPARE(keysOf(user.at("outputContract")),
             (QStringList{u"returnOnly"_s, u"mustStartWith"_s, u"noMarkdown"_s}));
}

void tst_GenerationRequests::repairUserJson()
{
    AiRepairRequest request = repairRequest();
    request.userReportedIssue = "It clears the URL";
    request.consoleEntries = json(R"([{"level":"error","message":"m"}])");
    const Json user = AiGenerationRequests::repairUserJson(request);
    QCOMPARE(keysOf(user),
             (QStringList{u"task"_s, u"name"_s, u"originalPrompt"_s, u"placementId"_s,
                          u"currentUiContext"_s, u"runtimeContract"_s, u"runtimeError"_s,
                          u"inferredValidationContract"_s, u"relevantDeveloperDocs"_s,
                          u"userReportedIssue"_s, u"aiPluginConsole"_s, u"currentSource"_s,
                          u"repairRules"_s}));
    QCOMPARE(jsonText(user.at("task")),
             uR"("Repair this plugin. Return the full corrected file, not a patch.")"_s);
    const Json &context = user.at("currentUiContext");
    QCOMPARE(keysOf(context),
             (QStringList{u"targetCandidates"_s, u"placements"_s, u"canonicalPlacements"_s}));
    QCOMPARE(jsonText(context.at("targetCandidates")), jsonText(candidates(10)));
    QCOMPARE(jsonText(context.at("placements")), uR"(["mainPanel","rightPanel"])"_s);
    QCOMPARE(jsonText(context.at("canonicalPlacements")),
             uR"({"left/sidebar/plugins":"pluginList"})"_s);
    QCOMPARE(jsonText(user.at("runtimeContract")),
             jsonText(AiGenerationRequests::repairRuntimeContract()));
    QCOMPARE(jsonText(user.at("runtimeError")), uR"({"message":"boom","command":"echo.run"})"_s);
    QCOMPARE(jsonText(user.at("userReportedIssue")), uR"("It clears the URL")"_s);
    QCOMPARE(jsonText(user.at("aiPluginConsole")), uR"([{"level":"error","message":"m"}])"_s);
    QCOMPARE(jsonText(user.at("currentSource")), uR"("module.exports = {};")"_s);
    QCOMPARE(jsonText(user.at("repairRules")),
             jsonText(AiPromptTexts::requestTexts().at("repairRules")));
}

void tst_GenerationRequests::repairWithoutIssueOrConsole()
{
    AiRepairRequest request = repairRequest();
    request.consoleEntries = nullptr;
    request.uiContext = Json::object();
    const Json user = AiGenerationRequests::repairUserJson(request);
    QVERIFY(user.at("userReportedIssue").is_null());
    QCOMPARE(jsonText(user.at("aiPluginConsole")), u"[]"_s);
    QCOMPARE(jsonText(user.at("currentUiContext").at("placements")), u"[]"_s);
    QCOMPARE(jsonText(user.at("currentUiContext").at("canonicalPlacements")), u"{}"_s);
}

void tst_GenerationRequests::systemTexts()
{
    const Json docs = json(R"([{"id":"a","title":"A","content":"one\n","score":1},
                               {"id":"b","title":"B","content":"two\n","score":0}])");
    const std::string address = "https://docs.test/";
    QCOMPARE(AiGenerationRequests::buildSystemText(address, "\n  Follow these.  \n", docs),
             AiPromptTexts::buildSystemText(address) +
                 "Follow these.\n\nRelevant Ostrevan developer docs selected for this "
                 "request:\n## A\none\n\n## B\ntwo\n");
    QCOMPARE(AiGenerationRequests::repairSystemText(address, docs),
             AiPromptTexts::repairSystemText(address) + "## A\none\n\n## B\ntwo\n");
}

void tst_GenerationRequests::repairDocsQuery_data()
{
    QTest::addColumn<QString>("issue"); // null: absent
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all four") << u"It fails"_s << R"({"message":"boom"})"_ba
                              << u"prompt\nIt fails\nboom\nsource"_s;
    QTest::newRow("no message, no issue: prompt and source")
        << QString() << R"({"command":"x"})"_ba << u"prompt\nsource"_s;
    QTest::newRow("blank issue and null message are left out")
        << u"  "_s << R"({"message":null})"_ba << u"prompt\nsource"_s;
    QTest::newRow("a message that is no text")
        << QString() << R"({"message":{"a":1}})"_ba << u"prompt\n{\"a\":1}\nsource"_s;
}

void tst_GenerationRequests::repairDocsQuery()
{
    QFETCH(QString, issue);
    QFETCH(QByteArray, error);
    QFETCH(QString, expected);
    const std::optional<std::string> reported =
        issue.isNull() ? std::nullopt : std::optional<std::string>(issue.toStdString());
    QCOMPARE(QString::fromStdString(
                 AiGenerationRequests::repairDocsQuery("prompt", reported, json(error), "source")),
             expected);
}

void tst_GenerationRequests::payload()
{
    const Json user = json(R"({"task":"t","name":"n é"})");
    const Json payload = AiGenerationRequests::responsesPayload("system\ntext\n", user);
    QCOMPARE(
        jsonText(payload),
        uR"({"model":"gpt-5.5-2026-04-23","input":[{"role":"system","content":"system\ntext\n"},{"role":"user","content":"{\"task\":\"t\",\"name\":\"n é\"}"}]})"_s);
}

QTEST_GUILESS_MAIN(tst_GenerationRequests)
#include "tst_generation_requests.moc"

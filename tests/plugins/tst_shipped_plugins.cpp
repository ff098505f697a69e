#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "workspace/WorkspaceTabRestore.h"
#include "support/AwaitTask.h"
#include "support/FirstStartHost.h"
#include "support/JsonText.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedFilePicker.h"
#include "workspace/PostmanCollection.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const char *const shippedIds[] = {"variable-importer-plugin", "live-theme-colour-picker-plugin",
                                  "collection-import-hierarchy-plugin"};

// The ids of every node in the tree, depth first.
void collectIds(const Json &node, QStringList &ids)
{
    if (node.is_array()) {
        for (const Json &child : node)
            collectIds(child, ids);
        return;
    }
    if (!node.is_object())
        return;
    if (const Json *id = findMember(node, "id"); id && id->is_string())
        ids << QString::fromStdString(id->get<std::string>());
    for (const char *key : {"layout", "children"}) {
        if (const Json *member = findMember(node, key))
            collectIds(*member, ids);
    }
}

Json fileContext(const QByteArray &text, const char *name = "collection.json")
{
    return Json{{"file", {{"name", name}, {"text", text.toStdString()}}}};
}

} // namespace

class tst_ShippedPlugins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartInstallsAndEnablesThem();
    void importedVariablesFillTheSentRequest();
    void importRules_data();
    void importRules();
    void previewImportsNothing();
    void variablesTooLargeToSeeAreNotOverwritten();
    void editOpensThePluginDataEditor();
    void collectionImportMatchesTheReader_data();
    void collectionImportMatchesTheReader();
    void notAPostmanCollectionChangesNothing_data();
    void notAPostmanCollectionChangesNothing();
    void importCollectionPicksAFile();
    void liveThemeColoursGoIntoTheTheme();

private:
    Json run(const std::string &command, Json context = Json::object())
    {
        return awaitTask(manager->runCommand(command, std::move(context)));
    }
    Json importText(const std::string &text)
    {
        return run("variableImporter.import", Json{{"payload", {{"text", text}}}});
    }
    Json variables() const
    {
        const Json *entry = findMember(state->pluginData, "variableImporter");
        const Json *found = entry ? findMember(*entry, "variables") : nullptr;
        return found ? *found : Json();
    }
    std::string statusMessage() const
    {
        const Json *entry = findMember(state->pluginData, "variableImporter");
        const Json *status = entry ? findMember(*entry, "status") : nullptr;
        return status ? lenientText(*status, "message") : std::string();
    }

    std::unique_ptr<FirstStartHost> host;
    CountingAppState *state = nullptr;
    PluginManager *manager = nullptr;
};

void tst_ShippedPlugins::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

void tst_ShippedPlugins::init()
{
    host = std::make_unique<FirstStartHost>();
    state = &host->state;
    manager = host->manager.get();
    host->installCriticalPlugins();
}

void tst_ShippedPlugins::cleanup()
{
    host.reset();
    cancelPendingRuntimeAppStateTabRestore();
}

void tst_ShippedPlugins::firstStartInstallsAndEnablesThem()
{
    QStringList enabled;
    for (const PluginPackagePtr &package : manager->listPlugins()) {
        if (package->enabled())
            enabled << QString::fromStdString(package->id());
    }
    for (const char *id : shippedIds)
        QVERIFY2(enabled.contains(QString::fromLatin1(id)), id);

    const PluginCommandTable commands = manager->commands();
    for (const char *command :
         {"variableImporter.preview", "variableImporter.import", "variableImporter.edit",
          "liveThemeColourPicker.apply", "liveThemeColourPicker.preset",
          "liveThemeColourPicker.reset", "collectionImport.pick", "collectionImport.fromFile"}) {
        QVERIFY2(commands.find(command) != commands.end(), command);
    }

    QStringList ids;
    collectIds(manager->appDefinition(), ids);
    for (const char *id : {"variableImporterCard", "variablePasteInput",
                           "liveThemeColourPickerCard", "importCollectionButton"})
        QVERIFY2(ids.contains(QString::fromLatin1(id)), id);
    // Each once, also after further rebuilds.
    awaitTask(manager->rebuildAppDefinition());
    ids.clear();
    collectIds(manager->appDefinition(), ids);
    QCOMPARE(ids.count(u"importCollectionButton"_s), 1);
    QCOMPARE(ids.count(u"variableImporterCard"_s), 1);
}

// A JSON object and KEY=value lines, imported one after the other, merge into the variables
// that {{name}} placeholders of a sent request resolve from.
void tst_ShippedPlugins::importedVariablesFillTheSentRequest()
{
    LoopbackServer server;
    server.respond("/x", CannedResponse{200, {}, "ok"});

    importText(R"({"host":"127.0.0.1"})");
    importText("A=1\nPORT=" + std::to_string(server.port()) + "\n");
    QCOMPARE(
        jsonText(variables()),
        jsonText(Json{{"host", "127.0.0.1"}, {"A", "1"}, {"PORT", std::to_string(server.port())}}));
    QCOMPARE(QString::fromStdString(statusMessage()), u"Imported 2 variables."_s);

    state->activeRequest = std::make_shared<ApiRequest>(
        "1", "r", "GET", "http://{{host}}:{{PORT}}/x", HeaderMap{{"X-A", "{{A}}"}}, "");
    awaitTask(manager->sendActiveRequest());

    const std::vector<RecordedRequest> received = server.requests();
    QCOMPARE(received.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(received.front().path), u"/x"_s);
    QCOMPARE(QString::fromStdString(received.front().header("X-A")), u"1"_s);
    QCOMPARE(state->response.statusCode, std::optional<std::int64_t>(200));
    // The request keeps its placeholders.
    QCOMPARE(QString::fromStdString(state->activeRequest->url), u"http://{{host}}:{{PORT}}/x"_s);
}

void tst_ShippedPlugins::importRules_data()
{
    QTest::addColumn<QString>("paste");
    QTest::addColumn<QByteArray>("variables"); // after importing over {"keep":"k","A":"0"}
    QTest::addColumn<QString>("message");

    QTest::newRow("lines: comments, export, quotes, a repeat, an existing name")
        << u"# env\n\nexport TOKEN = \"a b\"\nA=2\nurl='http://x/?q=1'\nA=3\r\n"_s
        << R"({"keep":"k","A":"3","TOKEN":"a b","url":"http://x/?q=1"})"_ba
        << u"Imported 3 variables."_s;
    QTest::newRow("JSON: numbers and booleans as text, null and nested values skipped")
        << uR"({"port": 8080, "on": true, "none": null, "auth": {"token": "t"}, "list": [1]})"_s
        << R"({"keep":"k","A":"0","port":"8080","on":"true"})"_ba << u"Imported 2 variables."_s;
    QTest::newRow("a line without =: nothing imported")
        << u"B=1\njust words\n"_s << R"({"keep":"k","A":"0"})"_ba << u"Nothing was imported."_s;
    QTest::newRow("a name with a space: nothing imported")
        << u"my name=1"_s << R"({"keep":"k","A":"0"})"_ba << u"Nothing was imported."_s;
    QTest::newRow("a JSON list: nothing imported")
        << u"[1, 2]"_s << R"({"keep":"k","A":"0"})"_ba << u"Nothing was imported."_s;
    QTest::newRow("broken JSON: nothing imported")
        << uR"({"a": )"_s << R"({"keep":"k","A":"0"})"_ba << u"Nothing was imported."_s;
    QTest::newRow("only blanks and comments")
        << u"  \n# nothing\n"_s << R"({"keep":"k","A":"0"})"_ba
        << u"No variables found: nothing was imported."_s;
    QTest::newRow("too long") << QString(13000, u'x') << R"({"keep":"k","A":"0"})"_ba
                              << u"Nothing was imported."_s;
}

void tst_ShippedPlugins::importRules()
{
    QFETCH(QString, paste);
    QFETCH(QByteArray, variables);
    QFETCH(QString, message);
    state->setPluginData("variableImporter", Json{{"variables", {{"keep", "k"}, {"A", "0"}}}});

    importText(paste.toStdString());
    QCOMPARE(jsonText(this->variables()), jsonText(json(variables)));
    QCOMPARE(QString::fromStdString(statusMessage()), message);
}

void tst_ShippedPlugins::previewImportsNothing()
{
    state->setPluginData("variableImporter", Json{{"variables", {{"A", "0"}}}});
    // The input's text, as the command queue hands it over.
    run("variableImporter.preview",
        Json{{"uiState", {{"variablePasteInput", "A=1\nB=2\n_secret=3"}}}});

    QCOMPARE(jsonText(variables()), jsonText(Json{{"A", "0"}}));
    const Json &entry = state->pluginData.at("variableImporter");
    QCOMPARE(entry.at("draft").at("paste").get<std::string>(), std::string("A=1\nB=2\n_secret=3"));
    const Json &status = entry.at("status");
    QCOMPARE(status.at("message").get<std::string>(), std::string("3 variables ready to import."));
    QStringList notes;
    for (const Json &row : status.at("rows"))
        notes << QString::fromStdString(row.at("name").get<std::string>() + ": " +
                                        row.at("note").get<std::string>());
    QCOMPARE(notes, (QStringList{u"A: replaces 0"_s, u"B: new"_s,
                                 u"_secret: private name: never fills a placeholder"_s}));

    // Importing takes the same text from the draft and empties it.
    run("variableImporter.import");
    QCOMPARE(jsonText(variables()), jsonText(Json{{"A", "1"}, {"B", "2"}, {"_secret", "3"}}));
    QCOMPARE(state->pluginData.at("variableImporter").at("draft").at("paste").get<std::string>(),
             std::string());
}

// An entry too long to hand to commands reaches them as a truncation marker: importing must
// not replace the variables with what the marker lacks.
void tst_ShippedPlugins::variablesTooLargeToSeeAreNotOverwritten()
{
    const Json large = Json{{"variables", {{"big", std::string(40000, 'v')}}}};
    state->setPluginData("variableImporter", large);

    for (const char *command : {"variableImporter.import", "variableImporter.edit"}) {
        const Json result = run(command, Json{{"payload", {{"text", "A=1"}}}});
        QCOMPARE(lenientText(result, "__action"), "showMessage");
    }
    QCOMPARE(jsonText(state->pluginData.at("variableImporter")), jsonText(large));
}

void tst_ShippedPlugins::editOpensThePluginDataEditor()
{
    importText("host=h\nport=1");
    const Json result = run("variableImporter.edit");
    QCOMPARE(jsonText(result),
             jsonText(Json{{"__action", "editPluginData"},
                           {"key", "variableImporter"},
                           {"value", {{"variables", {{"host", "h"}, {"port", "1"}}}}}}));
}

void tst_ShippedPlugins::collectionImportMatchesTheReader_data()
{
    QTest::addColumn<QByteArray>("postman");
    QTest::newRow("nested folders under a Postman id")
        << R"({"info":{"_postman_id":"12 34","name":"Shop","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":[
               {"name":"Users","item":[{"name":"Get user","request":{"method":"GET","url":"u"}},
                 {"name":"Admin","item":[{"name":"Ban","request":{"method":"POST","url":{"raw":"https://a.test/ban","host":["a"]},
                   "header":[{"key":"A","value":"1"},{"value":"x"},{"key":"B","value":2,"disabled":true},{"key":"A","value":"3"}],
                   "body":{"mode":"raw","raw":"{\"id\":1}"}}}]}]},
               {"name":"Ping","request":{"url":5,"body":{"mode":"formdata","formdata":[]}}}]})"_ba;
    QTest::newRow("no Postman id: slugs of the name; numbers read as text")
        << R"({"info":{"_postman_id":"","name":"My API v2!"},"item":[{"name":7,"request":{"method":5}},
               {"name":"  --  ","item":[{"request":{}},{"name":"","request":{}},{"item":[]}]}]})"_ba;
    QTest::newRow("items of the wrong kind are skipped; request beats item")
        << R"({"info":{"name":"C","schema":"https://schema.getpostman.com/json/collection/v2.0.0/collection.json"},
               "item":[{"name":"Both","request":{"url":"x"},"item":[]},{"name":"Text","request":"GET /"},3,null,{"name":"Bare"}]})"_ba;
}

void tst_ShippedPlugins::collectionImportMatchesTheReader()
{
    QFETCH(QByteArray, postman);
    const std::size_t before = state->collections.size();
    run("collectionImport.fromFile", fileContext(postman));

    QCOMPARE(state->collections.size(), before + 1);
    QCOMPARE(jsonText(state->collections.back()->toJson()),
             jsonText(postmanCollectionFromJson(json(postman))->toJson()));
    QCOMPARE(state->activeCollection, state->collections.back());
}

void tst_ShippedPlugins::notAPostmanCollectionChangesNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << "name,url\na,b"_ba << u"not valid JSON"_s;
    QTest::newRow("a list") << "[1,2]"_ba << u"its JSON is not an object"_s;
    QTest::newRow("another JSON object")
        << R"({"collections":[]})"_ba << u"it has no \"info\" object and \"item\" list"_s;
    QTest::newRow("Postman v1") << R"({"id":"1","name":"Old","order":[],"requests":[]})"_ba
                                << u"old Postman v1 format"_s;
    QTest::newRow("another schema")
        << R"({"info":{"name":"X","schema":"https://schema.getpostman.com/json/collection/v1.0.0/collection.json"},"item":[]})"_ba
        << u"is not collection v2.0 or v2.1"_s;
    QByteArray deep = R"({"name":"R","request":{}})";
    for (int i = 0; i < maxFolderDepth + 1; ++i)
        deep = R"({"name":"F","item":[)" + deep + "]}";
    QTest::newRow("folders deeper than the workspace keeps")
        << R"({"info":{"name":"Deep"},"item":[)" + deep + "]}"
        << u"nested more than 200 levels deep"_s;
    QByteArray many;
    for (int i = 0; i <= 20000; ++i)
        many += QByteArray(i ? "," : "") + R"({"name":"R","request":{}})";
    QTest::newRow("more requests than an import takes")
        << R"({"info":{"name":"Many"},"item":[)" + many + "]}"
        << u"more than 20000 folders and requests"_s;
    QTest::newRow("JSON nested beyond the parser's stack")
        << QByteArray(200000, '[') << u"not valid JSON"_s;
}

void tst_ShippedPlugins::notAPostmanCollectionChangesNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    state->createCollection();
    const QString before = jsonText(state->toJson());

    const Json result = run("collectionImport.fromFile", fileContext(text, "export.json"));
    QCOMPARE(lenientText(result, "__action"), "showMessage");
    const QString message = QString::fromStdString(lenientText(result, "message"));
    QVERIFY2(message.startsWith(u"\u201cexport.json\u201d was not imported: "_s),
             qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(jsonText(state->toJson()), before);
}

void tst_ShippedPlugins::importCollectionPicksAFile()
{
    ScriptedFilePicker picker;
    const QString path = host->workPath() + u"/shop.postman_collection.json"_s;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        R"({"info":{"_postman_id":"p1","name":"Shop"},"item":[{"name":"List","request":{"url":"https://shop.test/"}}]})");
    file.close();
    picker.answers = {std::nullopt, path.toStdString()};

    // Cancelled: nothing happens.
    QVERIFY(run("collectionImport.pick").is_null());
    QVERIFY(state->collections.empty());

    run("collectionImport.pick");
    QCOMPARE(state->collections.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(state->collections.front()->id), u"postman-p1"_s);
    QVERIFY(state->activeRequest);
    QCOMPARE(QString::fromStdString(state->activeRequest->id), u"postman-p1-list"_s);
    QCOMPARE(QString::fromStdString(state->activeRequest->url), u"https://shop.test/"_s);
}

// The host half of a colour change: the applied colours reach the theme and the style rules;
// switching the plugin off clears the rules and takes the theme back.
void tst_ShippedPlugins::liveThemeColoursGoIntoTheTheme()
{
    const auto primary = [this] {
        return manager->appDefinition().at("theme").at("colors").at("primary").get<std::string>();
    };
    const std::string themePrimary = primary();

    const Json refused =
        run("liveThemeColourPicker.apply", Json{{"payload", {{"primary", "blue"}}}});
    QCOMPARE(lenientText(refused, "__action"), "showMessage");
    QVERIFY(!findMember(state->pluginData, "runtimeStyleRules"));

    state->setPluginData("runtimeStyleRules", Json{{".other", {{"color", "#000000"}}}});
    QSignalSpy published(manager, &PluginManager::appDefinitionChanged);
    run("liveThemeColourPicker.apply", Json{{"payload", {{"primary", "#ABC"}}}});
    // The plugin's own refresh after the command, which would otherwise overlap the toggles.
    QTRY_VERIFY(published.count() >= 1);
    awaitTask(manager->rebuildAppDefinition());
    QCOMPARE(primary(), std::string("#aabbcc"));
    QCOMPARE(
        jsonText(state->pluginData.at("runtimeStyleRules")),
        jsonText(Json{{".other", {{"color", "#000000"}}},
                      {"#sendButton", {{"background", "#aabbcc"}, {"foreground", "#ffffff"}}}}));

    awaitTask(manager->togglePlugin("live-theme-colour-picker-plugin"));
    QCOMPARE(primary(), themePrimary);
    QVERIFY(state->pluginData.at("runtimeStyleRules").is_null());
    // Switched on again, the applied colours come back with the plugin.
    awaitTask(manager->togglePlugin("live-theme-colour-picker-plugin"));
    QCOMPARE(primary(), std::string("#aabbcc"));
}

QTEST_GUILESS_MAIN(tst_ShippedPlugins)
#include "tst_shipped_plugins.moc"

#include "ai/AiBuildInstructions.h"
#include "ai/AiDeveloperDocs.h"
#include "ai/AiGenerationRequests.h"
#include "ai/AiPromptTexts.h"
#include "ai/PluginDocsAddress.h"
#include "support/AwaitTask.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::string_view docsPrefix =
    "Use the public developer docs as the source of truth for plugin structure, runtime APIs, "
    "selectors, actions, hooks, the plugin bus, and examples: ";

// The lines of a text whose every line ends with a line break; fails on a text that does not.
QStringList linesOf(const std::string &text)
{
    const QString all = QString::fromStdString(text);
    if (!all.endsWith(u'\n'))
        return {u"<no line break at the end>"_s};
    QStringList lines = all.split(u'\n');
    lines.removeLast();
    return lines;
}

QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    return keys;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class tst_PromptTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { qunsetenv(PluginDocsAddress::environmentVariable); }

    void systemTextShapes_data();
    void systemTextShapes();
    void exactLinesKeepTheirLeadingSpaces();
    void defaultBuildInstructionsAreOneLine();
    void addressStandsWhereTheTextsSay();
    void developerDocsTable();
    void requestTextsKeyOrders();
    void docsAddressSetting_data();
    void docsAddressSetting();
    void docsAddressFromTheStore();
    void buildInstructionsFiles_data();
    void buildInstructionsFiles();
};

void tst_PromptTexts::systemTextShapes_data()
{
    QTest::addColumn<QString>("asset");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QList<int>>("emptyLines"); // 1-based
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("build") << QString::fromLatin1(AiPromptTexts::buildSystemAsset) << 19
                           << QList<int>{6, 17}
                           << u"You generate JavaScript plugins for the Ostrevan API client."_s
                           << u"The following instructions are loaded from "
                              "ai_plugin_build_instructions.md by default, or from the saved "
                              "in-app override when the user saves edited text. Follow them "
                              "unless they conflict with the hard wrapper rules above."_s;
    QTest::newRow("repair") << QString::fromLatin1(AiPromptTexts::repairSystemAsset) << 102
                            << QList<int>{6, 101}
                            << u"You repair JavaScript plugins for the Ostrevan API client."_s
                            << u"Relevant Ostrevan developer docs selected for this repair:"_s;
}

void tst_PromptTexts::systemTextShapes()
{
    QFETCH(QString, asset);
    QFETCH(int, lineCount);
    QFETCH(QList<int>, emptyLines);
    QFETCH(QString, firstLine);
    QFETCH(QString, lastLine);
    const QStringList lines = linesOf(AiPromptTexts::shippedText(asset.toStdString()));
    QCOMPARE(lines.size(), lineCount);
    QCOMPARE(lines.first(), firstLine);
    QCOMPARE(lines.last(), lastLine);
    for (int number = 1; number <= lines.size(); ++number) {
        const QString &line = lines[number - 1];
        QVERIFY2(line.isEmpty() == emptyLines.contains(number), qPrintable(line));
        QVERIFY2(!line.endsWith(u' ') && !line.contains(u'\r'), qPrintable(line));
    }
    // The address has one place, on the second line, at its end.
    QVERIFY(lines[1].startsWith(QString::fromLatin1(docsPrefix.data(), docsPrefix.size())));
    QVERIFY(lines[1].endsWith(QString::fromLatin1(AiPromptTexts::docsAddressPlaceholder.data())));
    QCOMPARE(
        lines.join(u'\n').count(QString::fromLatin1(AiPromptTexts::docsAddressPlaceholder.data())),
        1);
}

void tst_PromptTexts::exactLinesKeepTheirLeadingSpaces()
{
    const QStringList repair = linesOf(AiPromptTexts::repairSystemText("https://docs.test/"));
    QCOMPARE(repair[31],
             u"  { __action: \"showModal\", title: \"Title\", width: 700, height: 500, "
             "content: { type: \"panel\", id: \"pluginModalPanel\", children: [...] } }."_s);
    QCOMPARE(repair[47], u"  - transformApp only builds visible UI from app/pluginData."_s);
    QCOMPARE(repair[81], u"  - #core.button.click-add-header"_s);
    QCOMPARE(repair[85], u"  return {"_s);
    QCOMPARE(repair[96], u"        { type: \"textarea\", id: \"pluginSampleDataJson\", value: "
                         "JSON.stringify({ sample: true }, null, 2), readonly: true }"_s);
    QCOMPARE(repair[99], u"  };"_s);
    // Lines of the working popup example are indented by 2, 4, 6 or 8 spaces.
    for (int index = 85; index <= 99; ++index) {
        const QString &line = repair[index];
        const qsizetype indent = line.size() - line.trimmed().size();
        QVERIFY2(indent % 2 == 0 && indent >= 2 && indent <= 8, qPrintable(line));
    }
}

void tst_PromptTexts::defaultBuildInstructionsAreOneLine()
{
    const std::string text = AiPromptTexts::defaultBuildInstructions("https://docs.test/plugins");
    const QStringList lines = linesOf(text);
    QCOMPARE(lines.size(), 1);
    const QString line = lines.first();
    QVERIFY(line.startsWith(u"You are building one complete JavaScript plugin for the Ostrevan "
                            "runtime. Return only executable CommonJS JavaScript starting with "
                            "module.exports =. Use transformApp"_s));
    QVERIFY(line.endsWith(u"Do not mutate request.url or activeRequest.url unless the user "
                          "explicitly asks to edit the request."_s));
    // The seventh sentence ends with the address and a full stop, the eighth follows.
    QVERIFY(line.contains(QString::fromLatin1(docsPrefix.data(), docsPrefix.size()) +
                          u"https://docs.test/plugins. For a button that only clicks Send, "_s));
    QVERIFY(!line.contains(u"  "_s));
}

void tst_PromptTexts::addressStandsWhereTheTextsSay()
{
    const std::string address = "https://docs.example.test/ostrevan/@DEVELOPER_DOCS_URL@";
    const QString prefixed =
        QString::fromLatin1(docsPrefix.data(), docsPrefix.size()) + QString::fromStdString(address);
    for (const std::string &text :
         {AiPromptTexts::buildSystemText(address), AiPromptTexts::repairSystemText(address)}) {
        const QStringList lines = linesOf(text);
        QCOMPARE(lines[1], prefixed);
        // An address holding the placeholder is inserted as it is.
        QCOMPARE(QString::fromStdString(text).count(u"@DEVELOPER_DOCS_URL@"_s), 1);
    }
}

void tst_PromptTexts::developerDocsTable()
{
    const Json &table = AiDeveloperDocs::table();
    const QStringList ids = {u"plugin-shape"_s, u"ui-nodes"_s,        u"transform-api"_s,
                             u"ctx-dollar"_s,   u"actions"_s,         u"send-response"_s,
                             u"request-crud"_s, u"hooks"_s,           u"plugin-bus"_s,
                             u"files-debug"_s,  u"built-in-targets"_s};
    const QList<int> contentLines = {8, 3, 3, 4, 4, 6, 8, 3, 6, 3, 2};
    const QList<int> keywordCounts = {8, 14, 11, 16, 11, 8, 10, 9, 9, 8, 9};
    QCOMPARE(qsizetype(table.size()), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const Json &entry = table[i];
        QCOMPARE(keysOf(entry), (QStringList{u"id"_s, u"title"_s, u"keywords"_s, u"content"_s}));
        QCOMPARE(QString::fromStdString(entry.at("id").get<std::string>()), ids[i]);
        QCOMPARE(int(entry.at("keywords").size()), keywordCounts[i]);
        const QStringList lines = linesOf(entry.at("content").get<std::string>());
        QCOMPARE(lines.size(), contentLines[i]);
        for (const QString &line : lines)
            QVERIFY2(!line.isEmpty() && (line.trimmed() == line || line.startsWith(u"  "_s)),
                     qPrintable(line));
    }
    // A line of code inside the plugin-shape content keeps its two leading spaces.
    const QStringList shape = linesOf(table[0].at("content").get<std::string>());
    QCOMPARE(shape[4], u"  transformApp: function(app, api) { return app; },"_s);
    QCOMPARE(
        jsonText(table[10].at("keywords")),
        uR"(["target","id","urlInput","bodyEditor","headersEditor","responseViewer","pluginList","rightPanel","sendButton"])"_s);
}

void tst_PromptTexts::requestTextsKeyOrders()
{
    const Json build = AiGenerationRequests::buildRuntimeContract();
    QCOMPARE(keysOf(build),
             (QStringList{u"pluginFormat"_s, u"renderEntryPoint"_s, u"commandEntryPoint"_s,
                          u"state"_s, u"modalAction"_s, u"sendWorkflow"_s, u"sampleDataRule"_s,
                          u"sendButtonTargetId"_s}));
    QCOMPARE(keysOf(build.at("sendWorkflow")),
             (QStringList{u"buttonCommand"_s, u"responseDisplay"_s, u"sendThenResponseCommand"_s,
                          u"sendThenPopupCommand"_s, u"doNot"_s}));
    QCOMPARE(jsonText(build.at("commandEntryPoint")),
             uR"x("commands[\"plugin.commandName\"](ctx)")x"_s);
    QCOMPARE(
        jsonText(build.at("modalAction")),
        uR"({"__action":"showModal","requiredContentShape":"{ type: \"panel\", id: \"...\", children: [...] }"})"_s);
    const Json repair = AiGenerationRequests::repairRuntimeContract();
    QCOMPARE(keysOf(repair),
             (QStringList{u"pluginFormat"_s, u"renderEntryPoint"_s, u"commandEntryPoint"_s,
                          u"state"_s, u"modalAction"_s, u"sampleDataRule"_s}));
    for (const auto &[key, value] : repair.items())
        QCOMPARE(jsonText(value), jsonText(build.at(key)));
    const Json &texts = AiPromptTexts::requestTexts();
    QCOMPARE(
        jsonText(texts.at("outputContract")),
        uR"({"returnOnly":"JavaScript source code","mustStartWith":"module.exports =","noMarkdown":true})"_s);
    QCOMPARE(int(texts.at("repairRules").size()), 5);
    QCOMPARE(jsonText(texts.at("repairRules").back()),
             uR"("Return the entire corrected plugin source file.")"_s);
}

void tst_PromptTexts::docsAddressSetting_data()
{
    QTest::addColumn<QByteArray>("environment"); // null: unset
    QTest::addColumn<QByteArray>("stored");      // empty: no preference
    QTest::addColumn<QString>("expected");
    const QString shipped = QString::fromLatin1(PluginDocsAddress::defaultAddress);
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << shipped;
    QTest::newRow("preference") << QByteArray() << R"(" https://docs.test/a ")"_ba
                                << u"https://docs.test/a"_s;
    QTest::newRow("blank preference") << QByteArray() << R"("  ")"_ba << shipped;
    QTest::newRow("preference that is no text") << QByteArray() << R"(5)"_ba << shipped;
    QTest::newRow("environment wins")
        << "https://env.test/docs "_ba
        << R"("https://docs.test/a")"_ba << u"https://env.test/docs"_s;
    QTest::newRow("blank environment") << " "_ba
                                       << R"("https://docs.test/a")"_ba << u"https://docs.test/a"_s;
}

void tst_PromptTexts::docsAddressSetting()
{
    QFETCH(QByteArray, environment);
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    if (!environment.isNull())
        qputenv(PluginDocsAddress::environmentVariable, environment);
    const std::optional<Json> preference =
        stored.isEmpty() ? std::nullopt : std::optional<Json>(json(stored));
    QCOMPARE(QString::fromStdString(PluginDocsAddress::resolve(preference)), expected);
}

void tst_PromptTexts::docsAddressFromTheStore()
{
    FakePreferencesStore store;
    store.values[PluginDocsAddress::preferenceKey] = "https://docs.test/stored";
    QCOMPARE(awaitTask(PluginDocsAddress::read(&store)), std::string("https://docs.test/stored"));
    store.failReads = true;
    QCOMPARE(awaitTask(PluginDocsAddress::read(&store)),
             std::string(PluginDocsAddress::defaultAddress));
    QCOMPARE(awaitTask(PluginDocsAddress::read(nullptr)),
             std::string(PluginDocsAddress::defaultAddress));
    // The shipped default names the docs table that ships inside the program.
    const QString asset = QString::fromLatin1(PluginDocsAddress::defaultAddress);
    QVERIFY(asset.startsWith(u"qrc:"_s));
    QVERIFY(QFile::exists(asset.mid(3)));
}

void tst_PromptTexts::buildInstructionsFiles_data()
{
    QTest::addColumn<QByteArray>("here");     // null: no file; "<dir>": a directory
    QTest::addColumn<QByteArray>("parent");   // the same
    QTest::addColumn<QByteArray>("expected"); // null: the shipped default
    QTest::newRow("no files") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("the working directory's file, as read") << "  Mine.\n\n"_ba
                                                           << "Parent's."_ba
                                                           << "  Mine.\n\n"_ba;
    QTest::newRow("a blank file gives way to the parent's") << " \n\t"_ba
                                                            << "Parent's.\n"_ba
                                                            << "Parent's.\n"_ba;
    QTest::newRow("a directory of that name is no file")
        << "<dir>"_ba << QByteArray() << QByteArray();
    QTest::newRow("both blank") << "\n"_ba
                                << " "_ba << QByteArray();
    QTest::newRow("too large") << QByteArray(AiBuildInstructions::fileSizeLimit + 1, 'x')
                               << "Parent's."_ba
                               << "Parent's."_ba;
}

void tst_PromptTexts::buildInstructionsFiles()
{
    QFETCH(QByteArray, here);
    QFETCH(QByteArray, parent);
    QFETCH(QByteArray, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString working = root.filePath(u"work"_s);
    QVERIFY(QDir().mkpath(working));
    const QString name = QString::fromLatin1(AiBuildInstructions::fileName);
    const auto place = [&](const QString &directory, const QByteArray &content) {
        const QString path = QDir(directory).filePath(name);
        if (content == "<dir>")
            QVERIFY(QDir().mkpath(path));
        else if (!content.isNull())
            writeFile(path, content);
    };
    place(working, here);
    place(root.path(), parent);

    const std::string text =
        AiBuildInstructions::defaultAiBuildInstructions("https://docs.test/", working);
    const std::string wanted = expected.isNull()
                                   ? AiPromptTexts::defaultBuildInstructions("https://docs.test/")
                                   : expected.toStdString();
    QCOMPARE(text, wanted);
}

QTEST_GUILESS_MAIN(tst_PromptTexts)
#include "tst_prompt_texts.moc"

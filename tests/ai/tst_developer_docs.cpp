#include "ai/AiDeveloperDocs.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// "id score" of each selected doc, in order.
QStringList scoresOf(const Json &docs)
{
    QStringList scores;
    for (const Json &doc : docs)
        scores << QString::fromStdString(doc.at("id").get<std::string>()) + u' ' +
                      QString::number(doc.at("score").get<int>());
    return scores;
}

} // namespace

class tst_DeveloperDocs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selection_data();
    void selection();
    void selectedDocShape();
    void excerpt();
    void excerptOfNothing();
};

void tst_DeveloperDocs::selection_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a button that clicks send")
        << u"Add a button that clicks send"_s
        << QStringList{u"ui-nodes 33"_s,        u"ctx-dollar 30"_s,   u"send-response 25"_s,
                       u"actions 22"_s,         u"plugin-shape 20"_s, u"transform-api 20"_s,
                       u"built-in-targets 10"_s};
    // Equal scores go by title: "JSON UI nodes" before "Plugin file shape".
    QTest::newRow("the response in a popup")
        << u"show the response in a popup"_s
        << QStringList{u"ctx-dollar 34"_s,    u"send-response 33"_s, u"actions 25"_s,
                       u"transform-api 22"_s, u"ui-nodes 21"_s,      u"plugin-shape 21"_s,
                       u"hooks 11"_s};
    // The five with the bonus in title order ("transformApp" sorts after capitals), then two
    // of the others in title order.
    QTest::newRow("an empty query")
        << QString()
        << QStringList{u"actions 20"_s,      u"ctx-dollar 20"_s,    u"ui-nodes 20"_s,
                       u"plugin-shape 20"_s, u"transform-api 20"_s, u"built-in-targets 0"_s,
                       u"files-debug 0"_s};
    // Tokens keep "." and "#": for ctx-dollar, "ctx.dollar" is a whole keyword (8) and a token
    // found in the title (5), a keyword (4) and the content (1), "#id" a token found in the
    // content (1), plus the bonus; the keyword "id" of built-in-targets occurs in the query (8).
    QTest::newRow("dotted and hashed tokens")
        << u"ctx.dollar #id"_s
        << QStringList{u"ctx-dollar 39"_s,   u"actions 20"_s,       u"ui-nodes 20"_s,
                       u"plugin-shape 20"_s, u"transform-api 20"_s, u"built-in-targets 8"_s,
                       u"files-debug 0"_s};
    // Case does not count and "on" is too short to be a token. hooks: the keywords "hook" and
    // "auth" occur in the query (16); "hooks" is in the title (5) and the content (1), "auth" in
    // two keywords (4, once) and the content (1). "auth" is also inside "authoritative" in
    // ctx-dollar's content and "auth.token" in plugin-bus's.
    QTest::newRow("capitals and short words")
        << u"HOOKS ON AUTH"_s
        << QStringList{u"hooks 27"_s,    u"ctx-dollar 21"_s,   u"actions 20"_s,
                       u"ui-nodes 20"_s, u"plugin-shape 20"_s, u"transform-api 20"_s,
                       u"plugin-bus 1"_s};
}

void tst_DeveloperDocs::selection()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    QCOMPARE(scoresOf(AiDeveloperDocs::relevantDeveloperDocsForAi(query.toStdString())), expected);
}

void tst_DeveloperDocs::selectedDocShape()
{
    const Json docs = AiDeveloperDocs::relevantDeveloperDocsForAi("Add a button that clicks send");
    QCOMPARE(docs.size(), std::size_t(AiDeveloperDocs::selectedCount));
    const Json &first = docs.front();
    QStringList keys;
    for (const auto &[key, value] : first.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{u"id"_s, u"title"_s, u"content"_s, u"score"_s}));
    QCOMPARE(jsonText(first.at("title")), uR"("JSON UI nodes")"_s);
    QCOMPARE(jsonText(first.at("content")), jsonText(AiDeveloperDocs::table()[1].at("content")));
}

void tst_DeveloperDocs::excerpt()
{
    const Json docs = json(R"([{"id":"a","title":"First","content":"  one\ntwo\n\n","score":3},
                               {"id":"b","title":"Second","content":"three\n","score":1}])");
    QCOMPARE(AiDeveloperDocs::developerDocsExcerptForAi(docs),
             std::string("## First\none\ntwo\n\n## Second\nthree"));

    // Of the shipped table: every block is a title line and the doc's lines.
    const Json selected =
        AiDeveloperDocs::relevantDeveloperDocsForAi("hooks beforeRequest afterResponse");
    const QString text =
        QString::fromStdString(AiDeveloperDocs::developerDocsExcerptForAi(selected));
    QVERIFY(text.startsWith(
        u"## Request and response hooks\nhooks.beforeRequest(ctx) runs before Send."_s));
    QCOMPARE(text.count(u"\n\n## "_s), 6);
    QVERIFY(!text.endsWith(u'\n'));
}

void tst_DeveloperDocs::excerptOfNothing()
{
    QCOMPARE(AiDeveloperDocs::developerDocsExcerptForAi(Json::array()), std::string());
    QCOMPARE(AiDeveloperDocs::developerDocsExcerptForAi(Json()), std::string());
}

QTEST_GUILESS_MAIN(tst_DeveloperDocs)
#include "tst_developer_docs.moc"

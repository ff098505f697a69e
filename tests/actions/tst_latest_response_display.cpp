#include "actions/LatestResponseDisplay.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_LatestResponseDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void coerce_data();
    void coerce();
};

void tst_LatestResponseDisplay::coerce_data()
{
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("expected"); // empty: the action comes back unchanged

    const QByteArray body = R"({"lastResponseBody":" {\"a\":1} "})"_ba;
    QTest::newRow("showMessage, kind in mixed case")
        << body << R"({"__action":"showMessage","kind":"ResponseBody","message":"old","x":1})"_ba
        << R"({"__action":"showMessage","kind":"ResponseBody","message":" {\"a\":1} ","x":1})"_ba;
    QTest::newRow("kind response_body")
        << body << R"({"__action":"showMessage","kind":"response_body"})"_ba
        << R"({"__action":"showMessage","kind":"response_body","message":" {\"a\":1} "})"_ba;
    QTest::newRow("forceLatestResponse true without kind")
        << body << R"({"__action":"showMessage","forceLatestResponse":true})"_ba
        << R"({"__action":"showMessage","forceLatestResponse":true,"message":" {\"a\":1} "})"_ba;
    QTest::newRow("forceLatestResponse as the text true")
        << body << R"({"__action":"showMessage","forceLatestResponse":"true"})"_ba << QByteArray();
    QTest::newRow("showModal with kind response and an empty title")
        << body << R"({"__action":"showModal","kind":"response","title":"","content":{"a":1}})"_ba
        << R"({"__action":"showModal","kind":"response","title":"","content":{
               "type":"panel","id":"runtimeLatestResponseModalContent","children":[
               {"type":"text","value":"Response Body"},
               {"type":"textarea","id":"runtimeLatestResponseModalTextArea",
                "value":" {\"a\":1} ","readonly":true}]}})"_ba;
    QTest::newRow("showModal keeps its title")
        << body << R"({"__action":"showModal","forceLatestResponse":true,"title":"Latest"})"_ba
        << R"({"__action":"showModal","forceLatestResponse":true,"title":"Latest","content":{
               "type":"panel","id":"runtimeLatestResponseModalContent","children":[
               {"type":"text","value":"Latest"},
               {"type":"textarea","id":"runtimeLatestResponseModalTextArea",
                "value":" {\"a\":1} ","readonly":true}]}})"_ba;
    QTest::newRow("ui.showMessage is another name")
        << body << R"({"__action":"ui.showMessage","kind":"response"})"_ba << QByteArray();
    QTest::newRow("names compare with their case")
        << body << R"({"__action":"ShowMessage","kind":"response"})"_ba << QByteArray();
    QTest::newRow("action instead of __action is not read")
        << body << R"({"action":"showMessage","kind":"response"})"_ba << QByteArray();
    QTest::newRow("another kind") << body << R"({"__action":"showMessage","kind":"request"})"_ba
                                  << QByteArray();
    QTest::newRow("blank body, even when forced")
        << R"({"lastResponseBody":" \n "})"_ba
        << R"({"__action":"showMessage","forceLatestResponse":true})"_ba << QByteArray();
    QTest::newRow("no body entry")
        << R"({})"_ba
        << R"({"__action":"showMessage","kind":"response"})"_ba << QByteArray();
    QTest::newRow("a number body is its text")
        << R"({"lastResponseBody":42})"_ba
        << R"({"__action":"showMessage","kind":"response"})"_ba
        << R"({"__action":"showMessage","kind":"response","message":"42"})"_ba;
}

void tst_LatestResponseDisplay::coerce()
{
    QFETCH(QByteArray, pluginData);
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, expected);
    const Json result = coerceLatestResponseDisplayAction(json(action), json(pluginData));
    QCOMPARE(jsonText(result), jsonText(json(expected.isEmpty() ? action : expected)));
}

QTEST_GUILESS_MAIN(tst_LatestResponseDisplay)
#include "tst_latest_response_display.moc"

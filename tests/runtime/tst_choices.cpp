#include "runtime/ChoiceNodeTypes.h"

#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_Choices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseHexAndToHex_data();
    void parseHexAndToHex();
    void withChannel_data();
    void withChannel();
    void checkboxTicked_data();
    void checkboxTicked();
    void choiceBindIsTextOnly();
    void dropdownOptions_data();
    void dropdownOptions();
    void dropdownShownIndex_data();
    void dropdownShownIndex();
    void dropdownChangeAction_data();
    void dropdownChangeAction();
};

void tst_Choices::parseHexAndToHex_data()
{
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QString>("shown");
    QTest::newRow("three digits are doubled") << u"#ABC"_s << u"#aabbcc"_s;
    QTest::newRow("six digits") << u"#FFBBCC"_s << u"#ffbbcc"_s;
    QTest::newRow("no sign") << u"00ff7f"_s << u"#00ff7f"_s;
    QTest::newRow("white space and repeated signs") << u"  ## 0a0b0c "_s << u"#0a0b0c"_s;
    QTest::newRow("black keeps its zeros") << u"#000000"_s << u"#000000"_s;
    QTest::newRow("five digits are the default") << u"12345"_s << u"#2196f3"_s;
    QTest::newRow("not hexadecimal") << u"#GGGGGG"_s << u"#2196f3"_s;
    QTest::newRow("a sign inside is no digit") << u"-12345"_s << u"#2196f3"_s;
    QTest::newRow("eight digits") << u"#ff112233"_s << u"#2196f3"_s;
    QTest::newRow("empty") << QString() << u"#2196f3"_s;
}

void tst_Choices::parseHexAndToHex()
{
    QFETCH(QString, bound);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(toHex(parseHex(bound.toStdString()))), shown);
}

void tst_Choices::withChannel_data()
{
    QTest::addColumn<uint>("colour");
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("position");
    QTest::addColumn<QString>("hex");
    QTest::newRow("red to 255") << 0xAABBCCu << int(ColourChannel::Red) << 255.0 << u"#ffbbcc"_s;
    QTest::newRow("green rounded") << 0xAABBCCu << int(ColourChannel::Green) << 16.4 << u"#aa10cc"_s;
    QTest::newRow("blue rounded up") << 0xAABBCCu << int(ColourChannel::Blue) << 0.5 << u"#aabb01"_s;
    QTest::newRow("kept within a byte") << 0x000000u << int(ColourChannel::Red) << 900.0
                                        << u"#ff0000"_s;
    QTest::newRow("below zero") << 0xFFFFFFu << int(ColourChannel::Blue) << -3.0 << u"#ffff00"_s;
}

void tst_Choices::withChannel()
{
    QFETCH(uint, colour);
    QFETCH(int, channel);
    QFETCH(double, position);
    QFETCH(QString, hex);
    QCOMPARE(QString::fromStdString(
                 toHex(ostrevan::withChannel(colour, ColourChannel(channel), position))),
             hex);
}

void tst_Choices::checkboxTicked_data()
{
    QTest::addColumn<QString>("bound");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("true") << u"true"_s << true;
    QTest::newRow("Yes") << u"Yes"_s << true;
    QTest::newRow("1") << u"1"_s << true;
    QTest::newRow("TRUE") << u"TRUE"_s << true;
    QTest::newRow("false") << u"false"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("on") << u"on"_s << false;
    QTest::newRow("spaced true") << u" true"_s << false;
}

void tst_Choices::checkboxTicked()
{
    QFETCH(QString, bound);
    QFETCH(bool, ticked);
    QCOMPARE(ostrevan::checkboxTicked(bound.toStdString()), ticked);
}

void tst_Choices::choiceBindIsTextOnly()
{
    QCOMPARE(choiceBind(Json{{"bind", "pluginData.p.x"}}), "pluginData.p.x");
    QCOMPARE(choiceBind(Json{{"bind", 5}}), "");
    QCOMPARE(choiceBind(Json{{"bind", nullptr}}), "");
    QCOMPARE(choiceBind(Json::object()), "");
}

void tst_Choices::dropdownOptions_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("items") << R"({"items":["GET","POST"],"options":["x"]})"_ba
                           << QStringList{u"GET"_s, u"POST"_s};
    QTest::newRow("options when items are missing") << R"({"options":["a"]})"_ba
                                                    << QStringList{u"a"_s};
    QTest::newRow("options when items are no list") << R"({"items":"a,b","options":["c"]})"_ba
                                                    << QStringList{u"c"_s};
    QTest::newRow("text forms") << R"({"items":[1,true,null,{"k":2}]})"_ba
                                << QStringList{u"1"_s, u"true"_s, u"null"_s, u"{\"k\":2}"_s};
    QTest::newRow("none") << R"({"items":null})"_ba << QStringList{};
}

void tst_Choices::dropdownOptions()
{
    QFETCH(QByteArray, node);
    QFETCH(QStringList, options);
    QStringList got;
    for (const std::string &option : ostrevan::dropdownOptions(json(node)))
        got << QString::fromStdString(option);
    QCOMPARE(got, options);
}

void tst_Choices::dropdownShownIndex_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("shown");
    QTest::newRow("among the items") << u"POST"_s << 1;
    QTest::newRow("not among them: the first") << u"PATCH"_s << 0;
    QTest::newRow("case counts") << u"post"_s << 0;
    QTest::newRow("empty") << QString() << 0;
}

void tst_Choices::dropdownShownIndex()
{
    QFETCH(QString, current);
    QFETCH(int, shown);
    QCOMPARE(int(ostrevan::dropdownShownIndex({"GET", "POST", "PUT"}, current.toStdString())), shown);
}

void tst_Choices::dropdownChangeAction_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("action");   // "null": nothing runs
    const QByteArray choice = R"({"value":"b","id":"pick","bind":"pluginData.p.x"})";
    QTest::newRow("change command, trimmed")
        << R"({"id":"pick","bind":"pluginData.p.x","changeCommand":" p.changed ","onChange":{"action":"close"}})"_ba
        << R"({"command":"p.changed","payload":)" + choice + "}";
    QTest::newRow("onChangeCommand when changeCommand is missing")
        << R"({"id":"pick","bind":"pluginData.p.x","onChangeCommand":"p.other"})"_ba
        << R"({"command":"p.other","payload":)" + choice + "}";
    QTest::newRow("blank change command: the onChange map, its payload overlaid")
        << R"({"id":"pick","bind":"pluginData.p.x","changeCommand":"  ","onChange":{"action":"setPluginData","payload":{"keep":1,"value":"old"}}})"_ba
        << R"({"action":"setPluginData","payload":{"keep":1,"value":"b","id":"pick","bind":"pluginData.p.x"}})"_ba;
    QTest::newRow("onChange payload that is no map is replaced")
        << R"({"id":"pick","bind":"pluginData.p.x","onChange":{"command":"p.go","payload":[1]}})"_ba
        << R"({"command":"p.go","payload":)" + choice + "}";
    QTest::newRow("a bind that is no text is empty")
        << R"({"id":"pick","bind":5,"changeCommand":"p.c"})"_ba
        << R"({"command":"p.c","payload":{"value":"b","id":"pick","bind":""}})"_ba;
    QTest::newRow("neither") << R"({"id":"pick","onChange":"p.go"})"_ba << "null"_ba;
}

void tst_Choices::dropdownChangeAction()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, action);
    QCOMPARE(jsonText(ostrevan::dropdownChangeAction(json(node), "b")), jsonText(json(action)));
}

QTEST_MAIN(tst_Choices)
#include "tst_choices.moc"

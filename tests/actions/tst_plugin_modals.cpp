#include "actions/PluginModals.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The showModal normalisation and what the two kinds of modal read from their maps.
class tst_PluginModals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
    void otherActionsComeBackUnchanged();
    void pluginModalSpec_data();
    void pluginModalSpec();
    void jsonModalSpec_data();
    void jsonModalSpec();
    void jsonModalSizeMustBeANumber_data();
    void jsonModalSizeMustBeANumber();
};

void tst_PluginModals::normalize_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("message gives a selectable text")
        << R"({"__action":"showModal","message":"Hello"})"_ba
        << R"({"__action":"showModal","message":"Hello","content":{"type":"panel","id":"generatedModalContent","children":[{"type":"selectableText","value":"Hello"}]}})"_ba;
    QTest::newRow("name read from action when __action is absent")
        << R"({"action":"showModal","body":"B"})"_ba
        << R"({"action":"showModal","body":"B","content":{"type":"panel","id":"generatedModalContent","children":[{"type":"selectableText","value":"B"}]}})"_ba;
    QTest::newRow("null message falls through to text")
        << R"({"__action":"showModal","message":null,"text":7})"_ba
        << R"({"__action":"showModal","message":null,"text":7,"content":{"type":"panel","id":"generatedModalContent","children":[{"type":"selectableText","value":"7"}]}})"_ba;
    QTest::newRow("map data gives an indented read-only textarea")
        << R"({"__action":"showModal","data":{"a":[1,2]}})"_ba
        << R"({"__action":"showModal","data":{"a":[1,2]},"content":{"type":"panel","id":"generatedModalContent","children":[{"type":"textarea","id":"generatedModalData","value":"{\n  \"a\": [\n    1,\n    2\n  ]\n}","readonly":true}]}})"_ba;
    QTest::newRow("text value is shown as it is")
        << R"({"__action":"showModal","value":"raw"})"_ba
        << R"({"__action":"showModal","value":"raw","content":{"type":"panel","id":"generatedModalContent","children":[{"type":"textarea","id":"generatedModalData","value":"raw","readonly":true}]}})"_ba;
    QTest::newRow("children list gives a panel of it")
        << R"({"__action":"showModal","children":[{"type":"text","text":"x"}],"message":"m"})"_ba
        << R"({"__action":"showModal","children":[{"type":"text","text":"x"}],"message":"m","content":{"type":"panel","id":"generatedModalContent","children":[{"type":"text","text":"x"}]}})"_ba;
    QTest::newRow("children that are no list are skipped")
        << R"({"__action":"showModal","children":{"a":1},"message":"m"})"_ba
        << R"({"__action":"showModal","children":{"a":1},"message":"m","content":{"type":"panel","id":"generatedModalContent","children":[{"type":"selectableText","value":"m"}]}})"_ba;
    QTest::newRow("content map is kept")
        << R"({"__action":"showModal","content":{"type":"text","text":"c"},"message":"m"})"_ba
        << R"({"__action":"showModal","content":{"type":"text","text":"c"},"message":"m"})"_ba;
    QTest::newRow("content that is no map is replaced")
        << R"({"__action":"showModal","content":"c","message":"m"})"_ba
        << R"({"__action":"showModal","content":{"type":"panel","id":"generatedModalContent","children":[{"type":"selectableText","value":"m"}]},"message":"m"})"_ba;
    QTest::newRow("nothing to show gives no content")
        << R"({"__action":"showModal","title":"t","data":null})"_ba
        << R"({"__action":"showModal","title":"t","data":null})"_ba;
}

void tst_PluginModals::normalize()
{
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, expected);
    const Json normalized = normalizePluginModalAction(json(action));
    QCOMPARE(jsonText(normalized), jsonText(json(expected)));
    // An action without content shows no modal.
    QCOMPARE(PluginModalSpec::fromAction(normalized).has_value(),
             findMember(normalized, "content") != nullptr &&
                 findMember(normalized, "content")->is_object());
}

void tst_PluginModals::otherActionsComeBackUnchanged()
{
    for (const QByteArray &text :
         {R"({"__action":"showMessage","message":"m"})"_ba, R"({"action":"showModalX","data":1})"_ba,
          R"({"__action":{"a":1},"message":"m"})"_ba, R"([1,2])"_ba, R"("showModal")"_ba}) {
        const Json action = json(text);
        QCOMPARE(jsonText(normalizePluginModalAction(action)), jsonText(action));
    }
}

void tst_PluginModals::pluginModalSpec_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");

    QTest::newRow("defaults") << R"({"content":{"type":"text"}})"_ba << u"Plugin Modal"_s << 620.0
                              << 420.0;
    QTest::newRow("numbers") << R"({"title":"T","content":{},"width":300.5,"height":200})"_ba
                             << u"T"_s << 300.5 << 200.0;
    QTest::newRow("text of a number is no number")
        << R"({"title":5,"content":{},"width":"300","height":null})"_ba << u"5"_s << 620.0 << 420.0;
}

void tst_PluginModals::pluginModalSpec()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, title);
    QFETCH(double, width);
    QFETCH(double, height);
    const auto spec = PluginModalSpec::fromAction(json(action));
    QVERIFY(spec);
    QCOMPARE(QString::fromStdString(spec->title), title);
    QCOMPARE(spec->width, width);
    QCOMPARE(spec->height, height);
    QCOMPARE(jsonText(spec->content), jsonText(json(action)["content"]));

    QVERIFY(!PluginModalSpec::fromAction(json(R"({"content":[1]})")));
    QVERIFY(!PluginModalSpec::fromAction(json(R"({"title":"x"})")));
}

void tst_PluginModals::jsonModalSpec_data()
{
    QTest::addColumn<QByteArray>("modal");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QByteArray>("actions");

    QTest::newRow("defaults: one Close")
        << R"({"type":"modal"})"_ba << u"Dialog"_s << 560.0 << 420.0 << "[]"_ba
        << R"([{"text":"Close","action":"close"}])"_ba;
    QTest::newRow("given")
        << R"({"type":"modal","title":"T","width":300,"height":null,"children":[{"type":"text"},3],"actions":[{"text":"Go"},"x"]})"_ba
        << u"T"_s << 300.0 << 420.0 << R"([{"type":"text"},3])"_ba << R"([{"text":"Go"},"x"])"_ba;
    QTest::newRow("an empty actions list has no buttons")
        << R"({"actions":[],"children":"none"})"_ba << u"Dialog"_s << 560.0 << 420.0 << "[]"_ba
        << "[]"_ba;
    QTest::newRow("actions that are no list give Close")
        << R"({"actions":{"text":"Go"}})"_ba << u"Dialog"_s << 560.0 << 420.0 << "[]"_ba
        << R"([{"text":"Close","action":"close"}])"_ba;
}

void tst_PluginModals::jsonModalSpec()
{
    QFETCH(QByteArray, modal);
    QFETCH(QString, title);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QByteArray, children);
    QFETCH(QByteArray, actions);
    const JsonModalSpec spec = JsonModalSpec::fromModal(json(modal));
    QCOMPARE(QString::fromStdString(spec.title), title);
    QCOMPARE(spec.width, width);
    QCOMPARE(spec.height, height);
    QCOMPARE(jsonText(spec.children), jsonText(json(children)));
    QCOMPARE(jsonText(spec.actions), jsonText(json(actions)));

    QCOMPARE(QString::fromStdString(JsonModalSpec::actionLabel(json(R"({"text":"Go"})"))), u"Go"_s);
    QCOMPARE(QString::fromStdString(JsonModalSpec::actionLabel(json(R"({"text":null})"))),
             u"Action"_s);
}

void tst_PluginModals::jsonModalSizeMustBeANumber_data()
{
    QTest::addColumn<QByteArray>("modal");
    QTest::addColumn<QString>("message");
    QTest::newRow("width as text")
        << R"({"width":"300"})"_ba << u"The modal's width must be a number, not text"_s;
    QTest::newRow("height as a flag")
        << R"({"height":true})"_ba << u"The modal's height must be a number, not bool"_s;
}

void tst_PluginModals::jsonModalSizeMustBeANumber()
{
    QFETCH(QByteArray, modal);
    QFETCH(QString, message);
    try {
        JsonModalSpec::fromModal(json(modal));
        QFAIL("no failure");
    } catch (const Failure &failure) {
        QCOMPARE(QString::fromStdString(failure.message()), message);
    }
}

QTEST_GUILESS_MAIN(tst_PluginModals)
#include "tst_plugin_modals.moc"

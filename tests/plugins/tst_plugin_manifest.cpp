/*
 * Checks how an installed plugin's JSON is read and written back, and how request and response
 * hooks are found in its source text. Both table-driven tests take their rows from the matching
 * _data slot, which Qt Test runs first. A package row either round-trips to an exact JSON text or
 * must fail with a JsonTypeError naming the bad member. Hook rows pair a source snippet with the
 * two answers expected from the package, and no snippet is ever run as a script.
 */
#include "plugins/PluginPackage.h"
#include "support/FakeClock.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// The JSON forms of installed plugins and the hook detection on their sources.
class tst_PluginManifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packageFromJson_data();
    void packageFromJson();
    void missingIdComesFromTheClock();
    void hooks_data();
    void hooks();
};

void tst_PluginManifest::packageFromJson_data()
{
    QTest::addColumn<QByteArray>("input");
    // The package's JSON form after reading; empty: reading fails with a message naming `field`.
    QTest::addColumn<QByteArray>("expected");
    // Holds the last part of the member's path as the error message spells it, and stays empty on
    // rows that succeed.
    QTest::addColumn<QString>("field");

    QTest::newRow("manifest with only an id takes the defaults")
        << R"({"manifest":{"id":"p"}})"_ba
        << R"({"manifest":{"id":"p","name":"Plugin","version":"1.0.0","priority":100,)"
           R"("permissions":[]},"mainJs":"","enabled":true})"_ba
        << QString();
    QTest::newRow("null members take the defaults")
        << R"({"manifest":{"id":"p","name":null,"priority":null,"permissions":null},)"
           R"("mainJs":null,"enabled":null})"_ba
        << R"({"manifest":{"id":"p","name":"Plugin","version":"1.0.0","priority":100,)"
           R"("permissions":[]},"mainJs":"","enabled":true})"_ba
        << QString();
    // The input lists its keys in reverse, so this row fails if writing follows the input order.
    // The order inside permissions must survive: net stays before fs.
    QTest::newRow("every member given, in the written key order")
        << R"({"enabled":false,"mainJs":"x","manifest":{"permissions":["net","fs"],)"
           R"("priority":-3,"version":"2.1","name":"N","id":"p"}})"_ba
        << R"({"manifest":{"id":"p","name":"N","version":"2.1","priority":-3,)"
           R"("permissions":["net","fs"]},"mainJs":"x","enabled":false})"_ba
        << QString();
    QTest::newRow("priority given as a text")
        << R"({"manifest":{"id":"p","priority":"5"}})"_ba << QByteArray() << u"priority"_s;
    QTest::newRow("priority given as a fraction")
        << R"({"manifest":{"id":"p","priority":1.5}})"_ba << QByteArray() << u"priority"_s;
    QTest::newRow("id given as a number")
        << R"({"manifest":{"id":7}})"_ba << QByteArray() << u"id"_s;
    QTest::newRow("name given as a bool")
        << R"({"manifest":{"id":"p","name":true}})"_ba << QByteArray() << u"name"_s;
    QTest::newRow("version given as a map")
        << R"({"manifest":{"id":"p","version":{}}})"_ba << QByteArray() << u"version"_s;
    QTest::newRow("permissions given as a text")
        << R"({"manifest":{"id":"p","permissions":"net"}})"_ba << QByteArray()
        << u"permissions"_s;
    // The first element is valid, so the error has to carry the zero-based index of the second
    // one, giving permissions[1].
    QTest::newRow("permissions holding a number")
        << R"({"manifest":{"id":"p","permissions":["net",1]}})"_ba << QByteArray()
        << u"permissions[1]"_s;
    // Unlike the members inside it, the manifest has no default: absent, null and a list are all
    // errors.
    QTest::newRow("manifest missing") << R"({"mainJs":""})"_ba << QByteArray() << u"manifest"_s;
    QTest::newRow("manifest null") << R"({"manifest":null})"_ba << QByteArray() << u"manifest"_s;
    QTest::newRow("manifest a list") << R"({"manifest":[]})"_ba << QByteArray() << u"manifest"_s;
    QTest::newRow("source given as a number")
        << R"({"manifest":{"id":"p"},"mainJs":1})"_ba << QByteArray() << u"mainJs"_s;
    QTest::newRow("enabled given as a text")
        << R"({"manifest":{"id":"p"},"enabled":"true"})"_ba << QByteArray() << u"enabled"_s;
}

void tst_PluginManifest::packageFromJson()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, field);
    // An empty expected text selects the failure branch, so a row that should succeed must always
    // give its full output.
    if (expected.isEmpty()) {
        try {
            PluginPackage::fromJson(json(input));
            QFAIL("the package was read");
        } catch (const JsonTypeError &error) {
            // The dot and colon around the name make the match exact: for id the message must
            // contain ".id:", so a longer member name ending in id does not pass.
            QVERIFY2(QString::fromUtf8(error.what()).contains(u'.' + field + u':'), error.what());
        }
        return;
    }
    const PluginPackage package = PluginPackage::fromJson(json(input));
    // Compares texts rather than JSON values, so key order and spacing count too.
    QCOMPARE(QString::fromStdString(dumpJson(package.toJson())), QString::fromUtf8(expected));
}

void tst_PluginManifest::missingIdComesFromTheClock()
{
    // The clock must exist before the manifest is read, because the id is taken from it during
    // reading. The expected id is the clock's value without its last three digits:
    // 1700000123456789 becomes 1700000123456.
    FakeClock clock(1'700'000'123'456'789);
    const PluginManifest manifest = PluginManifest::fromJson(json(R"({"name":"x"})"));
    QCOMPARE(manifest.id, "1700000123456");
}

void tst_PluginManifest::hooks_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("beforeRequest");
    QTest::addColumn<bool>("afterResponse");
    QTest::newRow("property with a colon")
        << u"module.exports = { hooks: { beforeRequest: function (ctx) {} } };"_s << true << false;
    QTest::newRow("white space before the colon")
        << u"hooks = { beforeRequest \n : f, afterResponse\t: g }"_s << true << true;
    QTest::newRow("method shorthand is not detected")
        << u"hooks: { beforeRequest(ctx) { return ctx; }, afterResponse(ctx) {} }"_s << false
        << false;
    // The older-looking name onResponse counts as an after-response hook too, and an equals sign
    // serves as well as a colon.
    QTest::newRow("onResponse assigned with an equals sign")
        << u"exports.hooks = {}; exports.hooks.onResponse = handle;"_s << false << true;
    QTest::newRow("a comment counts") << u"// beforeRequest: later"_s << true << false;
    // Each name here is followed by an equals sign, so only the word boundaries, before
    // beforeRequest and after the other two, keep the answers false.
    QTest::newRow("part of a longer word is no hook")
        << u"var mybeforeRequest = 1; var afterResponses = 2; var onResponseX = 3;"_s << false
        << false;
    QTest::newRow("the test is case-sensitive")
        << u"BeforeRequest: f, AfterResponse: g"_s << false << false;
    QTest::newRow("a word followed by something else") << u"beforeRequest; onResponse -"_s
        << false << false;
}

void tst_PluginManifest::hooks()
{
    QFETCH(QString, source);
    QFETCH(bool, beforeRequest);
    QFETCH(bool, afterResponse);
    const PluginPackage package(PluginManifest::fromJson(Json{{"id", "p"}}), source.toStdString());
    QCOMPARE(package.hasBeforeRequestHook(), beforeRequest);
    QCOMPARE(package.hasAfterResponseHook(), afterResponse);
}

QTEST_GUILESS_MAIN(tst_PluginManifest)
#include "tst_plugin_manifest.moc"

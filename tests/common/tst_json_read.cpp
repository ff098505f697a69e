/*
 * Checks the readers that take a member from a JSON map as text, number or flag, and those that
 * try several keys in turn. Each row builds a small map and runs all the readers on it, so their
 * differences stand side by side in the table. What divides them is the meaning of null: the
 * "present" readers treat it as a missing member, while memberText returns it as the text "null".
 * Empty texts, false, and empty lists all count as present.
 */
#include "common/JsonRead.h"

#include <QTest>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;

class tst_JsonRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void memberReaders_data();
    void memberReaders();
    void firstOfKeysSkipsOnlyAbsentMembers_data();
    void firstOfKeysSkipsOnlyAbsentMembers();
};

namespace {

// How an optional text shows in a table: "-" stands for none.
QString shown(const std::optional<std::string> &text)
{
    // A real text "-" would look the same as none, so the tables must not use it as a value.
    return text ? QString::fromStdString(*text) : u"-"_s;
}

// {"k": value}, or {} for a null QByteArray (the member is missing).
Json objectWith(const QByteArray &value)
{
    Json object = Json::object();
    // Tests for null, not for empty: a default-made QByteArray leaves the member out, while any
    // JSON text, even "null", sets it.
    if (!value.isNull())
        object["k"] = Json::parse(value.toStdString());
    return object;
}

} // namespace

void tst_JsonRead::memberReaders_data()
{
    QTest::addColumn<QByteArray>("value");     // the member's JSON; null: the member is missing
    QTest::addColumn<QString>("memberText");   // "-": none
    QTest::addColumn<QString>("memberTextOr"); // fallback "fb"
    QTest::addColumn<QString>("presentText");  // "-": none
    QTest::addColumn<QString>("textOr");       // fallback "fb"
    QTest::addColumn<QString>("orEmpty");      // valueTextOrEmpty of the member
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("isTrue");
    QTest::addColumn<double>("number"); // fallback -1
    // clang-format off
    QTest::newRow("missing")     << QByteArray()   << "-"     << "fb"    << "-"     << "fb"    << ""      << false << false << -1.0;
    // The one row where memberText and presentText part: the first gives "null", the second none.
    // The fallback "fb" is likewise used by textOr but not by memberTextOr.
    QTest::newRow("null")        << "null"_ba      << "null"  << "null"  << "-"     << "fb"    << ""      << false << false << -1.0;
    // An empty text is present, so no reader replaces it with the fallback.
    QTest::newRow("blank")       << R"("")"_ba     << ""      << ""      << ""      << ""      << ""      << true  << false << -1.0;
    QTest::newRow("spaces")      << R"("  ")"_ba   << "  "    << "  "    << "  "    << "  "    << "  "    << true  << false << -1.0;
    QTest::newRow("padded")      << R"(" a ")"_ba  << " a "   << " a "   << " a "   << " a "   << " a "   << true  << false << -1.0;
    QTest::newRow("text")        << R"("a")"_ba    << "a"     << "a"     << "a"     << "a"     << "a"     << true  << false << -1.0;
    // isTrueMember wants the bool true; the text "true" does not count. In the same way the text
    // "3" below is no number and gives the fallback -1.
    QTest::newRow("text true")   << R"("true")"_ba << "true"  << "true"  << "true"  << "true"  << "true"  << true  << false << -1.0;
    QTest::newRow("numeric text")<< R"("3")"_ba    << "3"     << "3"     << "3"     << "3"     << "3"     << true  << false << -1.0;
    QTest::newRow("integer")     << "7"_ba         << "7"     << "7"     << "7"     << "7"     << "7"     << true  << false << 7.0;
    QTest::newRow("float")       << "2.5"_ba       << "2.5"   << "2.5"   << "2.5"   << "2.5"   << "2.5"   << true  << false << 2.5;
    QTest::newRow("true")        << "true"_ba      << "true"  << "true"  << "true"  << "true"  << "true"  << true  << true  << -1.0;
    QTest::newRow("false")       << "false"_ba     << "false" << "false" << "false" << "false" << "false" << true  << false << -1.0;
    // clang-format on
    const QString map = uR"({"x":1})"_s;
    // Maps and lists are read as their compact JSON text, and not as absent.
    QTest::newRow("map") << R"({"x":1})"_ba << map << map << map << map << map << true << false
                         << -1.0;
    const QString list = uR"([1,"b"])"_s;
    QTest::newRow("list") << R"([1,"b"])"_ba << list << list << list << list << list << true
                          << false << -1.0;
}

void tst_JsonRead::memberReaders()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, memberText);
    QFETCH(QString, memberTextOr);
    QFETCH(QString, presentText);
    QFETCH(QString, textOr);
    QFETCH(QString, orEmpty);
    QFETCH(bool, present);
    QFETCH(bool, isTrue);
    QFETCH(double, number);
    const Json object = objectWith(value);
    // The fetched columns share their names with the functions and hide them here, so these calls
    // must be qualified.
    QCOMPARE(shown(ostrevan::memberText(object, "k")), memberText);
    QCOMPARE(QString::fromStdString(ostrevan::memberTextOr(object, "k", "fb")), memberTextOr);
    QCOMPARE(shown(ostrevan::presentText(object, "k")), presentText);
    QCOMPARE(QString::fromStdString(ostrevan::textOr(object, "k", "fb")), textOr);
    // The result of findMember goes straight in, also when the member is missing or null; both
    // rows expect the empty text.
    QCOMPARE(QString::fromStdString(valueTextOrEmpty(findMember(object, "k"))), orEmpty);
    QCOMPARE(hasPresentMember(object, "k"), present);
    // The pointer and the bool must agree on what present means, null included.
    QCOMPARE(presentMember(object, "k") != nullptr, present);
    QCOMPARE(isTrueMember(object, "k"), isTrue);
    QCOMPARE(numberOr(object, "k", -1.0), number);
    // A value that is no map has no members.
    QCOMPARE(presentMember(Json::array({object}), "k"), nullptr);
    QCOMPARE(shown(ostrevan::presentText(Json("k"), "k")), u"-"_s);
}

void tst_JsonRead::firstOfKeysSkipsOnlyAbsentMembers_data()
{
    QTest::addColumn<QByteArray>("value");    // of the first key; null: missing
    QTest::addColumn<bool>("second");         // whether the second key holds "second"
    QTest::addColumn<QString>("valueText");   // firstPresentValueText; "-": none
    QTest::addColumn<QString>("lenientText"); // firstPresentLenientText
    // clang-format off
    QTest::newRow("missing") << QByteArray() << true << "second" << "second";
    QTest::newRow("null") << "null"_ba << true << "second" << "second";
    // With no key present, the value reader gives none while the lenient reader gives an empty
    // text, so callers of the second cannot tell this from a blank member.
    QTest::newRow("none present") << "null"_ba << false << "-" << "";
    QTest::newRow("blank is present") << R"("")"_ba << true << "" << "";
    QTest::newRow("spaces are kept") << R"("  x ")"_ba << true << "  x " << "  x ";
    QTest::newRow("number") << "4"_ba << true << "4" << "4";
    QTest::newRow("false") << "false"_ba << true << "false" << "false";
    // The first present key decides, even if it has no lenient text: the result is empty and the
    // search does not go on to "second".
    QTest::newRow("map: present, no lenient text") << R"({"a":1})"_ba << true << R"({"a":1})" << "";
    QTest::newRow("list: present, no lenient text") << "[]"_ba << true << "[]" << "";
    // clang-format on
}

void tst_JsonRead::firstOfKeysSkipsOnlyAbsentMembers()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, second);
    QFETCH(QString, valueText);
    QFETCH(QString, lenientText);
    Json object = objectWith(value);
    // A member that is in the map but not among the keys must never be picked; the "none present"
    // row would show it.
    object["other"] = "not asked for";
    if (second)
        object["second"] = "second";
    QCOMPARE(shown(firstPresentValueText(object, {"k", "second"})), valueText);
    QCOMPARE(QString::fromStdString(firstPresentLenientText(object, {"k", "second"})), lenientText);
    // Works out the expected member with the single-key readers, after all members are in the map,
    // because adding one can move the others. The comparison is by address: the result has to
    // point into `object` and not at an equal copy. If neither key is there, null is expected.
    const Json *expected = presentMember(object, "k");
    if (!expected)
        expected = findMember(object, "second");
    QCOMPARE(firstPresentMember(object, {"k", "second"}), expected);
}

QTEST_GUILESS_MAIN(tst_JsonRead)
#include "tst_json_read.moc"

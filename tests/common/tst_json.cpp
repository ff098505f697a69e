/*
 * Checks the JSON helpers: strict and lenient reading of members, parsing with a depth limit,
 * writing, measuring a text without writing it, and merging maps. Where a helper is a faster or
 * more tolerant form of a library operation, its result is compared with the plain way of getting
 * it, such as Json::dump, Json::parse or setting members one by one. Most tables feed a slot
 * through its _data partner, once per row, and the slot applies the same checks to each row.
 */
#include "common/Failure.h"
#include "common/Json.h"
#include "common/JsonText.h"
#include "common/Text.h"

#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_Json : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedReaders_data();
    void typedReaders();
    void typeErrorNamesTheField();
    void lenientReaders_data();
    void lenientReaders();
    void lenientTextList();
    void dumpReplacesInvalidUtf8();
    void dumpOfTextMatchesLibrary_data();
    void dumpOfTextMatchesLibrary();
    void dumpKeepsOrderAndIndent();
    void parseFailureIsReadable();
    void parseRefusesDeepNesting_data();
    void parseRefusesDeepNesting();
    void textLengthMatchesDump_data();
    void textLengthMatchesDump();
    void reservingMembersMovesTheValues();
    void layeredMembersKeepTheOrderOfOneByOne();
    void textLengthStopsOncePastTheBound();
};

namespace {

// `depth` lists or maps inside one another around `core`.
std::string nested(int depth, const std::string &open, const std::string &close,
                   const std::string &core = "1")
{
    std::string text;
    // The final length is known, so the text is allocated once: 100,000 levels of "[" and "]"
    // around "1" take 200,001 bytes.
    text.reserve(std::size_t(depth) * (open.size() + close.size()) + core.size());
    for (int i = 0; i < depth; ++i)
        text += open;
    text += core;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

} // namespace

void tst_Json::typedReaders_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<QString>("expected"); // "!" means the read must throw
    // Only a missing or null member gives the default. An empty text is a value and is returned as
    // it is, and a member of another type throws rather than falling back.
    QTest::newRow("missing gives default") << R"({})"_ba << "fallback";
    QTest::newRow("null gives default") << R"({"k":null})"_ba << "fallback";
    QTest::newRow("empty text is a value") << R"({"k":""})"_ba << "";
    QTest::newRow("text") << R"({"k":"v"})"_ba << "v";
    QTest::newRow("number is wrong") << R"({"k":5})"_ba << "!";
    QTest::newRow("list is wrong") << R"({"k":[]})"_ba << "!";
    // Asking a list for a named member is a type error as well, not a missing member.
    QTest::newRow("non-object container is wrong") << R"([1])"_ba << "!";
}

void tst_Json::typedReaders()
{
    QFETCH(QByteArray, object);
    QFETCH(QString, expected);
    const Json json = Json::parse(object.toStdString());
    if (expected == "!") {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, readText(json, "k", "fallback", "Thing"));
        return;
    }
    QCOMPARE(QString::fromStdString(readText(json, "k", "fallback", "Thing")), expected);
}

void tst_Json::typeErrorNamesTheField()
{
    const Json json = Json::parse(R"({"count":"7","flag":1,"list":{}})");
    // Runs one read and returns the message of its type error. When nothing is thrown the result
    // is empty, which matches no expected message, so a read that wrongly succeeds fails the
    // comparison.
    auto messageOf = [](auto read) -> QString {
        try {
            read();
        } catch (const JsonTypeError &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    };
    // The last argument names the owner in the message, giving "Thing.count"; the types are called
    // text, list and map rather than by their JSON names.
    QCOMPARE(messageOf([&] { readInteger(json, "count", 0, "Thing"); }),
             "Thing.count: expected integer, got text");
    // The strict reader does not take 1 for true, unlike lenientFlag, which reads 0 as false.
    QCOMPARE(messageOf([&] { readBool(json, "flag", false, "Thing"); }),
             "Thing.flag: expected bool, got integer");
    QCOMPARE(messageOf([&] { readArray(json, "list", "Thing"); }),
             "Thing.list: expected list, got map");
    QCOMPARE(readInteger(Json::parse(R"({"n":-3})"), "n", 0, "T"), -3);
    // A fraction is refused here, while lenientInteger cuts 2.75 down to 2.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, readInteger(Json::parse(R"({"n":2.5})"), "n", 0, "T"));
    QCOMPARE(readInteger(Json::parse(R"({"n":9223372036854775807})"), "n", 0, "T"), INT64_MAX);
    // Above the signed range: a type error, not a wrapped negative number.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                             readInteger(Json::parse(R"({"n":18446744073709551615})"), "n", 0, "T"));
}

void tst_Json::lenientReaders_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<qint64>("integer");
    // The fallbacks used by the test are "fb", true and 9, so a cell that differs from them shows
    // that the value itself was read.
    QTest::newRow("missing") << QByteArray() << "fb" << true << qint64(9);
    QTest::newRow("text") << R"("abc")"_ba << "abc" << true << qint64(9);
    QTest::newRow("true text") << R"(" TRUE ")"_ba << " TRUE " << true << qint64(9);
    QTest::newRow("false text") << R"("false")"_ba << "false" << false << qint64(9);
    // Spaces are ignored for the integer but stay in the text: " 42 " reads as 42 and as " 42 ".
    QTest::newRow("integer text") << R"(" 42 ")"_ba << " 42 " << true << qint64(42);
    QTest::newRow("zero") << "0"_ba << "0" << false << qint64(0);
    QTest::newRow("float") << "2.75"_ba << "2.75" << true << qint64(2);
    // A bool has a text and a flag but no integer, so the integer falls back to 9 and does not
    // become 0.
    QTest::newRow("bool") << "false"_ba << "false" << false << qint64(9);
    QTest::newRow("map") << "{}"_ba << "fb" << true << qint64(9);
    QTest::newRow("null") << "null"_ba << "fb" << true << qint64(9);
}

void tst_Json::lenientReaders()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    QFETCH(bool, flag);
    QFETCH(qint64, integer);
    Json object = Json::object();
    // A null QByteArray stands for a missing member, so "k" is not set at all. The JSON value null
    // is another case and has its own row.
    if (!value.isNull())
        object["k"] = Json::parse(value.toStdString());
    QCOMPARE(QString::fromStdString(lenientText(object, "k", "fb")), text);
    QCOMPARE(lenientFlag(object, "k", true), flag);
    QCOMPARE(lenientInteger(object, "k", 9), integer);
}

void tst_Json::lenientTextList()
{
    const Json object = Json::parse(R"({"a":["x",1,null,true,{}],"b":"single","c":5})");
    // Items with no lenient text, here null and the map, are left out without leaving a gap, so
    // five items give three texts. The qualified name is needed because the slot is called the
    // same.
    QCOMPARE(ostrevan::lenientTextList(object, "a"),
             (std::vector<std::string>{"x", "1", "true"}));
    QCOMPARE(ostrevan::lenientTextList(object, "b"), (std::vector<std::string>{"single"}));
    // A lone text counts as a list of one, but a lone number gives no items, although a number
    // inside a list is turned into text.
    QVERIFY(ostrevan::lenientTextList(object, "c").empty());
    QVERIFY(ostrevan::lenientTextList(object, "missing").empty());
}

void tst_Json::dumpReplacesInvalidUtf8()
{
    const Json value = {{"body", std::string("ok\xff\xfe", 4)}};
    // The library's default dump throws on text that is not UTF-8. dumpJson writes the replacement
    // character EF BF BD for each of the two bad bytes instead, so such text can still be written.
    QVERIFY_THROWS_EXCEPTION(Json::type_error, (void)value.dump());
    QCOMPARE(dumpJson(value), std::string("{\"body\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"}"));
}

void tst_Json::dumpKeepsOrderAndIndent()
{
    Json value = Json::object();
    value["z"] = 1;
    value["a"] = 2.0;
    // Members stay in the order they were added, z before a, and 2.0 keeps its fraction so that it
    // reads back as a float.
    QCOMPARE(dumpJson(value), std::string(R"({"z":1,"a":2.0})"));
    QCOMPARE(dumpJson(value, 2), std::string("{\n  \"z\": 1,\n  \"a\": 2.0\n}"));
}

void tst_Json::parseFailureIsReadable()
{
    QVERIFY_THROWS_EXCEPTION(Failure, parseJson("{oops"));
    // The same bad text throws from parseJson but gives an empty optional here, for callers that
    // treat it as an ordinary outcome.
    QVERIFY(!tryParseJson("{oops").has_value());
    QCOMPARE(tryParseJson("[1]")->size(), std::size_t(1));
}

void tst_Json::parseRefusesDeepNesting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<bool>("accepted");
    // The limit is inclusive: 512 levels pass and 513 are refused, for lists and maps alike.
    QTest::newRow("lists at the limit")
        << QByteArray::fromStdString(nested(512, "[", "]")) << jsonDepthLimit << true;
    QTest::newRow("lists one past the limit")
        << QByteArray::fromStdString(nested(513, "[", "]")) << jsonDepthLimit << false;
    QTest::newRow("maps one past the limit")
        << QByteArray::fromStdString(nested(513, R"({"k":)", "}")) << jsonDepthLimit << false;
    // Depth is what is open at one time, not a total. The outer list plus either branch makes 301
    // levels; adding both branches up would give 601 and pass the limit.
    QTest::newRow("siblings do not add up")
        << QByteArray::fromStdString("[" + nested(300, "[", "]") + "," +
                                     nested(300, R"({"a":)", "}") + "]")
        << jsonDepthLimit << true;
    // The text holds 1,200 opening brackets and none that close, yet the value is one list deep.
    QTest::newRow("brackets inside texts do not count")
        << QByteArray::fromStdString(R"([")" + nested(600, "[{", "", "") + R"("])")
        << jsonDepthLimit << true;
    // The item is a quote, four brackets and a backslash. Ending the text at the escaped quote
    // would count the brackets as levels, five in all against a limit of 2; the doubled backslash
    // must not escape the closing quote either.
    QTest::newRow("an escaped quote does not end the text") << R"(["\"[[[[\\"])"_ba << 2 << true;
    QTest::newRow("a smaller limit") << "[[[1]]]"_ba << 2 << false;
    QTest::newRow("100,000 deep") << QByteArray::fromStdString(nested(100000, "[", "]"))
                                  << jsonDepthLimit << false;
}

void tst_Json::parseRefusesDeepNesting()
{
    QFETCH(QByteArray, text);
    QFETCH(int, maxDepth);
    QFETCH(bool, accepted);
    // The view borrows the bytes of `text`, which has to outlive it.
    const std::string_view view(text.constData(), std::size_t(text.size()));
    QCOMPARE(tryParseJson(view, maxDepth).has_value(), accepted);
    if (accepted) {
        // An accepted text must give the same value as the library's own parser, so the depth
        // check changes nothing else.
        QCOMPARE(dumpJson(parseJson(view, maxDepth)), dumpJson(Json::parse(view)));
        return;
    }
    try {
        parseJson(view, maxDepth);
        QFAIL("a text nested too deeply was parsed");
    } catch (const JsonDepthError &error) {
        // The message names the limit that was passed in, so a limit of 2 reads "more than 2
        // levels".
        QCOMPARE(
            QString::fromUtf8(error.what()),
            u"Invalid JSON: the value is nested too deeply (more than %1 levels)"_s.arg(maxDepth));
    }
}

void tst_Json::dumpOfTextMatchesLibrary_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << "plain text"_ba;
    QTest::newRow("empty") << ""_ba;
    QTest::newRow("JSON text") << R"({"a":["x\"y",1]})"_ba;
    QTest::newRow("short escapes") << "\b\t\n\f\r/"_ba;
    // The length is given because the bytes include a zero, which would otherwise end the literal
    // after three bytes.
    QTest::newRow("other control characters") << QByteArray("\x01\x1f\x7f\x00z", 5);
    QTest::newRow("non-ASCII") << "caf\xc3\xa9"_ba;
    QTest::newRow("invalid UTF-8") << "a\xff\"b"_ba;
}

void tst_Json::dumpOfTextMatchesLibrary()
{
    QFETCH(QByteArray, text);
    // Each text also as a large one (written with its room reserved ahead).
    std::string large;
    // The added dash lets the empty row grow too; without it the loop would never end for that
    // row. It also keeps the repeats apart.
    while (large.size() < 70 * 1024)
        large += text.toStdString() + "-";
    for (const std::string &given : {text.toStdString(), large}) {
        const Json value = given;
        // Compact, with non-ASCII left as it is and bad bytes replaced: these are the settings
        // dumpJson has to match.
        const std::string expected = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        QCOMPARE(dumpJson(value), expected);
        std::string appended = "[";
        // The bracket already in the string must survive, which shows that the text is appended
        // and does not overwrite what was there.
        appendJsonText(appended, given);
        QCOMPARE(appended, "[" + expected);

        // A JSON text is known as its text's without writing it; a text that is not UTF-8 is
        // never known (its JSON text holds replacements).
        const bool utf8 = isValidUtf8(given);
        QCOMPARE(isJsonTextOf(expected, given), utf8);
        QVERIFY(!isJsonTextOf(expected, given + "x"));
        // Cuts the last byte before the closing quote and closes the text again: "plain text"
        // becomes "plain tex". For the empty text only a lone quote is left, which must be refused
        // as well.
        QVERIFY(!isJsonTextOf(expected.substr(0, expected.size() - 2) + "\"", given));
        if (!given.empty()) {
            std::string other = given;
            // Changes the last byte while keeping the length, so a comparison of lengths alone
            // cannot pass. A text already ending in q gets r, so the two always differ.
            other.back() = other.back() == 'q' ? 'r' : 'q';
            QVERIFY(!isJsonTextOf(expected, other));
            QVERIFY(!isJsonTextOf(expected, given.substr(1)));
        }
    }
}

void tst_Json::textLengthMatchesDump_data()
{
    QTest::addColumn<QByteArray>("text");    // JSON text of the value; empty: `raw` as a text
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("null") << "null"_ba << QByteArray();
    QTest::newRow("booleans in a list") << "[true,false]"_ba << QByteArray();
    QTest::newRow("numbers") << "[0,-12,3.25,1e300,-0.0,18446744073709551615]"_ba << QByteArray();
    QTest::newRow("empty map and list") << R"({"m":{},"l":[]})"_ba << QByteArray();
    QTest::newRow("nested maps and lists")
        << R"({"a":[1,{"b":[[],{}]},"c"],"d":{"e":null}})"_ba << QByteArray();
    QTest::newRow("escapes in keys and values")
        << R"({"q\"k\\":"\b\t\n\f\r\u0001\u001f/","":""})"_ba << QByteArray();
    QTest::newRow("non-ASCII") << R"({"clé":"café ☕","😀":["ü"]})"_ba << QByteArray();
    QTest::newRow("invalid UTF-8 text") << QByteArray() << "a\xff\"b\xc3"_ba;
}

void tst_Json::textLengthMatchesDump()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, raw);
    // Text that is not UTF-8 cannot come from parsing JSON, so that row supplies the raw bytes and
    // the value is built from them directly.
    const Json value = text.isEmpty() ? Json(raw.toStdString()) : json(text);
    QCOMPARE(jsonTextLength(value), dumpJson(value).size());
    for (const int indent : {0, 2, 4})
        QCOMPARE(indentedJsonTextLength(value, indent), dumpJson(value, indent).size());
    if (value.is_object()) {
        // Each key is measured as a text of its own, quotes and escapes included.
        for (const auto &[key, member] : value.items())
            QCOMPARE(jsonTextLengthOfText(key), dumpJson(Json(key)).size());
    }
}

void tst_Json::textLengthStopsOncePastTheBound()
{
    Json list = Json::array();
    for (int i = 0; i < 1000; ++i)
        list.push_back(std::string(98, 'x')); // 100 bytes of JSON each, 101 with the comma
    // The opening bracket is 1; each item then brings 101 bytes, since the last one has the
    // closing bracket in place of a comma.
    QCOMPARE(jsonTextLength(list), std::size_t(1 + 1000 * 101));
    // A bound equal to the full length does not cut the count short.
    QCOMPARE(jsonTextLength(list, 1 + 1000 * 101), std::size_t(1 + 1000 * 101));
    // Past the bound the count ends with the element that crossed it.
    const std::size_t stopped = jsonTextLength(list, 5000);
    // With the opening bracket and commas, 49 items come to 4,950 and 50 to 5,051, so the count
    // ends with the fiftieth. The result then says only that the bound was passed; it is not the
    // length.
    QVERIFY2(stopped > 5000 && stopped <= 5000 + 100, std::to_string(stopped).c_str());
    const Json map{{"inner", list}, {"after", std::string(1 << 20, 'y')}};
    // The bound also holds inside nested values and ends the outer count: measuring "after" too
    // would add more than a million bytes. The extra 20 leave room for the map's own bracket and
    // first key.
    QVERIFY(jsonTextLength(map, 5000) <= 5000 + 100 + 20);
}

void tst_Json::reservingMembersMovesTheValues()
{
    Json map = Json::object();
    map["big"] = std::string(1 << 20, 'b');
    map["list"] = Json::array({1, 2});
    map["small"] = "s";
    auto &members = map.get_ref<Json::object_t &>();
    // A text this long lives on the heap, so its address shows whether it was moved or copied.
    const char *bigText = map["big"].get_ref<const std::string &>().data();
    // More than the present capacity, so the storage has to grow. The second argument of
    // reserveMembers counts further members, not the total, hence the subtraction.
    const std::size_t wanted = members.capacity() + 3;

    reserveMembers(members, wanted - members.size());
    QVERIFY(members.capacity() >= wanted);
    QCOMPARE(map["big"].get_ref<const std::string &>().data(), bigText);
    // The 35 bytes are everything around the long text: 8 before it, from the brace to the opening
    // quote, and 27 from its closing quote to the end.
    QCOMPARE(map.dump().size(), std::size_t((1 << 20) + 35));
    QCOMPARE(map.begin().key(), "big");
    QCOMPARE(jsonText(map["list"]), "[1,2]");
    QCOMPARE(jsonText(map["small"]), "\"s\"");

    // Enough room already: nothing moves.
    const auto *first = &*members.begin();
    reserveMembers(members, 1);
    QCOMPARE(&*members.begin(), first);
}

void tst_Json::layeredMembersKeepTheOrderOfOneByOne()
{
    // What putting each member of each layer with operator[] gives, one after another.
    const auto oneByOne = [](std::initializer_list<const Json *> layers) {
        Json target = Json::object();
        for (const Json *layer : layers) {
            if (layer && layer->is_object()) {
                // Setting a key that exists replaces its value but leaves it in place; a new key
                // goes to the end. The merged text has to follow this order.
                for (const auto &[key, value] : layer->items())
                    target[key] = value;
            }
        }
        return target;
    };
    const auto layered = [](std::initializer_list<const Json *> layers) {
        return QString::fromStdString(layeredMembersJsonText(layers));
    };
    const Json target{{"a", 1}, {"b", 2}, {"c", 3}};
    const Json source{{"b", 20}, {"d", 4}, {"a", 10}, {"e", 5}};
    // b and a take the values of the second layer but keep their places from the first; d and e
    // follow in the order the second layer has them.
    QCOMPARE(layered({&target, &source}), R"({"a":10,"b":20,"c":3,"d":4,"e":5})");
    QCOMPARE(layered({&target, &source}), jsonText(oneByOne({&target, &source})));

    // A layer that is no map adds nothing; no map at all is the empty map.
    const Json none;
    const Json list = Json::array({1});
    QCOMPARE(layered({&none, &source}), jsonText(source));
    // Null pointers are accepted among the layers and skipped like values that are no map.
    QCOMPARE(layered({&target, &list, &source, nullptr}), R"({"a":10,"b":20,"c":3,"d":4,"e":5})");
    QCOMPARE(layered({&none, &list}), "{}");

    // Thousands of keys in three layers, overlapping, some with large texts: the text of the
    // map that one by one gives.
    Json many = Json::object();
    Json more = Json::object();
    Json top = Json::object();
    for (int i = 0; i < 3000; ++i) {
        // The steps of 2, 3 and 5 make the layers overlap in part. key30 is in all three, at i =
        // 15, 10 and 6; it keeps its place from `many` and ends with {"i":6} from `top`.
        many["key" + std::to_string(i * 2)] = i;
        more["key" + std::to_string(i * 3)] = std::string(i % 500 == 0 ? 1 << 16 : 3, 'x');
        top["key" + std::to_string(i * 5)] = Json{{"i", i}};
    }
    const Json expected = oneByOne({&many, &more, &top});
    const std::string text = layeredMembersJsonText({&many, &more, &top});
    QVERIFY(tryParseJson(text) == expected);
    // Comparing the texts as well pins the exact order and formatting, not just a value that
    // parses.
    QCOMPARE(QString::fromStdString(text), jsonText(expected));
}

QTEST_GUILESS_MAIN(tst_Json)
#include "tst_json.moc"

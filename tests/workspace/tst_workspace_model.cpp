/*
 * Checks how requests, responses, folders and collections are read from JSON and written back, how
 * they get ids, and how whole collections become JSON text. Table rows feed input text through
 * readBack, which converts it to a model object and back, and the result is compared as text, so
 * member order counts too. Tests of ids set a FakeClock first and then work out the exact id from
 * the fake time. The remaining tests build or change model objects directly and look at what is
 * shared and what is a separate copy.
 */
#include "common/Json.h"
#include "workspace/ApiCollection.h"
#include "workspace/ApiResponse.h"
#include "workspace/WorkspaceJsonText.h"
#include "support/FakeClock.h"

#include <QRegularExpression>
#include <QTest>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;
using ostrevan::testing::FakeClock;

namespace {

// Far ahead of the real clock, so ids made earlier in the process never exceed the fake time.
constexpr std::int64_t kFakeNow = 4'000'000'000'000'000;

// Comparing compact text instead of Json values makes a wrong member order fail, and a failing
// QCOMPARE prints both texts.
QByteArray dumped(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// The JSON form of the object read from `input` as `kind`.
Json readBack(const QString &kind, const Json &input)
{
    // A failed conversion throws JsonTypeError, which passes through here to the caller. Any kind
    // other than the three named ones is read as a collection, so a mistyped kind in a row does
    // not fail by itself.
    if (kind == "request")
        return ApiRequest::fromJson(input)->toJson();
    if (kind == "response")
        return ApiResponse::fromJson(input).toJson();
    if (kind == "folder")
        return ApiFolder::fromJson(input)->toJson();
    return ApiCollection::fromJson(input)->toJson();
}

// The two numbers in a collection id, or -1 for both when the id has another form. The pattern
// admits digits only, so -1 can't come from a real match, and a check against the fake time then
// fails.
struct CollectionIdParts
{
    qint64 micros = -1;
    qint64 counter = -1;
};

CollectionIdParts collectionIdParts(const std::string &id)
{
    // The anchors reject any text before or after the two numbers. The pattern is static so that
    // it is built once.
    static const QRegularExpression form(u"^collection-(\\d+)-(\\d+)$"_s);
    const auto match = form.match(QString::fromStdString(id));
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

// A collection whose folders nest `depth` deep, the innermost one holding request "deep". Built
// from the inside out, so the test itself never recurses.
Json nestedFolders(int depth)
{
    // The innermost folder carries the highest number. For depth 3 this is f3, and the loop then
    // wraps it in f2 and f1, which leaves f1 as the folder directly in the collection. With depth
    // 1 the loop does not run.
    Json folder = {{"id", "f" + std::to_string(depth)}, {"requests", {{{"id", "deep"}}}}};
    for (int level = depth - 1; level >= 1; --level) {
        Json outer = {{"id", "f" + std::to_string(level)}, {"folders", Json::array()}};
        // Moving the chain into its new parent avoids copying all inner levels on each round,
        // which would add up at 5,000 levels. The moved-from variable gets a new value on the next
        // line before it is used again.
        outer["folders"].push_back(std::move(folder));
        folder = std::move(outer);
    }
    Json collection = {{"id", "c"}, {"folders", Json::array()}};
    collection["folders"].push_back(std::move(folder));
    return collection;
}

} // namespace

// Qt Test runs the slots in the order they are declared here, and a slot ending in _data only
// supplies rows for its namesake. The tests with a fake clock start at ever later times (about
// 0.1, 2,000 and 3,000 seconds past kFakeNow), so ids made by an earlier one stay below the time a
// later one expects.
class tst_WorkspaceModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromJson_data();
    void fromJson();
    void missingIdsComeFromTheClock();
    void collectionIds();
    void emptyForms();
    void copyIsIndependent();
    void toJsonIsASnapshot();
    void folderNesting_data();
    void folderNesting();
    void jsonTextWrittenFromTheModel();
};

// Each row is one run of fromJson(). The column names must match the names fetched there, and the
// streamed values must match the column types and order.
void tst_WorkspaceModel::fromJson_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // empty: the conversion must fail

    // Requests.
    QTest::newRow("request: missing members take defaults")
        << "request" << R"({"id":"7"})"_ba
        << R"({"id":"7","name":"Request","method":"GET","url":"","headers":{},"body":""})"_ba;
    QTest::newRow("request: null members take defaults")
        << "request"
        << R"({"id":"7","name":null,"method":null,"url":null,"headers":null,"body":null})"_ba
        << R"({"id":"7","name":"Request","method":"GET","url":"","headers":{},"body":""})"_ba;
    // An empty text is kept as it stands, unlike null or a missing member. This includes the id:
    // "" does not lead to a new id from the clock.
    QTest::newRow("request: empty texts are values")
        << "request" << R"({"id":"","name":"","method":"","url":"","body":""})"_ba
        << R"({"id":"","name":"","method":"","url":"","headers":{},"body":""})"_ba;
    QTest::newRow("request: member order, header order, free text, other keys ignored")
        << "request"
        << R"({"extra":1,"body":"b","headers":{"X-B":"2","X-A":"1"},"url":"not a url {{host}}","method":"fetch","name":"N","id":"r"})"_ba
        << R"({"id":"r","name":"N","method":"fetch","url":"not a url {{host}}","headers":{"X-B":"2","X-A":"1"},"body":"b"})"_ba;
    QTest::newRow("request: number as name") << "request" << R"({"id":"7","name":5})"_ba
                                             << QByteArray();
    QTest::newRow("request: number as id") << "request" << R"({"id":7})"_ba << QByteArray();
    QTest::newRow("request: bool as method") << "request" << R"({"method":true})"_ba
                                             << QByteArray();
    QTest::newRow("request: list as url") << "request" << R"({"url":[]})"_ba << QByteArray();
    QTest::newRow("request: map as body") << "request" << R"({"body":{}})"_ba << QByteArray();
    QTest::newRow("request: list as headers") << "request" << R"({"headers":[]})"_ba
                                              << QByteArray();
    QTest::newRow("request: number as header value")
        << "request" << R"({"headers":{"a":"1","b":5}})"_ba << QByteArray();
    // Null stands for a default only as a member of the object itself. Inside the headers map it
    // is an error like any other value that is not text.
    QTest::newRow("request: null as header value")
        << "request" << R"({"headers":{"a":null}})"_ba << QByteArray();
    QTest::newRow("request: not a map") << "request" << R"(["id"])"_ba << QByteArray();

    // Responses.
    QTest::newRow("response: missing members take defaults")
        << "response" << R"({})"_ba << R"({"statusCode":null,"headers":{},"body":""})"_ba;
    QTest::newRow("response: all members")
        << "response" << R"({"body":"ok","headers":{"b":"1","a":"2"},"statusCode":404})"_ba
        << R"({"statusCode":404,"headers":{"b":"1","a":"2"},"body":"ok"})"_ba;
    QTest::newRow("response: text status code") << "response" << R"({"statusCode":"200"})"_ba
                                                << QByteArray();
    QTest::newRow("response: fractional status code")
        << "response" << R"({"statusCode":200.5})"_ba << QByteArray();
    // The number is the largest unsigned 64-bit value. It has to be refused, since a plain cast to
    // a signed type would turn it into -1.
    QTest::newRow("response: status code out of range")
        << "response" << R"({"statusCode":18446744073709551615})"_ba << QByteArray();
    QTest::newRow("response: number as header value")
        << "response" << R"({"headers":{"a":1}})"_ba << QByteArray();

    // Folders.
    QTest::newRow("folder: missing members take defaults")
        << "folder" << R"({"id":"f"})"_ba << R"({"id":"f","name":"Folder","folders":[],"requests":[]})"_ba;
    // The inner folder shows that null for a list reads as an empty list, and the outer one that
    // an empty name is kept. Folders write sub-folders before requests, whereas collections write
    // requests first.
    QTest::newRow("folder: nested, sub-folders before requests")
        << "folder"
        << R"({"requests":[{"id":"r","name":"R"}],"folders":[{"id":"g","folders":null}],"name":"","id":"f"})"_ba
        << R"({"id":"f","name":"","folders":[{"id":"g","name":"Folder","folders":[],"requests":[]}],"requests":[{"id":"r","name":"R","method":"GET","url":"","headers":{},"body":""}]})"_ba;
    QTest::newRow("folder: map as folders") << "folder" << R"({"folders":{}})"_ba << QByteArray();
    QTest::newRow("folder: list element not a map")
        << "folder" << R"({"requests":[{"id":"r"},"r2"]})"_ba << QByteArray();
    // The bad header value sits in a request three folders down. The whole conversion must fail,
    // not just drop that request or folder.
    QTest::newRow("folder: failure deep inside")
        << "folder"
        << R"({"id":"f","folders":[{"id":"g","folders":[{"id":"h","requests":[{"id":"r","headers":{"a":5}}]}]}]})"_ba
        << QByteArray();

    // Collections.
    QTest::newRow("collection: missing members take defaults")
        << "collection" << R"({"id":"c"})"_ba
        << R"({"id":"c","name":"Collection","requests":[],"folders":[]})"_ba;
    // Both orders show up in one output: the collection writes requests first, and the folder
    // inside it writes folders first.
    QTest::newRow("collection: nested, requests before folders")
        << "collection"
        << R"({"folders":[{"id":"f","requests":[{"id":"r2"}]}],"requests":[{"id":"r1"}],"name":"C","id":"c"})"_ba
        << R"({"id":"c","name":"C","requests":[{"id":"r1","name":"Request","method":"GET","url":"","headers":{},"body":""}],"folders":[{"id":"f","name":"Folder","folders":[],"requests":[{"id":"r2","name":"Request","method":"GET","url":"","headers":{},"body":""}]}]})"_ba;
    QTest::newRow("collection: number as name") << "collection" << R"({"id":"c","name":1})"_ba
                                                << QByteArray();
    QTest::newRow("collection: failing request")
        << "collection" << R"({"id":"c","requests":[{"id":"r"},{"id":"s","body":3}]})"_ba
        << QByteArray();
    QTest::newRow("collection: failing request in a folder")
        << "collection" << R"({"id":"c","folders":[{"id":"f","requests":[{"url":false}]}]})"_ba
        << QByteArray();
    // Null is accepted in place of a whole list but not as an element of one.
    QTest::newRow("collection: folder element not a map")
        << "collection" << R"({"id":"c","folders":[null]})"_ba << QByteArray();
}

void tst_WorkspaceModel::fromJson()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // Parsing happens outside the exception check, so a row with malformed JSON shows up as an
    // error and can't pass for an expected failure.
    const Json json = Json::parse(input.toStdString());
    // No JSON value is written as an empty text, so an empty expectation can't be confused with a
    // real result.
    if (expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, readBack(kind, json));
        return;
    }
    QCOMPARE(dumped(readBack(kind, json)), expected);
}

void tst_WorkspaceModel::missingIdsComeFromTheClock()
{
    // The conversions take no clock argument, so the fake clock has to exist before the calls
    // whose ids are checked.
    FakeClock clock(kFakeNow + 123'456);
    const auto request = ApiRequest::fromJson(Json::object());
    // Request ids count milliseconds, and the division drops the rest: 4000000000123456
    // microseconds give the id 4000000000123.
    QCOMPARE(request->id, std::to_string((kFakeNow + 123'456) / 1000));
    QCOMPARE(request->name, "Request");

    // Made within the same millisecond, the next id still differs.
    const auto second = ApiRequest::fromJson(Json::object());
    // The clock has not moved, so the second id is the first plus one, 4000000000124.
    QCOMPARE(second->id, std::to_string((kFakeNow + 123'456) / 1000 + 1));

    // Folder ids count microseconds, not milliseconds. The 10 ms add 10,000 to 123,456, which
    // gives the 133,456 expected below.
    clock.advanceMillis(10);
    const auto folder = ApiFolder::fromJson(Json::object());
    QCOMPARE(QString::fromStdString(folder->id), QString::number(kFakeNow + 133'456));
    QCOMPARE(folder->name, "Folder");
}

void tst_WorkspaceModel::collectionIds()
{
    FakeClock clock(kFakeNow + 2'000'000'000);
    const auto first = collectionIdParts(newCollectionId());
    QCOMPARE(first.micros, kFakeNow + 2'000'000'000);
    // The counter is shared by the whole process and may have been used by earlier tests, so only
    // its sign is checked here. Later checks are relative: if this value is n, the ids made below
    // get n+1, n+2, n+3 and n+4.
    QVERIFY(first.counter > 0);

    // Same microsecond: the counter keeps them apart.
    const auto second = collectionIdParts(newCollectionId());
    QCOMPARE(second.micros, first.micros);
    QCOMPARE(second.counter, first.counter + 1);

    // A missing id uses up one counter value; a failing conversion uses up none.
    clock.advanceMicros(5);
    const auto read = ApiCollection::fromJson(Json::object());
    QCOMPARE(read->name, "Collection");
    QVERIFY(read->requests.empty());
    QVERIFY(read->folders.empty());
    const auto readParts = collectionIdParts(read->id);
    QCOMPARE(readParts.micros, first.micros + 5);
    QCOMPARE(readParts.counter, second.counter + 1);

    QVERIFY_THROWS_EXCEPTION(JsonTypeError, ApiCollection::fromJson(Json{{"name", 1}}));
    // The failed read came between n+2 and this id. Had it taken a counter value, this one would
    // be n+4 and not n+3.
    QCOMPARE(collectionIdParts(newCollectionId()).counter, readParts.counter + 1);

    // A given id, even an empty one, is kept and makes no new id.
    QCOMPARE(ApiCollection::fromJson(Json{{"id", ""}})->id, "");
    QCOMPARE(collectionIdParts(newCollectionId()).counter, readParts.counter + 2);
}

void tst_WorkspaceModel::emptyForms()
{
    FakeClock clock(kFakeNow + 3'000'000'000);

    const auto request = ApiRequest::empty();
    // The exact time is expected here, without an added one. That holds because request ids made
    // by the earlier tests are all smaller than this fake time.
    QCOMPARE(request->id, std::to_string((kFakeNow + 3'000'000'000) / 1000));
    // The name is "New Request", while fromJson fills in "Request" for a missing name. The id was
    // checked above, so it is simply reused in the expected value.
    QCOMPARE(dumped(request->toJson()),
             dumped(Json{{"id", request->id},
                         {"name", "New Request"},
                         {"method", "GET"},
                         {"url", kSampleRequestUrl},
                         {"headers", Json::object()},
                         {"body", ""}}));
    // Only the scheme and the end of the path are fixed, which leaves the host in the constant
    // free to change.
    const QString url = QString::fromUtf8(kSampleRequestUrl);
    QVERIFY(url.startsWith("https://"));
    QVERIFY(url.endsWith("/posts/1"));

    QCOMPARE(dumped(ApiResponse::empty().toJson()), R"({"statusCode":null,"headers":{},"body":""})"_ba);

    clock.advanceMillis(1);
    const auto collection = ApiCollection::empty();
    QCOMPARE(collectionIdParts(collection->id).micros, kFakeNow + 3'000'001'000);
    QCOMPARE(collection->name, "My Collection");
    QCOMPARE(collection->requests.size(), 1u);
    QCOMPARE(collection->requests.front()->name, "New Request");
    QVERIFY(collection->folders.empty());
}

void tst_WorkspaceModel::copyIsIndependent()
{
    const auto source = ApiRequest::fromJson(Json::parse(
        R"({"id":"r","name":"N","method":"PUT","url":"u","headers":{"A":"1","B":"2"},"body":"b"})"));
    const auto copy = source->copy();
    // This compares the pointers, so it demands a second object; the next line demands equal
    // content.
    QVERIFY(copy != source);
    QCOMPARE(dumped(copy->toJson()), dumped(source->toJson()));

    // Changes are made on both sides in turn. If the two shared one header map, the edits to the
    // copy would show in the source, or the erase in the source would show in the copy.
    copy->headers.set("A", "changed");
    copy->headers.set("C", "3");
    QCOMPARE(source->headers, (HeaderMap{{"A", "1"}, {"B", "2"}}));

    source->headers.erase("B");
    QCOMPARE(copy->headers, (HeaderMap{{"A", "changed"}, {"B", "2"}, {"C", "3"}}));
}

// The first two rows lie on either side of the limit, so moving it by one in the reader alone
// fails a row. The last row checks that a very long chain is refused in the same way.
void tst_WorkspaceModel::folderNesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("readable");
    QTest::newRow("at the bound") << maxFolderDepth << true;
    QTest::newRow("one past the bound") << maxFolderDepth + 1 << false;
    QTest::newRow("5,000 deep") << 5000 << false;
}

void tst_WorkspaceModel::folderNesting()
{
    QFETCH(int, depth);
    QFETCH(bool, readable);
    const Json json = nestedFolders(depth);
    if (!readable) {
        // The message is checked along with the type, because JsonTypeError is also thrown for
        // members of the wrong type. A failure for such a reason must not count as the depth limit
        // at work.
        try {
            ApiCollection::fromJson(json);
            QFAIL("folders nested too deeply were read");
        } catch (const JsonTypeError &error) {
            QVERIFY2(std::string_view(error.what()).find("nested too deeply") != std::string::npos,
                     error.what());
        }
        // A folder counts its own depth from 1: the same chain read from its second folder is
        // one level shallower.
        if (depth == maxFolderDepth + 1)
            QVERIFY(ApiFolder::fromJson(json["folders"][0]["folders"][0]));
        return;
    }
    const auto collection = ApiCollection::fromJson(json);
    // Follows the first sub-folder from level to level with a loop. For a chain of depth 3 it
    // visits f1, f2 and f3 and counts 3. The raw pointers stay valid because the collection owns
    // the folders.
    int levels = 0;
    for (const ApiFolder *folder = collection->folders[0].get(); folder;
         folder = folder->folders.empty() ? nullptr : folder->folders[0].get()) {
        ++levels;
        if (folder->folders.empty())
            QCOMPARE(folder->requests[0]->id, "deep");
    }
    // A reader that silently cut the chain short would give a smaller count here.
    QCOMPARE(levels, depth);
    // The input itself can't serve as the expected text, since nestedFolders leaves out names and
    // other members that toJson writes. A second read of the same input is used instead.
    QCOMPARE(dumped(collection->toJson()), dumped(ApiCollection::fromJson(json)->toJson()));
}

void tst_WorkspaceModel::toJsonIsASnapshot()
{
    const auto request = ApiRequest::fromJson(Json::parse(R"({"id":"r","headers":{"A":"1"}})"));
    Json json = request->toJson();
    // The nested map is changed as well as a top-level member, so a result that still referred to
    // the request's own headers would be noticed.
    json["headers"]["B"] = "2";
    json["name"] = "renamed";
    QCOMPARE(request->headers, (HeaderMap{{"A", "1"}}));
    QCOMPARE(request->name, "Request");
}

void tst_WorkspaceModel::jsonTextWrittenFromTheModel()
{
    // Texts that the library escapes, text that is not valid UTF-8 (replaced), other scripts,
    // nesting, empty lists and maps: the text written from the model is the library's own.
    auto odd = [](const std::string &tag) {
        // The byte ff never occurs in UTF-8, and c3 starts a two-byte character but is followed by
        // a space, so both are invalid. The tag keeps the texts of different members apart, so
        // swapped members show up in the comparison.
        return tag + " \"q\" \\ \b\f\n\r\t " + std::string("\x01\x1f\x7f", 3) +
               " caf\xc3\xa9 \xe2\x82\xac " + std::string("\xff\xc3", 2) + " /";
    };
    auto request = [&](const std::string &id) {
        return std::make_shared<ApiRequest>(id, odd("name"), "PATCH", odd("https://x.test/?a="),
                                            HeaderMap{{odd("H"), odd("v")}, {"Accept", "*/*"}},
                                            odd("body"));
    };
    auto inner = std::make_shared<ApiFolder>(odd("f2"), "", std::vector<ApiFolderPtr>{},
                                             std::vector<ApiRequestPtr>{request("r3")});
    // The folder constructor takes folders before requests and the collection constructor the
    // other way round, as in their JSON. The element types differ, so a swapped pair of these
    // typed lists does not compile.
    auto outer = std::make_shared<ApiFolder>("f1", odd("folder"), std::vector<ApiFolderPtr>{inner},
                                             std::vector<ApiRequestPtr>{request("r2"), request("")});
    // One collection with nesting and odd texts, one with every member empty, and the sample one.
    // Together they also cover the separators between list elements.
    std::vector<ApiCollectionPtr> collections{
        std::make_shared<ApiCollection>("c1", odd("coll"), std::vector<ApiRequestPtr>{request("r1")},
                                        std::vector<ApiFolderPtr>{outer}),
        std::make_shared<ApiCollection>("", "", std::vector<ApiRequestPtr>{},
                                        std::vector<ApiFolderPtr>{}),
        ApiCollection::empty()};

    // Built before any edit and never rebuilt, so it keeps the old content and can still vouch for
    // the old text at the end.
    Json list = Json::array();
    for (const auto &collection : collections)
        list.push_back(collection->toJson());
    QCOMPARE(QByteArray::fromStdString(collectionsJsonText(collections)),
             QByteArray::fromStdString(dumpJson(list)));
    QCOMPARE(QByteArray::fromStdString(collectionsJsonText({})), "[]"_ba);

    // The shared text is the same text while the collections write the same, and a new one,
    // the library's again, once they change in place; the collections of another workspace
    // with equal content share it too.
    const std::shared_ptr<const std::string> shared = sharedCollectionsJsonText(collections);
    QCOMPARE(QByteArray::fromStdString(*shared), QByteArray::fromStdString(dumpJson(list)));
    // Compares pointers, not text: the second call must hand out the same string object.
    QCOMPARE(sharedCollectionsJsonText(collections), shared);
    // The field is changed directly, with no call that announces it, so the shared text has to
    // notice the change from the content of the collections.
    collections.front()->requests.front()->url += "&b=2";
    const std::shared_ptr<const std::string> changed = sharedCollectionsJsonText(collections);
    QVERIFY(changed != shared);
    QCOMPARE(*changed, collectionsJsonText(collections));
    QCOMPARE(*shared, dumpJson(list)); // what a script was given stays as it was
    QCOMPARE(*sharedCollectionsJsonText({}), "[]");
    // Compared as text, not as pointers. Another list was asked for in between, and the test does
    // not demand the same string object after that.
    QCOMPARE(*sharedCollectionsJsonText(collections), *changed);
}

// Supplies main() with a core application and no GUI. The moc output has to be included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_WorkspaceModel)
#include "tst_workspace_model.moc"

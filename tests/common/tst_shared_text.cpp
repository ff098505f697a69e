#include "common/SharedText.h"
#include "workspace/ApiRequest.h"
#include "workspace/ApiResponse.h"
#include "workspace/LargeSnapshotTexts.h"

#include <QTest>

using namespace ostrevan;

class tst_SharedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copiesShareOneBlockUntilReplaced()
    {
        const SharedText body(std::string(200000, 'b'));
        SharedText copy = body;
        QVERIFY(copy.sameBlockAs(body));
        QCOMPARE(copy.str().data(), body.str().data());
        const ApiResponse response(200, {}, body);
        const ApiResponse second = response;
        QCOMPARE(second.body.str().data(), body.str().data());
        const ApiRequest request("r1", "Upload", "POST", "https://example.test/", {}, body);
        QCOMPARE(request.copy()->body.str().data(), body.str().data());

        // Another text replaces the copy's block; the holders of the old one keep theirs.
        copy = "new";
        QCOMPARE(copy.str(), std::string("new"));
        QCOMPARE(body.size(), std::size_t(200000));
        QCOMPARE(second.body.str().data(), body.str().data());

        // Equal texts in different blocks are equal; none is the empty text.
        QVERIFY(SharedText(std::string("abc")) == SharedText(std::string("abc")));
        QVERIFY(!(SharedText(std::string("abc")) == SharedText(std::string("abd"))));
        QVERIFY(SharedText() == SharedText(std::string()));
        QVERIFY(SharedText().empty());
        QCOMPARE(SharedText().shared()->size(), std::size_t(0));
    }

    void readsAndWritesAsJsonText()
    {
        const SharedText text(std::string("a \"quoted\" line\n"));
        const Json json = text;
        const std::string expected = "\"a \\\"quoted\\\" line\\n\"";
        QCOMPARE(dumpJson(json), expected);
        QVERIFY(json.get<SharedText>() == text);
        const ApiResponse response(201, {{"X", "1"}}, text);
        QVERIFY(ApiResponse::fromJson(response.toJson()).body == text);
    }

    void aSaveHoldsTheResponsesBlockOnce()
    {
        // The save's copy takes the response's block and marks every equal text after it.
        const SharedText body(std::string(LargeSnapshotTexts::largeTextBytes + 10, 'r'));
        const long holders = body.shared().use_count();
        LargeSnapshotTexts texts;
        const Json response = texts.copyText(body);
        const Json data = texts.copy(Json{{"lastResponseBody", body.str()}, {"small", "s"}});
        QCOMPARE(body.shared().use_count(), holders + 1);
        QCOMPARE(texts.marks(), std::size_t(2));
        QVERIFY(data.at("lastResponseBody") == response);
        std::string written = dumpJson(Json{{"response", response}, {"data", data}});
        QCOMPARE(texts.fillIn(written), std::size_t(2));
        QCOMPARE(written, dumpJson(Json{{"response", body.str()},
                                        {"data", {{"lastResponseBody", body.str()},
                                                  {"small", "s"}}}}));
    }
};

QTEST_GUILESS_MAIN(tst_SharedText)
#include "tst_shared_text.moc"

#include "support/FakePreferencesStore.h"
#include "support/RecordingChangeListener.h"
#include "support/JsonText.h"
#include "workspace/AppState.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_PluginData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void setPluginData_data();
    void setPluginData();
    void setPluginDataNotifiesOnRequestAndNeverWrites_data();
    void setPluginDataNotifiesOnRequestAndNeverWrites();
    void views_data();
    void views();

private:
    std::unique_ptr<QTemporaryDir> supportDir;
};

void tst_PluginData::init()
{
    supportDir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
}

void tst_PluginData::setPluginData_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: the key is absent
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("maps merge one level deep")
        << R"({"a":1,"b":{"x":1}})"_ba << R"({"b":{"y":2}})"_ba << R"({"a":1,"b":{"y":2}})"_ba;
    QTest::newRow("members of the value replace and extend")
        << R"({"a":1,"b":2})"_ba << R"({"c":3,"a":"one"})"_ba << R"({"a":"one","b":2,"c":3})"_ba;
    QTest::newRow("list over map replaces") << R"({"a":1})"_ba << "[1,2]"_ba << "[1,2]"_ba;
    QTest::newRow("map over list replaces") << "[1]"_ba << R"({"a":1})"_ba << R"({"a":1})"_ba;
    QTest::newRow("map over text replaces") << R"("t")"_ba << R"({"a":1})"_ba << R"({"a":1})"_ba;
    QTest::newRow("null keeps the key") << R"({"a":1})"_ba << "null"_ba << "null"_ba;
    QTest::newRow("new key is appended") << QByteArray() << R"({"a":1})"_ba << R"({"a":1})"_ba;
}

void tst_PluginData::setPluginData()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    AppState state;
    state.pluginData = Json{{"first", 0}};
    if (!before.isEmpty())
        state.pluginData["k"] = json(before);
    state.pluginData["last"] = 0;

    state.setPluginData("k", json(value));

    Json expected = Json{{"first", 0}};
    if (!before.isEmpty())
        expected["k"] = json(after);
    expected["last"] = 0;
    if (before.isEmpty())
        expected["k"] = json(after);
    QCOMPARE(dumpJson(state.pluginData), dumpJson(expected));
}

void tst_PluginData::setPluginDataNotifiesOnRequestAndNeverWrites_data()
{
    QTest::addColumn<bool>("notify");
    QTest::newRow("notify") << true;
    QTest::newRow("silent") << false;
}

void tst_PluginData::setPluginDataNotifiesOnRequestAndNeverWrites()
{
    QFETCH(bool, notify);
    auto store = std::make_shared<FakePreferencesStore>();
    AppState state(store);
    RecordingChangeListener listener(state);
    int seenValue = -1;
    connect(&state, &AppState::changed, this,
            [&] { seenValue = state.pluginData.value("p", Json::object()).value("n", 0); });

    state.setPluginData("p", Json{{"n", 7}}, notify);
    QTest::qWait(200); // longer than a delayed save

    QCOMPARE(listener.count, notify ? 1 : 0);
    if (notify)
        QCOMPARE(seenValue, 7); // listeners see the new map
    QVERIFY(store->writes.isEmpty());
    QVERIFY(!QFile::exists(supportDir->filePath("app_state.json")));
}

void tst_PluginData::views_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("persistence"); // also the exported snapshot's plugin data
    QTest::addColumn<QByteArray>("runtime");
    QTest::newRow("secret, transient and runtime-only entries")
        << R"({"openAiApiKey":"sk-1","uiRobot":{},"runtimeHiddenTargets":["a"],"inputDiagnostics":{}})"_ba
        << R"({"inputDiagnostics":{}})"_ba
        << R"({"runtimeHiddenTargets":["a"],"inputDiagnostics":{}})"_ba;
    QTest::newRow("every filtered key")
        << R"({"uiTargetRegistry":1,"uiRobot":2,"pendingUiRobotRun":3,"runtimeInteractionRecorder":4,)"
           R"("pluginDebugLogs":5,"runtimeHiddenTargets":6,"runtimeNodeOverrides":7,)"
           R"("runtimeNodeMutations":8,"uiRobotLastRun":9,"openAiApiKey":10,"my.plugin":11})"_ba
        << R"({"uiRobotLastRun":9,"my.plugin":11})"_ba
        << R"({"runtimeInteractionRecorder":4,"runtimeHiddenTargets":6,"runtimeNodeOverrides":7,)"
           R"("runtimeNodeMutations":8,"my.plugin":11})"_ba;
    QTest::newRow("null entries are kept")
        << R"({"b":null,"a":{"x":null}})"_ba << R"({"b":null,"a":{"x":null}})"_ba
        << R"({"b":null,"a":{"x":null}})"_ba;
}

void tst_PluginData::views()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, persistence);
    QFETCH(QByteArray, runtime);
    AppState state;
    state.pluginData = json(data);

    QCOMPARE(dumpJson(state.pluginDataForPersistence()), dumpJson(json(persistence)));
    QCOMPARE(dumpJson(state.exportSnapshot()["pluginData"]), dumpJson(json(persistence)));
    QCOMPARE(dumpJson(state.pluginDataForRuntime()), dumpJson(json(runtime)));
    QCOMPARE(dumpJson(state.toRuntimeJson()["pluginData"]), dumpJson(json(runtime)));
    QCOMPARE(dumpJson(state.pluginData), dumpJson(json(data))); // the live map keeps everything
}

QTEST_GUILESS_MAIN(tst_PluginData)
#include "tst_plugin_data.moc"

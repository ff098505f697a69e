/*
 * Exercises AppState's plugin data map: how a write merges or replaces an entry, when it notifies,
 * which entries each view exposes, and how the size limit applies to writes and reads. Most tests
 * pair a table of JSON texts with a body that parses them, puts the starting map straight into the
 * public pluginData member, calls one AppState method and compares the result. Seeding directly
 * skips setPluginData and its limit check, so a test can start from an entry that a write would
 * refuse. Each run gets its own temporary support directory before the test body creates its
 * AppState.
 */
#include "support/FakePreferencesStore.h"
#include "support/RecordingChangeListener.h"
#include "support/JsonText.h"
#include "common/Failure.h"
#include "workspace/AppState.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::size_t limit = AppState::pluginDataValueLimit;

// A text whose JSON text is `length` bytes long.
Json textOfLength(std::size_t length)
{
    // The two quotes around the text count towards its JSON length and 'x' needs no escaping, so
    // length 100 gives 98 characters. A length below 2 would wrap around, as the type is unsigned.
    return std::string(length - 2, 'x');
}

// `text` parsed, with every text "@L", "@L+n", "@L-n" or "@n" replaced by a text whose JSON text
// is that many bytes long, L being the limit.
Json withLongTexts(const QByteArray &text)
{
    // Held in a std::function so that the lambda can call itself. It rewrites values in place at
    // any depth; member names are left alone.
    std::function<void(Json &)> expand = [&](Json &value) {
        if (value.is_structured()) {
            for (Json &member : value)
                expand(member);
            return;
        }
        if (!value.is_string() || !value.get_ref<const std::string &>().starts_with('@'))
            return;
        const QString spec = QString::fromStdString(value.get<std::string>()).mid(1);
        const bool relative = spec.startsWith(u'L');
        // For "@L" the remaining text is empty and converts to 0, which gives the limit itself. A
        // leading sign is parsed too, so "@L-111" yields -111 and "@100" yields 100.
        const qlonglong offset = relative ? spec.mid(1).toLongLong() : spec.toLongLong();
        // The sum is made in signed arithmetic so that a negative offset works before the
        // conversion back to an unsigned size.
        value = textOfLength(relative ? std::size_t(qlonglong(limit) + offset) : std::size_t(offset));
    };
    Json value = json(text);
    expand(value);
    return value;
}

} // namespace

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
    void oversizedEntriesAreRefused_data();
    void oversizedEntriesAreRefused();
    void oversizedEntriesReachPluginCodeAsAMarker();

private:
    std::unique_ptr<QTemporaryDir> supportDir;
};

// Qt Test calls this before every data row, so no row sees files left by another. The new
// directory exists before the old one is deleted, and the variable must be set before the test
// body constructs an AppState.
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
    // The merge covers the entry's direct members: "b" is replaced as a whole, so its old "x" is
    // lost while "a" stays.
    QTest::newRow("maps merge one level deep")
        << R"({"a":1,"b":{"x":1}})"_ba << R"({"b":{"y":2}})"_ba << R"({"a":1,"b":{"y":2}})"_ba;
    QTest::newRow("members of the value replace and extend")
        << R"({"a":1,"b":2})"_ba << R"({"c":3,"a":"one"})"_ba << R"({"a":"one","b":2,"c":3})"_ba;
    QTest::newRow("list over map replaces") << R"({"a":1})"_ba << "[1,2]"_ba << "[1,2]"_ba;
    QTest::newRow("map over list replaces") << "[1]"_ba << R"({"a":1})"_ba << R"({"a":1})"_ba;
    QTest::newRow("map over text replaces") << R"("t")"_ba << R"({"a":1})"_ba << R"({"a":1})"_ba;
    // Null is stored as a value and does not remove the entry.
    QTest::newRow("null keeps the key") << R"({"a":1})"_ba << "null"_ba << "null"_ba;
    QTest::newRow("new key is appended") << QByteArray() << R"({"a":1})"_ba << R"({"a":1})"_ba;
}

void tst_PluginData::setPluginData()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    AppState state;
    // "first" and "last" surround "k" so that the comparison also shows its position: an existing
    // key keeps its place, a new one goes after "last".
    state.pluginData = Json{{"first", 0}};
    if (!before.isEmpty())
        state.pluginData["k"] = json(before);
    state.pluginData["last"] = 0;

    state.setPluginData("k", json(value));

    Json expected = Json{{"first", 0}};
    if (!before.isEmpty())
        expected["k"] = json(after);
    expected["last"] = 0;
    // An absent key is added to the expected map after "last", since insertion order shows in the
    // dumped text.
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
    // No stored value is -1, so a listener that never ran cannot pass for one that read 7.
    int seenValue = -1;
    // Reads the map from inside the signal, which proves that the value is stored before changed
    // is emitted.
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
    // Neither view contains the other: "uiRobotLastRun" is saved but hidden at run time, while
    // "runtimeHiddenTargets" is the reverse. "my.plugin" stands for an ordinary key, which passes
    // both filters.
    QTest::newRow("every filtered key")
        << R"({"uiTargetRegistry":1,"uiRobot":2,"pendingUiRobotRun":3,"runtimeInteractionRecorder":4,)"
           R"("pluginDebugLogs":5,"runtimeHiddenTargets":6,"runtimeNodeOverrides":7,)"
           R"("runtimeNodeMutations":8,"uiRobotLastRun":9,"openAiApiKey":10,"my.plugin":11,)"
           R"("runtimeInteractionRecorderReplayActive":true})"_ba
        << R"({"uiRobotLastRun":9,"my.plugin":11})"_ba
        << R"({"runtimeInteractionRecorder":4,"runtimeHiddenTargets":6,"runtimeNodeOverrides":7,)"
           R"("runtimeNodeMutations":8,"my.plugin":11,"runtimeInteractionRecorderReplayActive":true})"_ba;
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

    // The saved form and the exported snapshot must agree, as must the two runtime forms below, so
    // a change to one filter has to reach both of its users.
    QCOMPARE(dumpJson(state.pluginDataForPersistence()), dumpJson(json(persistence)));
    QCOMPARE(dumpJson(state.exportSnapshot()["pluginData"]), dumpJson(json(persistence)));
    QCOMPARE(dumpJson(state.pluginDataForRuntime()), dumpJson(json(runtime)));
    QCOMPARE(dumpJson(state.toRuntimeJson()["pluginData"]), dumpJson(json(runtime)));
    QCOMPARE(dumpJson(state.pluginData), dumpJson(json(data))); // the live map keeps everything
}

void tst_PluginData::oversizedEntriesAreRefused_data()
{
    QTest::addColumn<QByteArray>("beforeText"); // empty: the key is absent
    QTest::addColumn<QByteArray>("valueText");
    QTest::addColumn<bool>("stored");
    QTest::newRow("a text at the limit") << QByteArray() << R"("@L")"_ba << true;
    QTest::newRow("a text one byte over") << QByteArray() << R"("@L+1")"_ba << false;
    // A list replaces the map, so its own length decides: two brackets plus L-1 bytes is one byte
    // over.
    QTest::newRow("a list over a map") << R"({"a":1})"_ba << R"(["@L-1"])"_ba << false;
    // {"a":A,"b":B} is 11 bytes besides the texts A and B.
    QTest::newRow("merged members at the limit")
        << R"({"a":"@100"})"_ba << R"({"b":"@L-111"})"_ba << true;
    QTest::newRow("merged members one byte over")
        << R"({"a":"@100"})"_ba << R"({"b":"@L-110"})"_ba << false;
    // The old entry takes L-2 bytes and the merged one 19. Adding the lengths of the old entry and
    // the new value would wrongly refuse this, so the limit must apply to the merged result.
    QTest::newRow("a merge that shortens a long member")
        << R"({"a":"@L-14","b":1})"_ba << R"({"a":"short"})"_ba << true;
    // The old text is already over the limit, but it is replaced and does not count.
    QTest::newRow("a short map over a long text") << R"("@L+1")"_ba << R"({"a":1})"_ba << true;
}

// Plugin code cannot grow one entry past the limit, directly or member by member: the write
// fails, nothing changes and nobody is notified.
void tst_PluginData::oversizedEntriesAreRefused()
{
    QFETCH(QByteArray, beforeText);
    QFETCH(QByteArray, valueText);
    QFETCH(bool, stored);
    // Null stands for an absent key here, so no row can use a stored null as its starting entry.
    const Json before = beforeText.isEmpty() ? Json() : withLongTexts(beforeText);
    const Json value = withLongTexts(valueText);
    AppState state;
    state.pluginData = Json{{"first", 0}};
    if (!before.is_null())
        state.pluginData["k"] = before;
    Json expected = state.pluginData;
    // Repeats the merge rule independently: two maps combine member by member, any other pair
    // replaces. A refused write leaves the expected map equal to the starting one.
    if (stored && before.is_object() && value.is_object()) {
        for (const auto &[name, member] : value.items())
            expected["k"][name] = member;
    } else if (stored) {
        expected["k"] = value;
    }
    // Attached after the map is seeded and before the write, so the count covers the write alone.
    RecordingChangeListener listener(state);

    std::string failure;
    // Failure alone is caught; any other exception escapes and fails the test. An empty message
    // afterwards means the write was accepted.
    try {
        state.setPluginData("k", value);
    } catch (const Failure &error) {
        failure = error.what();
    }

    QCOMPARE(QString::fromStdString(failure),
             stored ? QString()
                    : uR"(Plugin data "k" was not stored: its JSON text is longer than 8 MB )"
                      u"(8388608 bytes)."_s);
    QVERIFY(state.pluginData == expected);
    // The call passes no notify argument, so this also pins down that a successful write notifies
    // by default.
    QCOMPARE(listener.count, stored ? 1 : 0);
}

// An entry saved before the limit loads as it was and is saved whole, but plugin code gets a
// marker in its place.
void tst_PluginData::oversizedEntriesReachPluginCodeAsAMarker()
{
    AppState state;
    // "huge" is over the limit because of its wrapping map, "edge" sits exactly on it, and
    // "uiRobot" is both too long and filtered from the runtime view.
    state.pluginData = Json{{"small", 1},
                            {"huge", Json{{"a", textOfLength(limit)}}},
                            {"edge", textOfLength(limit)},
                            {"uiRobot", textOfLength(limit + 1)}};
    // The map {"a":A} adds 6 bytes to A, so the reported size is 8388608 + 6 = 8388614.
    const QString marker =
        uR"({"__truncated":true,"type":"map","bytes":8388614,"limitBytes":8388608})"_s;

    const Json runtime = state.pluginDataForRuntime();
    QCOMPARE(jsonText(runtime["huge"]), marker);
    QCOMPARE(jsonText(state.toRuntimeJson()["pluginData"]["huge"]), marker);
    QVERIFY(runtime["edge"] == state.pluginData["edge"]);
    QVERIFY(runtime["small"] == 1);
    // Filtering wins over the marker: a hidden entry must not show up even as a truncated one.
    QVERIFY(!runtime.contains("uiRobot"));
    QStringList keys;
    for (const auto &[key, value] : runtime.items())
        keys << QString::fromStdString(key);
    // The marker takes the place of the entry it replaces, so the order of the keys is unchanged.
    QCOMPARE(keys, QStringList({u"small"_s, u"huge"_s, u"edge"_s}));
    QVERIFY(state.pluginDataForPersistence()["huge"] == state.pluginData["huge"]);
    // Building the runtime view must leave the live entry at its full length.
    QCOMPARE(jsonTextLength(state.pluginData["huge"]), limit + 6);
}

// The tests need an event loop for the timed wait but no GUI, so a core application is enough. The
// moc output is included because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_PluginData)
#include "tst_plugin_data.moc"

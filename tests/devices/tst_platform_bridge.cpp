#include "devices/DeviceValues.h"
#include "devices/PlatformBridgeService.h"
#include "devices/PlatformResult.h"
#include "support/AwaitTask.h"
#include "support/FakeClipboard.h"
#include "support/JsonText.h"
#include "support/MemorySecretStore.h"
#include "support/ScriptedFilePicker.h"
#include "workspace/AppState.h"
#include "workspace/JsonFilePreferencesStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <set>

#include <sys/stat.h>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_PlatformBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyNameReachesItsOperation();
    void operationNames_data();
    void operationNames();
    void resultForms();
    void coercions();
    void readTextFileLimits_data();
    void readTextFileLimits();
    void readTextFileRefusals();
    void writeTextFile();
    void pickers();
    void clipboard();
    void environment();
    void preferencesKeepTheirTypesAcrossAReload();
    void aiKeyIsHiddenFromSecureStorage();
    void secureValuesAreNotSaved();

private:
    Json run(const QByteArray &action) { return awaitTask(service().run(json(action))); }
    Json run(Json action) { return awaitTask(service().run(std::move(action))); }
    static PlatformBridgeService &service() { return PlatformBridgeService::instance(); }
    QString writeFile(const QString &name, const QByteArray &bytes);
    static QStringList keysOf(const Json &map);

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_PlatformBridge::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("OSTREVAN_SUPPORT_DIR", dir->filePath(u"support"_s).toUtf8());
    service().setPreferences(
        std::make_shared<JsonFilePreferencesStore>(dir->filePath(u"preferences.json"_s)));
}

QString tst_PlatformBridge::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList tst_PlatformBridge::keysOf(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys << QString::fromStdString(key);
    return keys;
}

// Every name of the local operations answers with its operation's result under the name it was
// called by; the first key after `operation` shows which handler ran.
void tst_PlatformBridge::everyNameReachesItsOperation()
{
    MemorySecretStore secrets;
    FakeClipboard board;
    ScriptedFilePicker picker;
    const std::string path = dir->filePath(u"file.txt"_s).toStdString();
    const std::pair<const char *, const char *> names[] = {
        {"capabilities", "categories"},
        {"list", "categories"},
        {"systemInfo", "operatingSystem"},
        {"deviceInfo", "operatingSystem"},
        {"os", "operatingSystem"},
        {"locale", "localeName"},
        {"time", "localeName"},
        {"environment", "count"},
        {"env", "count"},
        {"paths", "current"},
        {"storagePaths", "current"},
        {"writeTextFile", "path"},
        {"file.writeText", "path"},
        {"readTextFile", "path"},
        {"file.readText", "path"},
        {"fileInfo", "path"},
        {"file.info", "path"},
        {"pickFile", "cancelled"},
        {"file.pick", "cancelled"},
        {"pickDirectory", "cancelled"},
        {"directory.pick", "cancelled"},
        {"preferencesWrite", "key"},
        {"preferences.write", "key"},
        {"preferencesKeys", "count"},
        {"preferences.keys", "count"},
        {"preferencesRead", "key"},
        {"preferences.read", "key"},
        {"preferencesDelete", "key"},
        {"preferences.delete", "key"},
        {"clipboardWrite", "textLength"},
        {"clipboard.set", "textLength"},
        {"clipboardRead", "text"},
        {"clipboard.get", "text"},
        {"clipboard", "text"},
        {"secureWrite", "key"},
        {"secureStorage.write", "key"},
        {"secureRead", "key"},
        {"secureStorage.read", "key"},
        {"secureReadAll", "count"},
        {"secureStorage.readAll", "count"},
        {"secureDelete", "key"},
        {"secureStorage.delete", "key"},
        {"secureDeleteAll", "deletedAll"},
        {"secureStorage.deleteAll", "deletedAll"},
    };
    for (const auto &[name, firstKey] : names) {
        const Json result = run(
            Json{{"operation", name}, {"path", path}, {"key", "k"}, {"value", "v"}, {"text", "t"}});
        QVERIFY2(result["ok"] == Json(true), qPrintable(jsonText(result)));
        QCOMPARE(jsonText(result["operation"]), jsonText(Json(name)));
        QCOMPARE(keysOf(result).at(2), QString::fromLatin1(firstKey));
        QCOMPARE(keysOf(result).constLast(), u"updatedAt"_s);
    }
    // 35 operations, 79 names, none twice.
    const std::vector<std::string> all = PlatformBridgeService::operationNames();
    QCOMPARE(all.size(), std::size_t(79));
    QCOMPARE(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

void tst_PlatformBridge::operationNames_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("supported");
    QTest::newRow("no name") << R"({})"_ba << u"capabilities"_s << true;
    QTest::newRow("null fields are skipped")
        << R"({"operation":null,"method":null,"name":"list"})"_ba << u"list"_s << true;
    QTest::newRow("operation before method")
        << R"({"operation":"locale","method":"paths"})"_ba << u"locale"_s << true;
    QTest::newRow("command last") << R"({"command":"os"})"_ba << u"os"_s << true;
    QTest::newRow("mis-cased") << R"({"operation":"Capabilities"})"_ba << u"Capabilities"_s
                               << false;
    QTest::newRow("blanks are not trimmed")
        << R"({"operation":" locale"})"_ba << u" locale"_s << false;
    QTest::newRow("unknown") << R"({"method":"clipboard.read"})"_ba << u"clipboard.read"_s << false;
    QTest::newRow("empty name") << R"({"operation":""})"_ba << u""_s << false;
}

void tst_PlatformBridge::operationNames()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, operation);
    QFETCH(bool, supported);
    const Json result = run(action);
    QCOMPARE(jsonText(result["operation"]), jsonText(Json(operation.toStdString())));
    QCOMPARE(jsonText(result["ok"]), jsonText(Json(supported)));
    if (!supported) {
        QCOMPARE(jsonText(result["error"]), jsonText(Json("Unsupported platform operation.")));
        QCOMPARE(jsonText(result["unsupported"]), jsonText(Json(true)));
    }
}

void tst_PlatformBridge::resultForms()
{
    const Json failed = run(R"({"operation":"fileInfo","path":"  "})"_ba);
    QCOMPARE(keysOf(failed),
             QStringList({u"ok"_s, u"operation"_s, u"error"_s, u"platform"_s, u"updatedAt"_s}));
    QCOMPARE(jsonText(failed["error"]), jsonText(Json("path is required.")));
    const Json unsupported = run(R"({"operation":"nothing"})"_ba);
    QCOMPARE(keysOf(unsupported), QStringList({u"ok"_s, u"unsupported"_s, u"operation"_s,
                                               u"error"_s, u"platform"_s, u"updatedAt"_s}));

    // The facts are this machine's.
    const Json info = run(R"({"operation":"systemInfo"})"_ba);
    QCOMPARE(jsonText(failed["platform"]), jsonText(Json("linux")));
    QCOMPARE(jsonText(info["operatingSystem"]), jsonText(Json("linux")));
    QCOMPARE(jsonText(info["isLinux"]), jsonText(Json(true)));
    QCOMPARE(jsonText(info["isWindows"]), jsonText(Json(false)));
    QCOMPARE(jsonText(info["pathSeparator"]), jsonText(Json("/")));
    QCOMPARE(jsonText(info["packageConfig"]), jsonText(Json()));
    QVERIFY(info["numberOfProcessors"].get<int>() >= 1);
    QCOMPARE(jsonText(run(R"({})"_ba)["platform"]), jsonText(Json("linux")));

    const Json paths = run(R"({"operation":"paths"})"_ba);
    QCOMPARE(jsonText(paths["current"]), jsonText(Json(QDir::currentPath().toStdString())));
    QCOMPARE(jsonText(paths["applicationSupport"]),
             jsonText(Json(dir->filePath(u"support"_s).toStdString())));
    QVERIFY(QDir(dir->filePath(u"support"_s)).exists());
    QCOMPARE(keysOf(paths).size(), 10);

    const Json locale = run(R"({"operation":"time"})"_ba);
    QVERIFY(locale["utcNow"].get<std::string>().ends_with('Z'));
    QVERIFY(!locale["now"].get<std::string>().ends_with('Z'));
}

void tst_PlatformBridge::coercions()
{
    using namespace deviceValues;
    const std::pair<const char *, std::int64_t> integers[] = {
        {"2.9", 2},
        {"-2.9", -2},
        {R"("12")", 12},
        {R"(" 7 ")", 7},
        {R"("-3")", -3},
        {"null", 99},
        {R"("abc")", 99},
        {R"("2.9")", 99},
        {"true", 99},
        {"1e30", 99},
        {"[1]", 99},
        {R"("")", 99},
        {"9007199254740993", 9007199254740993},
    };
    for (const auto &[value, expected] : integers)
        QVERIFY2(intValue(json(value), 99) == expected, value);

    const std::pair<const char *, std::vector<std::string>> lists[] = {
        {R"([" a ", null, "", 3, true])", {"a", "3", "true"}},
        {R"(".json, txt ,, ")", {".json", "txt"}},
        {R"("")", {}},
        {"null", {}},
        {"5", {"5"}},
        {R"("  single  ")", {"single"}},
    };
    for (const auto &[value, expected] : lists)
        QVERIFY2(stringList(json(value)) == expected, value);

    QVERIFY(textValue(json("1.5")) == "1.5");
    QVERIFY(textValue(json("false")) == "false");
    QVERIFY(textValue(json("null")).empty());
    QVERIFY(textValue(json(R"({"a":[1]})")) == R"({"a":[1]})");
    QVERIFY(flagField(json(R"({"f":true})"), "f"));
    for (const char *notTrue : {R"({"f":"true"})", R"({"f":1})", R"({})"})
        QVERIFY2(!flagField(json(notTrue), "f"), notTrue);
}

void tst_PlatformBridge::readTextFileLimits_data()
{
    QTest::addColumn<QByteArray>("maxBytes");
    QTest::addColumn<int>("limit");
    QTest::newRow("0 means one byte") << "0"_ba << 1;
    QTest::newRow("text falls back to 1 MiB") << R"("abc")"_ba << 1'048'576;
    QTest::newRow("above the cap is clamped") << "99999999"_ba << 5'242'880;
    QTest::newRow("2.9 counts as 2") << "2.9"_ba << 2;
    QTest::newRow("integer text") << R"("3")"_ba << 3;
}

void tst_PlatformBridge::readTextFileLimits()
{
    QFETCH(QByteArray, maxBytes);
    QFETCH(int, limit);
    const QString exact = writeFile(u"exact.txt"_s, QByteArray(limit, 'a'));
    const QString over = writeFile(u"over.txt"_s, QByteArray(limit + 1, 'a'));
    const Json action = json(R"({"operation":"readTextFile","maxBytes":)" + maxBytes + "}");
    Json read = action;
    read["path"] = exact.toStdString();
    const Json ok = run(read);
    QCOMPARE(jsonText(ok["ok"]), jsonText(Json(true)));
    QCOMPARE(jsonText(ok["size"]), jsonText(Json(limit)));
    QCOMPARE(ok["text"].get<std::string>().size(), std::size_t(limit));
    read["path"] = over.toStdString();
    QCOMPARE(jsonText(run(read)["error"]),
             jsonText(Json("file is larger than maxBytes (" + std::to_string(limit) + ").")));
}

void tst_PlatformBridge::readTextFileRefusals()
{
    // A directory is no file; fileInfo still describes it.
    Json action{{"operation", "readTextFile"}, {"path", dir->path().toStdString()}};
    QCOMPARE(jsonText(run(action)["error"]), jsonText(Json("file was not found.")));
    action["path"] = dir->filePath(u"missing.txt"_s).toStdString();
    QCOMPARE(jsonText(run(action)["error"]), jsonText(Json("file was not found.")));
    const Json info = run(Json{{"operation", "fileInfo"}, {"path", dir->path().toStdString()}});
    QCOMPARE(jsonText(info["type"]), jsonText(Json("directory")));
    QCOMPARE(jsonText(run(Json{{"operation", "fileInfo"}, {"path", action["path"]}})["error"]),
             jsonText(Json("File system path was not found.")));

    // A FIFO with no writer answers at once instead of waiting for one.
    const QByteArray fifo = dir->filePath(u"pipe"_s).toLocal8Bit();
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    const Json fromPipe = run(Json{{"operation", "readTextFile"}, {"path", fifo.toStdString()}});
    QCOMPARE(jsonText(fromPipe["ok"]), jsonText(Json(false)));
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(jsonText(run(Json{{"operation", "fileInfo"}, {"path", fifo.toStdString()}})["type"]),
             jsonText(Json("pipe")));

    // Bytes that are not UTF-8 (a stray continuation byte, an encoded surrogate, an overlong
    // slash) are refused, not handed on.
    for (const QByteArray &bytes : {"ok\x80"_ba, "\xED\xA0\x80"_ba, "\xC0\xAF"_ba}) {
        const QString path = writeFile(u"bad.txt"_s, bytes);
        const Json result = run(Json{{"operation", "readTextFile"}, {"path", path.toStdString()}});
        QVERIFY2(result["ok"] == Json(false), bytes.toHex().constData());
        QVERIFY(result["error"].get<std::string>().find("UTF-8") != std::string::npos);
    }
}

void tst_PlatformBridge::writeTextFile()
{
    const QString path = dir->filePath(u"a/b/c/out.txt"_s);
    Json written = run(Json{
        {"operation", "file.writeText"}, {"path", " " + path.toStdString()}, {"text", " héllo\n"}});
    QCOMPARE(jsonText(written["ok"]), jsonText(Json(true)));
    QCOMPARE(jsonText(written["path"]), jsonText(Json(path.toStdString())));
    QCOMPARE(jsonText(written["bytes"]), jsonText(Json(8)));
    QCOMPARE(jsonText(written["written"]), jsonText(Json(true)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), " héllo\n"_ba);
    file.close();

    written = run(Json{{"operation", "writeTextFile"}, {"path", path.toStdString()}});
    QCOMPARE(jsonText(written["bytes"]), jsonText(Json(0)));
    QCOMPARE(QFileInfo(path).size(), 0);
    QCOMPARE(jsonText(run(R"({"operation":"writeTextFile","text":"x"})"_ba)["error"]),
             jsonText(Json("path is required.")));
}

void tst_PlatformBridge::pickers()
{
    ScriptedFilePicker picker;
    const QString chosen = writeFile(u"report.final.json"_s, "{}");
    picker.answers.push_back(chosen.toStdString());
    Json picked = run(
        R"({"operation":"pickFile","allowedExtensions":".json, txt","allowMultiple":"true"})"_ba);
    QCOMPARE(QString::fromStdString(picker.requests.back()), u"file  json,txt"_s);
    QCOMPARE(jsonText(picked["files"]), jsonText(Json::array({{{"name", "report.final.json"},
                                                               {"path", chosen.toStdString()},
                                                               {"size", 2},
                                                               {"extension", "json"}}})));
    QCOMPARE(jsonText(picked["cancelled"]), jsonText(Json(false)));

    run(R"({"operation":"pickFile","allowedExtensions":["."],"allowMultiple":true})"_ba);
    QCOMPARE(QString::fromStdString(picker.requests.back()), u"files  "_s);
    picked = run(R"({"operation":"file.pick","allowedExtensions":[]})"_ba);
    QCOMPARE(QString::fromStdString(picker.requests.back()), u"file  "_s);
    QCOMPARE(jsonText(picked["files"]), u"[]"_s);
    QCOMPARE(jsonText(picked["cancelled"]), jsonText(Json(true)));

    const Json directory = run(R"({"operation":"pickDirectory"})"_ba);
    QCOMPARE(jsonText(directory["cancelled"]), jsonText(Json(true)));
    QCOMPARE(jsonText(directory["path"]), jsonText(Json()));
}

void tst_PlatformBridge::clipboard()
{
    QCOMPARE(jsonText(run(R"({"operation":"clipboard"})"_ba)["ok"]), jsonText(Json(false)));
    FakeClipboard board;
    QCOMPARE(jsonText(run(R"({"operation":"clipboardRead"})"_ba)["hasText"]),
             jsonText(Json(false)));
    const Json written = run(R"({"operation":"clipboard.set","text":" 😀é "})"_ba);
    QCOMPARE(jsonText(written["textLength"]), jsonText(Json(5)));
    QCOMPARE(QString::fromStdString(board.content), u" 😀é "_s);
    const Json read = run(R"({"operation":"clipboard"})"_ba);
    QCOMPARE(jsonText(read["text"]), jsonText(Json(" 😀é ")));
    QCOMPARE(jsonText(read["hasText"]), jsonText(Json(true)));
}

void tst_PlatformBridge::environment()
{
    qputenv("OSTREVAN_TEST_VARIABLE", "visible");
    const Json names = run(R"({"operation":"env","includeValues":"true"})"_ba);
    QVERIFY(!names.contains("values"));
    const auto &keys = names["keys"].get_ref<const Json::array_t &>();
    QVERIFY(std::is_sorted(keys.begin(), keys.end()));
    QCOMPARE(jsonText(names["count"]), jsonText(Json(keys.size())));
    QVERIFY(std::find(keys.begin(), keys.end(), Json("OSTREVAN_TEST_VARIABLE")) != keys.end());
    const Json values = run(R"({"operation":"environment","includeValues":true})"_ba);
    QCOMPARE(jsonText(values["values"]["OSTREVAN_TEST_VARIABLE"]), jsonText(Json("visible")));
}

void tst_PlatformBridge::preferencesKeepTheirTypesAcrossAReload()
{
    const QString path = dir->filePath(u"preferences.json"_s);
    const std::pair<const char *, const char *> writes[] = {
        {R"({"key":" list ","value":[1,null,"a"]})", R"({"value":["1","","a"],"type":"List"})"},
        {R"({"key":"none","value":null})", R"({"value":"","type":"Null"})"},
        {R"({"key":"real","value":2.0})", R"({"value":2.0,"type":"double"})"},
        {R"({"key":"count","value":5})", R"({"value":5,"type":"int"})"},
        {R"({"key":"flag","value":true})", R"({"value":true,"type":"bool"})"},
        {R"({"key":"text","value":"5"})", R"({"value":"5","type":"String"})"},
        {R"({"key":"map","value":{"a":1}})", R"({"value":"{\"a\":1}","type":"Map"})"},
    };
    service().setPreferences(std::make_shared<JsonFilePreferencesStore>(path));
    for (const auto &[action, expected] : writes) {
        Json write = json(action);
        write["operation"] = "preferencesWrite";
        const Json result = run(write);
        QCOMPARE(jsonText(result["valueType"]), jsonText(json(expected)["type"]));
        QCOMPARE(jsonText(result["written"]), jsonText(Json(true)));
    }
    // A new store on the same file: what a restart of the program reads.
    service().setPreferences(std::make_shared<JsonFilePreferencesStore>(path));
    for (const auto &[action, expected] : writes) {
        const Json read =
            run(Json{{"operation", "preferences.read"}, {"key", json(action)["key"]}});
        QCOMPARE(jsonText(read["value"]), jsonText(json(expected)["value"]));
        QCOMPARE(jsonText(read["exists"]), jsonText(Json(true)));
    }
    const Json keys = run(R"({"operation":"preferencesKeys"})"_ba);
    QCOMPARE(jsonText(keys["keys"]), uR"(["count","flag","list","map","none","real","text"])"_s);
    QCOMPARE(jsonText(keys["count"]), jsonText(Json(7)));
    QCOMPARE(jsonText(run(R"({"operation":"preferencesDelete","key":"flag"})"_ba)["deleted"]),
             jsonText(Json(true)));
    const Json absent = run(R"({"operation":"preferencesRead","key":"flag"})"_ba);
    QCOMPARE(jsonText(absent["value"]), jsonText(Json()));
    QCOMPARE(jsonText(absent["exists"]), jsonText(Json(false)));
    QCOMPARE(jsonText(run(R"({"operation":"preferencesRead","key":" "})"_ba)["error"]),
             jsonText(Json("key is required.")));
}

void tst_PlatformBridge::aiKeyIsHiddenFromSecureStorage()
{
    MemorySecretStore secrets;
    secrets.entries["ostrevan.openai.apiKey"] = "sk-user";
    secrets.entries["unindexed"] = "kept";

    const Json hidden = run(R"({"operation":"secureRead","key":" ostrevan.openai.apiKey "})"_ba);
    QCOMPARE(jsonText(hidden["key"]), jsonText(Json("ostrevan.openai.apiKey")));
    QCOMPARE(jsonText(hidden["value"]), jsonText(Json()));
    QCOMPARE(jsonText(hidden["exists"]), jsonText(Json(false)));

    const Json written = run(R"({"operation":"secureWrite","key":"token","value":"😀a"})"_ba);
    QCOMPARE(jsonText(written["valueLength"]), jsonText(Json(3)));
    run(R"({"operation":"secureStorage.write","key":"alpha","value":1})"_ba);
    const Json all = run(R"({"operation":"secureReadAll","includeValues":true})"_ba);
    QCOMPARE(jsonText(all["count"]), jsonText(Json(2)));
    QCOMPARE(jsonText(all["keys"]), uR"(["alpha","token"])"_s);
    QCOMPARE(jsonText(all["values"]), uR"({"alpha":"1","token":"😀a"})"_s);
    QVERIFY(!run(R"({"operation":"secureReadAll"})"_ba).contains("values"));
    QCOMPARE(jsonText(run(R"({"operation":"secureRead","key":"token"})"_ba)["value"]),
             jsonText(Json("😀a")));

    // The key list is our own entry; plugins cannot read or replace it.
    QCOMPARE(
        jsonText(run(R"({"operation":"secureRead","key":"ostrevan.platformBridge.secureKeys"})"_ba)
                     ["exists"]),
        jsonText(Json(false)));
    QCOMPARE(
        jsonText(run(
            R"({"operation":"secureWrite","key":"ostrevan.platformBridge.secureKeys"})"_ba)["ok"]),
        jsonText(Json(false)));

    // deleteAll removes the listed keys only: the AI key and other entries of the program stay.
    QCOMPARE(jsonText(run(R"({"operation":"secureDeleteAll"})"_ba)["deletedAll"]),
             jsonText(Json(true)));
    QVERIFY(secrets.entries == (std::map<std::string, std::string>{
                                   {"ostrevan.openai.apiKey", "sk-user"}, {"unindexed", "kept"}}));
    QCOMPARE(jsonText(run(R"({"operation":"secureReadAll"})"_ba)["count"]), jsonText(Json(0)));

    // With no secret service the operations fail; nothing is written anywhere else.
    secrets.available = false;
    const Json unavailable = run(R"({"operation":"secureWrite","key":"k","value":"v"})"_ba);
    QCOMPARE(jsonText(unavailable["ok"]), jsonText(Json(false)));
    QVERIFY(!unavailable["error"].get<std::string>().empty());
}

void tst_PlatformBridge::secureValuesAreNotSaved()
{
    MemorySecretStore secrets;
    secrets.entries["token"] = "s3cret-value";
    qputenv("OSTREVAN_TEST_VARIABLE", "env-value-42");
    auto store = std::make_shared<JsonFilePreferencesStore>(dir->filePath(u"prefs.json"_s));
    AppState appState(store);
    const Json read = run(R"({"operation":"secureStorage.read","key":"token"})"_ba);
    const Json env = run(R"({"operation":"env","includeValues":true})"_ba);
    QCOMPARE(jsonText(read["value"]), jsonText(Json("s3cret-value")));
    Json entry{{"secret", read}, {"lastPlatformResult", read}, {"nested", {{"env", env}}}};
    appState.setPluginData("my-plugin", entry);
    Json tabs = json(R"({"tabs":[{"id":"t","name":"T","snapshot":{"pluginData":{}}}]})");
    tabs["tabs"][0]["snapshot"]["pluginData"]["my-plugin"] = entry;
    appState.setPluginData("runtimeAppStateTabs", tabs);
    awaitTask(appState.save());

    QFile file(dir->filePath(u"support/app_state.json"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY(!saved.isEmpty());
    QVERIFY(!saved.contains("s3cret-value"));
    QVERIFY(!saved.contains("env-value-42"));
    QVERIFY(saved.contains("secureStorage.read"));
    const std::string copy =
        dumpJson(awaitTask(store->read("plugin_runtime_plugin_data")).value_or(Json()));
    QVERIFY(copy.find("my-plugin") != std::string::npos);
    QVERIFY(copy.find("s3cret-value") == std::string::npos);
    QVERIFY(dumpJson(appState.exportSnapshot()).find("s3cret-value") == std::string::npos);
    // The plugin still sees it while the program runs.
    QCOMPARE(jsonText(appState.pluginData["my-plugin"]["secret"]["value"]),
             jsonText(Json("s3cret-value")));
}

QTEST_GUILESS_MAIN(tst_PlatformBridge)
#include "tst_platform_bridge.moc"

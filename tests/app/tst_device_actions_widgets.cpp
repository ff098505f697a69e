#include "common/Json.h"
#include "plugins/PluginManager.h"
#include "support/AwaitTask.h"
#include "support/ProgramWindow.h"
#include "workspace/AppState.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// Device actions through the real program: a plugin's card whose buttons return device actions,
// pressed as a user would. The actions go through the command queue and the action interpreter
// to the process's device services, and what they answer comes back into the card through the
// plugin's data.

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int resultTimeoutMs = 20000;

// The plugin: a card in the right panel with two buttons and the texts that show its entry.
constexpr const char *pluginSource = R"JS(
var ID = "device-bridge-check";
function entryOf(data) {
  var entry = data ? data[ID] : null;
  return entry && typeof entry === "object" && !Array.isArray(entry) ? entry : {};
}
module.exports = {
  manifest: { id: ID, name: "Device Bridge Check", version: "1.0.0", priority: 500,
              permissions: ["ui.transform", "plugin.storage"] },
  transformApp: function (app, api) {
    var entry = entryOf(app.pluginData);
    var run = entry.processRun || {};
    var read = entry.readTextFile || {};
    var card = {
      type: "card", id: "deviceBridgeCheckCard", pluginId: ID, pluginName: "Device Bridge Check",
      expanded: true,
      children: [
        { type: "button", id: "deviceBridgeCheckRun", text: "Run checks", command: "deviceBridgeCheck.run" },
        { type: "text", id: "deviceBridgeCheckProcess", value: "process: " + (run.stdout || "").trim() },
        { type: "text", id: "deviceBridgeCheckFile", value: "file: " + (read.text || "") },
        { type: "button", id: "deviceBridgeCheckMicrophone", text: "Record", command: "deviceBridgeCheck.record" },
        { type: "text", id: "deviceBridgeCheckVoice", value: "voice: " + (entry.voiceStatus || "") }
      ]
    };
    if (api.ui.findById(app, "rightPanel") && !api.ui.findById(app, "deviceBridgeCheckCard"))
      api.ui.append(app, "rightPanel", card);
    return app;
  },
  commands: {
    "deviceBridgeCheck.run": function (ctx) {
      var payload = ctx.payload || {};
      return [
        { __action: "platform.run", operation: "processRun", pluginId: ID,
          executable: "/bin/sh", arguments: [payload.script, "bridge"] },
        { __action: "platform.run", operation: "readTextFile", pluginId: ID, path: payload.file }
      ];
    },
    "deviceBridgeCheck.record": function () {
      return { __action: "media.startAudioRecording", pluginId: ID, resultKey: "recording" };
    }
  }
};
)JS";

// The text of the first visible label in the window that starts with `prefix`.
QString labelText(const ProgramWindow &window, const QString &prefix)
{
    QWidget *top = window.renderer() ? window.renderer()->window() : nullptr;
    if (!top)
        return {};
    for (QLabel *label : top->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text().startsWith(prefix))
            return label->text();
    }
    return {};
}

} // namespace

class tst_DeviceActionsWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pluginButtonsReachTheDevices();
};

void tst_DeviceActionsWidgets::pluginButtonsReachTheDevices()
{
    QTemporaryDir support;
    const QByteArray supportBefore = qgetenv("OSTREVAN_SUPPORT_DIR");
    auto restore = qScopeGuard([&] { qputenv("OSTREVAN_SUPPORT_DIR", supportBefore); });
    qputenv("OSTREVAN_SUPPORT_DIR", support.path().toUtf8());

    QTemporaryDir files;
    const QString script = files.filePath(u"greet.sh"_s);
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("echo \"hello from $1\"\n");
    }
    const QString textFile = files.filePath(u"notes.txt"_s);
    {
        QFile file(textFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("forty-two lines of notes");
    }
    // The paths reach the command as its payload, the way a plugin's button carries them.
    Json payload = Json::object();
    payload["script"] = script.toStdString();
    payload["file"] = textFile.toStdString();

    ProgramWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(window.running(), startTimeoutMs);
    std::string withPayload = pluginSource;
    const std::string marker = "command: \"deviceBridgeCheck.run\" }";
    withPayload.replace(withPayload.find(marker), marker.size(),
                        "command: \"deviceBridgeCheck.run\", payload: " + dumpJson(payload) + " }");
    awaitTask(window.manager().installSingleFileJsPlugin(withPayload));

    QPushButton *run = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((run = window.control<QPushButton>("deviceBridgeCheckRun")),
                             resultTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(window, u"process:"_s), u"process: "_s, resultTimeoutMs);
    ProgramWindow::click(run);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(window, u"process:"_s),
                              u"process: hello from bridge"_s, resultTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(window, u"file:"_s),
                              u"file: forty-two lines of notes"_s, resultTimeoutMs);
    const Json *entry = findMember(window.appState().pluginData, "device-bridge-check");
    QVERIFY(entry && entry->is_object());
    QCOMPARE(QString::fromStdString(lenientText(*entry, "platformStatus")),
             u"Platform readTextFile completed."_s);

    // This machine has no microphone: the recording answers that it could not start.
    QPushButton *record = window.control<QPushButton>("deviceBridgeCheckMicrophone");
    QVERIFY(record);
    ProgramWindow::click(record);
    QTRY_VERIFY_WITH_TIMEOUT(labelText(window, u"voice:"_s) != u"voice: "_s,
                             resultTimeoutMs);
    const QString voice = labelText(window, u"voice:"_s);
    if (voice == u"voice: Microphone recording..."_s)
        QSKIP("This machine has a microphone.");
    QCOMPARE(voice, u"voice: Microphone recording failed."_s);
    entry = findMember(window.appState().pluginData, "device-bridge-check");
    const Json *recording = findMember(*entry, "nativeRecording");
    QVERIFY(recording && *recording == Json(false));
    QCOMPARE(QString::fromStdString(lenientText(*entry, "recordingError")), u"microphone_denied"_s);
}

QTEST_MAIN(tst_DeviceActionsWidgets)
#include "tst_device_actions_widgets.moc"

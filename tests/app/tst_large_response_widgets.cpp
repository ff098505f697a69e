#include "common/DebugLog.h"
#include "common/Json.h"
#include "support/LoopbackServer.h"
#include "support/ProgramWindow.h"
#include "requestviews/widgets/PlainTextViewer.h"
#include "workspace/SupportDirectory.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

// Large JSON responses through the real program: its start-up, the shipped plugins, the plugin
// worker, the HTTP layer against a loopback server, the saved workspace and the next start from
// it. A response up to the HTTP layer's body cap must show, leave the window whole (every
// plugin's transform still runs over the definition that carries it) and be saved only in the
// places the workspace keeps it.

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int responseTimeoutMs = 30000;

// A list of small records, pretty-printed with two spaces (one line per member) or on one line,
// of about `bytes` bytes.
std::string largeJson(std::size_t bytes, bool pretty)
{
    std::string text = pretty ? "[\n" : "[";
    for (int i = 0; text.size() + 100 < bytes; ++i) {
        const std::string id = std::to_string(i);
        if (pretty)
            text += "  {\n    \"id\": " + id + ",\n    \"name\": \"item " + id +
                    "\",\n    \"tags\": [\"a\", \"b\"]\n  },\n";
        else
            text += "{\"id\":" + id + ",\"name\":\"item " + id + "\",\"tags\":[\"a\",\"b\"]},";
    }
    text += pretty ? "  {}\n]" : "{}]";
    return text;
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// What the window must still show: the composer, the editors, the response viewer, the
// shipped plugins' right-panel cards (folded at first) and the import button in the sidebar.
constexpr const char *drawnTargets[] = {
    "requestTopBar",  "methodDropdown",   "urlInput",       "sendButton",
    "requestNameInput", "headersEditor",  "bodyEditor",     "responseViewer",
    "variableImporterCardAccordion", "liveThemeColourPickerCardAccordion", "importCollectionButton",
};

// Log lines that tell of a plugin step that failed.
class FailedPluginSteps
{
public:
    FailedPluginSteps()
    {
        setLogSink([this](const std::string &line) {
            if (line.find("transformApp failed") != std::string::npos ||
                line.find("exceeded 8s") != std::string::npos ||
                line.find("worker restarted") != std::string::npos) {
                std::lock_guard lock(mutex);
                lines << QString::fromStdString(line.substr(0, 300));
            }
        });
    }
    ~FailedPluginSteps() { setLogSink({}); }
    QStringList taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

private:
    std::mutex mutex;
    QStringList lines;
};

enum class Publication
{
    Awaited,
    Optional,
};

// Runs the event loop until the app definition has stayed as it is for `quiet` milliseconds
// (the rebuilds that a change asked for are over), after at least one publication when it is
// awaited.
bool waitForSettledDefinition(ProgramWindow &window, Publication publication, int quiet = 600,
                              int timeout = 30000)
{
    int publications = 0;
    QElapsedTimer sinceLast;
    sinceLast.start();
    QObject context;
    QObject::connect(&window.manager(), &PluginManager::appDefinitionChanged, &context, [&] {
        ++publications;
        sinceLast.restart();
    });
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < timeout) {
        QTest::qWait(50);
        if ((publications > 0 || publication == Publication::Optional) && sinceLast.elapsed() >= quiet &&
            !window.renderer()->renderPending())
            return true;
    }
    return false;
}

QString missingTargets(const ProgramWindow &window)
{
    QStringList missing;
    for (const char *id : drawnTargets) {
        if (!window.target(id))
            missing << QString::fromLatin1(id);
    }
    return missing.join(u", "_s);
}

} // namespace

class tst_LargeResponseWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void largeResponseShowsAndSurvivesARestart_data();
    void largeResponseShowsAndSurvivesARestart();
};

void tst_LargeResponseWidgets::largeResponseShowsAndSurvivesARestart_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("pretty");
    QTest::newRow("2 MB, all on one line") << 2'000'000 << false;
    QTest::newRow("5 MB, one record member per line") << 5'100'000 << true;
}

void tst_LargeResponseWidgets::largeResponseShowsAndSurvivesARestart()
{
    QFETCH(int, bytes);
    QFETCH(bool, pretty);
    QTemporaryDir support;
    const QByteArray supportBefore = qgetenv("OSTREVAN_SUPPORT_DIR");
    auto restore = qScopeGuard([&] { qputenv("OSTREVAN_SUPPORT_DIR", supportBefore); });
    qputenv("OSTREVAN_SUPPORT_DIR", support.path().toUtf8());
    const QString stateFile = support.path() + u"/app_state.json"_s;
    const QString preferencesFile = support.path() + u"/preferences.json"_s;
    FailedPluginSteps failures;

    const std::string body = largeJson(std::size_t(bytes), pretty);
    LoopbackServer server(std::chrono::minutes(3));
    CannedResponse canned{200, {{"Content-Type", "application/json"}}, body};
    canned.uncompressed = true;
    server.respond("/large", std::move(canned));

    // The copies of the body that the workspace keeps: in the state file the response and the
    // plugin data's `lastResponse` and `lastResponseBody`, each as a JSON text; in the
    // preferences the plugin data's two as the JSON text of the plugin data, kept as a text.
    const auto bodyAsJson = qint64(dumpJson(Json(body)).size());
    const auto bodyAsJsonInText = qint64(dumpJson(Json(dumpJson(Json(body)))).size());
    constexpr qint64 slack = 64 * 1024;

    {
        ProgramWindow window;
        QTRY_VERIFY_WITH_TIMEOUT(window.control<QLineEdit>("urlInput"), startTimeoutMs);
        QVERIFY(waitForSettledDefinition(window, Publication::Optional));
        QTRY_VERIFY(!window.appState().hasUnsavedChanges());
        const qint64 stateBefore = fileSize(stateFile);
        const qint64 preferencesBefore = fileSize(preferencesFile);

        window.typeInto(window.control<QLineEdit>("urlInput"), server.url("/large"));
        QTRY_COMPARE(window.appState().activeRequest->url, server.url("/large").toStdString());
        window.click(window.control<QPushButton>("sendButton"));

        // Compared as the bytes the viewer shows: decoding megabytes at every try of the wait
        // would hold up the program it waits for.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.control<PlainTextViewer>("response.body") &&
                *window.control<PlainTextViewer>("response.body")->shownText() == body,
            responseTimeoutMs);
        QTRY_COMPARE(window.control<QLabel>("response.statusCode")->text(), u"200"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!window.appState().loading, responseTimeoutMs);
        // The rebuild after the send runs every shipped plugin over the definition that now
        // carries the response.
        QVERIFY(waitForSettledDefinition(window, Publication::Awaited));
        QCOMPARE(missingTargets(window), QString());
        QVERIFY(*window.control<PlainTextViewer>("response.body")->shownText() == body);
        QCOMPARE(failures.taken(), QStringList());

        QTRY_VERIFY_WITH_TIMEOUT(!window.appState().hasUnsavedChanges(), responseTimeoutMs);
        const qint64 stateGrowth = fileSize(stateFile) - stateBefore;
        const qint64 preferencesGrowth = fileSize(preferencesFile) - preferencesBefore;
        QVERIFY2(stateGrowth >= 3 * bodyAsJson - slack, qPrintable(QString::number(stateGrowth)));
        QVERIFY2(stateGrowth <= 3 * bodyAsJson + slack, qPrintable(QString::number(stateGrowth)));
        QVERIFY2(preferencesGrowth <= 2 * bodyAsJsonInText + slack,
                 qPrintable(QString::number(preferencesGrowth)));
    }

    // The next start, from the same support directory: the workspace holds the response.
    ProgramWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(window.control<QLineEdit>("urlInput"), startTimeoutMs);
    QVERIFY(waitForSettledDefinition(window, Publication::Optional));
    QCOMPARE(missingTargets(window), QString());
    QCOMPARE(window.control<QLineEdit>("urlInput")->text(), server.url("/large"));
    QCOMPARE(failures.taken(), QStringList());
}

QTEST_MAIN(tst_LargeResponseWidgets)
#include "tst_large_response_widgets.moc"

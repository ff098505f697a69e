#include "shell/QaGridState.h"
#include "runtime/ShellTargets.h"
#include "support/JsonText.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

} // namespace

class tst_ShellTargets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void canonicalTargetId_data();
    void canonicalTargetId();
    void toggledQaGrid_data();
    void toggledQaGrid();
    void targetRecord();
};

void tst_ShellTargets::canonicalTargetId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("mixed case with spaces around") << "  Send BUTTON "
                                                   << "sendButton";
    QTest::newRow("capitals") << "LEFTSIDEBAR"
                              << "leftSidebar";
    QTest::newRow("canonical stays") << "sendButton"
                                     << "sendButton";
    QTest::newRow("hyphenated") << "right-panel"
                                << "rightPanel";
    QTest::newRow("sidebar alone") << "Sidebar"
                                   << "leftSidebar";
    QTest::newRow("send alone") << "send"
                                << "sendButton";
    QTest::newRow("main panel") << "main panel"
                                << "mainPanel";
    QTest::newRow("response viewer") << "Response-Viewer"
                                     << "responseViewer";
    QTest::newRow("headers editor") << "headersEditor"
                                    << "headersEditor";
    QTest::newRow("body editor") << "body editor"
                                 << "bodyEditor";
    QTest::newRow("underscore matches no key") << " Left_Sidebar "
                                               << "Left_Sidebar";
    QTest::newRow("two spaces match no key") << "left  sidebar"
                                             << "left  sidebar";
    QTest::newRow("other ids keep their case") << " myCustomCard "
                                               << "myCustomCard";
    QTest::newRow("spaces alone") << "   "
                                  << "";
}

void tst_ShellTargets::canonicalTargetId()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const std::string once = ostrevan::canonicalTargetId(text.toStdString());
    QCOMPARE(QString::fromStdString(once), canonical);
    QCOMPARE(ostrevan::canonicalTargetId(once), once);
}

void tst_ShellTargets::toggledQaGrid_data()
{
    QTest::addColumn<QByteArray>("pluginData");
    QTest::addColumn<bool>("wasOn");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("absent") << "{}"_ba << false << R"({"enabled":true})"_ba;
    QTest::newRow("not a map") << R"({"qaGridPlugin":[1]})"_ba << false << R"({"enabled":true})"_ba;
    QTest::newRow("enabled as text counts as off")
        << R"({"qaGridPlugin":{"enabled":"true","cellSize":40}})"_ba << false
        << R"({"enabled":true,"cellSize":40})"_ba;
    QTest::newRow("switching off keeps the look")
        << R"({"qaGridPlugin":{"enabled":true,"cellSize":32,"color":"#ff0000","opacity":0.4,
              "captureClicks":true,"hidden":{"A1":true},"lastClick":{"x":1}}})"_ba
        << true << R"({"enabled":false,"cellSize":32,"color":"#ff0000","opacity":0.4,
              "captureClicks":false,"hidden":{},"lastClick":null})"_ba;
}

void tst_ShellTargets::toggledQaGrid()
{
    QFETCH(QByteArray, pluginData);
    QFETCH(bool, wasOn);
    QFETCH(QByteArray, stored);
    QCOMPARE(qaGridEnabled(json(pluginData)), wasOn);
    QCOMPARE(jsonText(toggledQaGridState(json(pluginData))), jsonText(json(stored)));
}

void tst_ShellTargets::targetRecord()
{
    const Json registered = json(R"({"uiTargetRegistry":{"tab.1":{"id":"tab.1","type":"tab"},
                                     "odd":"text"}})");
    QCOMPARE(jsonText(shellTargetRecord(registered, "tab.1")),
             jsonText(json(R"({"id":"tab.1","type":"tab"})")));
    const Json fallback = json(R"({"targetId":"odd","id":"odd","type":"shellTarget",
                                   "label":"odd"})");
    QCOMPARE(jsonText(shellTargetRecord(registered, "odd")), jsonText(fallback));
    QCOMPARE(jsonText(shellTargetRecord(json(R"({"uiTargetRegistry":[]})"), "odd")),
             jsonText(fallback));
}

QTEST_GUILESS_MAIN(tst_ShellTargets)
#include "tst_shell_targets.moc"

#include "common/Failure.h"
#include "plugins/RequestVariables.h"

#include <QTest>

#include <string>
#include <utility>
#include <vector>

using namespace ostrevan;

// The {{name}} table of a send: resolution order, exact names, and the bound on what a
// resolution may grow to.
class tst_RequestVariables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolve_data();
    void resolve();
    void manyPlaceholdersOfOneName();
    void selfDoublingValuesFailWithTheirMessage();
};

namespace {

RequestVariables table(const std::vector<std::pair<std::string, std::string>> &entries)
{
    RequestVariables variables;
    for (const auto &[name, value] : entries)
        variables.set(name, Json(value));
    return variables;
}

} // namespace

void tst_RequestVariables::resolve_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no placeholder") << "plain" << "plain";
    QTest::newRow("every occurrence") << "{{a}}-{{a}}/{{b}}" << "1-1/2";
    QTest::newRow("unknown names stay") << "{{zz}} {{ a }}" << "{{zz}} {{ a }}";
    QTest::newRow("a later name resolves an earlier value") << "{{c}}" << "x2";
    QTest::newRow("an earlier name does not resolve a later value") << "{{d}}" << "{{a}}";
    QTest::newRow("three braces") << "{{{a}}}" << "{1}";
    QTest::newRow("a value's own placeholder stays") << "{{self}}" << "<{{self}}>";
    QTest::newRow("a placeholder formed with the text around a value") << "{{open}}b}}" << "2";
}

void tst_RequestVariables::resolve()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const RequestVariables variables = table({{"self", "<{{self}}>"},
                                              {"open", "{{"},
                                              {"c", "x{{b}}"},
                                              {"a", "1"},
                                              {"b", "2"},
                                              {"d", "{{a}}"}});
    QCOMPARE(QString::fromStdString(variables.resolve(text.toStdString())), expected);
}

void tst_RequestVariables::manyPlaceholdersOfOneName()
{
    std::string text;
    for (int i = 0; i < 160'000; ++i)
        text += "{{token}}x";
    const std::string resolved = table({{"token", "abc"}}).resolve(text);
    QCOMPARE(resolved.size(), std::size_t(160'000 * 4));
    QCOMPARE(resolved.substr(0, 8), std::string("abcxabcx"));
}

void tst_RequestVariables::selfDoublingValuesFailWithTheirMessage()
{
    // Each name's value holds the next name twice: 40 names would double the text 40 times.
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 40; ++i)
        entries.emplace_back("v" + std::to_string(i),
                             "{{v" + std::to_string(i + 1) + "}}{{v" + std::to_string(i + 1) + "}}");
    const RequestVariables variables = table(entries);
    QVERIFY_THROWS_EXCEPTION(Failure, variables.resolve("{{v0}}"));
    try {
        variables.resolve("{{v0}}");
    } catch (const Failure &failure) {
        QVERIFY2(std::string(failure.what()).find("larger than 5 MB") != std::string::npos,
                 failure.what());
    }
    // Within the bound the same table resolves.
    QCOMPARE(table({{"a", "{{b}}{{b}}"}, {"b", "xy"}}).resolve("{{a}}"), std::string("xyxy"));
}

QTEST_GUILESS_MAIN(tst_RequestVariables)
#include "tst_request_variables.moc"

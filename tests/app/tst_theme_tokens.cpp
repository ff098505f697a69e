#include "theme/AppThemeTokens.h"
#include "theme/ThemeScope.h"
#include "support/JsonText.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

QString hex(const AppThemeTokens::Color &color)
{
    return QString::number(color.argb, 16).rightJustified(8, u'0').toUpper();
}

} // namespace

class tst_ThemeTokens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromJson_data();
    void fromJson();
    void sizesAndFont();
    void unreadableTheme_data();
    void unreadableTheme();
    void hexToColor_data();
    void hexToColor();
    void colourScheme_data();
    void colourScheme();
    void definitionTheme_data();
    void definitionTheme();
    void scope();
};

void tst_ThemeTokens::fromJson_data()
{
    QTest::addColumn<QByteArray>("theme");
    // primary, secondary, background, surface, text, danger as AARRGGBB.
    QTest::addColumn<QStringList>("colors");
    QTest::newRow("empty theme: the default theme")
        << "{}"_ba
        << QStringList{"FF3F51B5", "FF536DFE", "FFF4F5F7", "FFFFFFFF", "FF111827", "FFF44336"};
    QTest::newRow("empty colours: the per-key defaults")
        << R"({"colors":{}})"_ba
        << QStringList{"FF4F46E5", "FF4F46E5", "FFF4F5F7", "FFFFFFFF", "FF111827", "FFEF4444"};
    QTest::newRow("secondary follows primary")
        << R"({"colors":{"primary":"#123456"}})"_ba
        << QStringList{"FF123456", "FF123456", "FFF4F5F7", "FFFFFFFF", "FF111827", "FFEF4444"};
    QTest::newRow("null members take defaults")
        << R"({"colors":{"primary":null,"secondary":"#00ff00"},"shape":null})"_ba
        << QStringList{"FF4F46E5", "FF00FF00", "FFF4F5F7", "FFFFFFFF", "FF111827", "FFEF4444"};
    QTest::newRow("every colour given")
        << R"({"id":"x","name":"X","colors":{"primary":"010203","secondary":"#040506",
              "background":"#070809","surface":"#0a0b0c","text":"#0d0e0f","danger":"#80101112"}})"_ba
        << QStringList{"FF010203", "FF040506", "FF070809", "FF0A0B0C", "FF0D0E0F", "80101112"};
}

void tst_ThemeTokens::fromJson()
{
    QFETCH(QByteArray, theme);
    QFETCH(QStringList, colors);
    const AppThemeTokens tokens = AppThemeTokens::fromJson(json(theme));
    const QStringList actual{hex(tokens.primary), hex(tokens.secondary), hex(tokens.background),
                             hex(tokens.surface), hex(tokens.text),      hex(tokens.danger)};
    QCOMPARE(actual, colors);
}

void tst_ThemeTokens::sizesAndFont()
{
    const AppThemeTokens defaults = AppThemeTokens::fromJson(json(R"({"colors":{}})"));
    QCOMPARE(defaults.radius, 10.0);
    QCOMPARE(defaults.bodySize, 14.0);
    QCOMPARE(defaults.headingSize, 20.0);
    QCOMPARE(defaults.fontFamily, std::string("Roboto"));

    const AppThemeTokens given = AppThemeTokens::fromJson(json(
        R"({"shape":{"radius":6},"typography":{"bodySize":13.5,"headingSize":24,
            "fontFamily":"Inter"}})"));
    QCOMPARE(given.radius, 6.0);
    QCOMPARE(given.bodySize, 13.5);
    QCOMPARE(given.headingSize, 24.0);
    QCOMPARE(given.fontFamily, std::string("Inter"));
}

void tst_ThemeTokens::unreadableTheme_data()
{
    QTest::addColumn<QByteArray>("theme");
    QTest::newRow("radius as text") << R"({"shape":{"radius":"6"}})"_ba;
    QTest::newRow("body size as boolean") << R"({"typography":{"bodySize":true}})"_ba;
    QTest::newRow("colour as number") << R"({"colors":{"primary":123456}})"_ba;
    QTest::newRow("colour not hexadecimal") << R"({"colors":{"text":"#12345g"}})"_ba;
    QTest::newRow("colour too long") << R"({"colors":{"surface":"#1234567890"}})"_ba;
    QTest::newRow("empty colour") << R"({"colors":{"danger":"#"}})"_ba;
    QTest::newRow("colours not a map") << R"({"colors":["#ffffff"]})"_ba;
    QTest::newRow("font family as number") << R"({"typography":{"fontFamily":3}})"_ba;
    QTest::newRow("theme not a map") << R"("dark")"_ba;
}

void tst_ThemeTokens::unreadableTheme()
{
    QFETCH(QByteArray, theme);
    QVERIFY_THROWS_EXCEPTION(std::exception, AppThemeTokens::fromJson(json(theme)));
}

void tst_ThemeTokens::hexToColor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("argb");
    QTest::newRow("six digits are opaque") << "#4f46e5"
                                           << "FF4F46E5";
    QTest::newRow("without #") << "4f46e5"
                               << "FF4F46E5";
    QTest::newRow("alpha first") << "#80123456"
                                 << "80123456";
    QTest::newRow("spaces around") << "  #ABCDEF  "
                                   << "FFABCDEF";
    QTest::newRow("every # removed") << "##12#3456"
                                     << "FF123456";
    QTest::newRow("three digits: a plain number") << "#fff"
                                                  << "00000FFF";
}

void tst_ThemeTokens::hexToColor()
{
    QFETCH(QString, text);
    QFETCH(QString, argb);
    QCOMPARE(hex(AppThemeTokens::hexToColor(text.toStdString())), argb);
}

void tst_ThemeTokens::colourScheme_data()
{
    QTest::addColumn<QString>("background");
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark navy") << "#111827" << true;
    QTest::newRow("light grey") << "#f4f5f7" << false;
    QTest::newRow("mid grey just below half") << "#bababa" << true;
    QTest::newRow("mid grey just above half") << "#bcbcbc" << false;
}

void tst_ThemeTokens::colourScheme()
{
    QFETCH(QString, background);
    QFETCH(bool, dark);
    Json theme = json(R"({"colors":{}})");
    theme["colors"]["background"] = background.toStdString();
    QCOMPARE(AppThemeTokens::fromJson(theme).darkScheme(), dark);
}

void tst_ThemeTokens::definitionTheme_data()
{
    QTest::addColumn<QByteArray>("definition");
    QTest::addColumn<QString>("primary");
    QTest::newRow("no theme") << R"({"title":"T"})"_ba
                              << "FF3F51B5";
    QTest::newRow("null theme") << R"({"theme":null})"_ba
                                << "FF3F51B5";
    QTest::newRow("empty theme") << R"({"theme":{}})"_ba
                                 << "FF3F51B5";
    QTest::newRow("readable theme") << R"({"theme":{"colors":{"primary":"#010203"}}})"_ba
                                    << "FF010203";
    QTest::newRow("unreadable theme") << R"({"theme":{"colors":{"primary":"red"}}})"_ba
                                      << "FF3F51B5";
    QTest::newRow("theme not a map") << R"({"theme":"dark"})"_ba
                                     << "FF3F51B5";
}

void tst_ThemeTokens::definitionTheme()
{
    QFETCH(QByteArray, definition);
    QFETCH(QString, primary);
    QCOMPARE(hex(AppThemeTokens::forDefinition(json(definition)).primary), primary);
}

void tst_ThemeTokens::scope()
{
    QVERIFY(!ThemeScope::current());
    QCOMPARE(ThemeScope::of(), AppThemeTokens::defaultTheme());

    auto first = std::make_shared<const AppThemeTokens>(
        AppThemeTokens::fromJson(json(R"({"colors":{"primary":"#010203"}})")));
    {
        ThemeScope scope(first);
        QCOMPARE(ThemeScope::current(), &scope);
        QCOMPARE(hex(ThemeScope::of().primary), u"FF010203"_s);

        QSignalSpy changes(&scope, &ThemeScope::tokensChanged);
        scope.setTokens(first);
        QCOMPARE(changes.count(), 0);
        // Equal tokens in a new object still notify: identity counts, not equality.
        scope.setTokens(std::make_shared<const AppThemeTokens>(*first));
        QCOMPARE(changes.count(), 1);
    }
    QVERIFY(!ThemeScope::current());
    QCOMPARE(ThemeScope::of(), AppThemeTokens::defaultTheme());
}

QTEST_GUILESS_MAIN(tst_ThemeTokens)
#include "tst_theme_tokens.moc"

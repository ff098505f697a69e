/*
 * Checks how JSON nodes become presentation values and view props. Most tests come in pairs: a
 * _data function fills a table of JSON bytes and expected results, and Qt Test runs the matching
 * function once per row, which parses the bytes and compares. The first five pairs call free
 * functions directly, while views() and cardWithoutChildren() send a node through
 * ComposedRenderer::build() over a fresh AppState and PluginManager. Column names and types in a
 * table must agree with the QFETCH lines of its test, or the run fails there.
 */
#include "plugins/PluginManager.h"
#include "runtime/NodePresentation.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/ViewKindProps.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "theme/AppThemeTokens.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

class tst_NodePresentation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void color_data();
    void color();
    void withSizing_data();
    void withSizing();
    void radius_data();
    void radius();
    void textStyle_data();
    void textStyle();
    void icon_data();
    void icon();
    void views_data();
    void views();
    void cardWithoutChildren();
};

// The colour is held as a 64-bit number so that -1 stays free to mean "none": opaque white is
// 4294967295 here, whereas in 32 signed bits it would be -1 as well.
void tst_NodePresentation::color_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("argb"); // -1: no colour
    // Six digits carry no alpha, so an opaque FF is put in front: 336699 gives 0xFF336699.
    QTest::newRow("six digits with a hash") << R"("#336699")"_ba << qint64(0xFF336699);
    QTest::newRow("six digits, blanks") << R"("  ABCDEF ")"_ba << qint64(0xFFABCDEF);
    QTest::newRow("eight digits, alpha first") << R"("#80112233")"_ba << qint64(0x80112233);
    // The short form is not doubled to ffffff as in CSS. The digits are read as the hex number
    // 0xFFF, which leaves the alpha byte at 0.
    QTest::newRow("three digits are a plain number") << R"("#fff")"_ba << qint64(0x00000FFF);
    // The JSON value is a number, not a string. Its decimal text is then read as six hex digits,
    // so 123456 gives 0xFF123456.
    QTest::newRow("a number's text") << "123456"_ba << qint64(0xFF123456);
    QTest::newRow("a colour name") << R"("red")"_ba << qint64(-1);
    QTest::newRow("too many digits") << R"("#1234567890")"_ba << qint64(-1);
    QTest::newRow("null") << "null"_ba << qint64(-1);
}

void tst_NodePresentation::color()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, argb);
    const Json parsed = json(value);
    // The namespace is spelled out because inside this member function the plain name color finds
    // the test slot and hides the free function. The other tests qualify their calls for the same
    // reason.
    const auto colour = ostrevan::color(&parsed);
    QCOMPARE(colour ? qint64(colour->argb) : qint64(-1), argb);
    // A null pointer stands for an absent key and gives no colour, just as a JSON null does.
    QVERIFY(!ostrevan::color(nullptr));
}

// Without limits of its own a node's width is held between 180 and 900, so 2000 becomes 900 and 20
// becomes 180.
void tst_NodePresentation::withSizing_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<double>("width"); // -1: none
    QTest::newRow("within the limits") << R"({"width":320})"_ba << 320.0;
    QTest::newRow("above the default upper limit") << R"({"width":2000})"_ba << 900.0;
    QTest::newRow("below the default lower limit") << R"({"width":20})"_ba << 180.0;
    // The limit itself is corrected before it is applied: minWidth 50 is raised to 80, and the
    // width of 20 then ends at 80 rather than 50.
    QTest::newRow("a lower limit is kept above 80") << R"({"width":20,"minWidth":50})"_ba << 80.0;
    QTest::newRow("an upper limit is kept below 1600")
        << R"({"width":3000,"maxWidth":5000})"_ba << 1600.0;
    // When the limits cross, the lower one wins: with 400 and 100 the width of 300 comes out as
    // 400.
    QTest::newRow("an upper limit below the lower one")
        << R"({"width":300,"minWidth":400,"maxWidth":100})"_ba << 400.0;
    // Numeric strings count for the width and for its limits, blanks included: " 250 " is read as
    // 250 and then cut to 240.
    QTest::newRow("numeric text") << R"({"width":" 250 ","maxWidth":"240"})"_ba << 240.0;
    QTest::newRow("other text") << R"({"width":"wide"})"_ba << -1.0;
    // A whole-number flex leaves no fixed width, even though width 320 is within the limits.
    QTest::newRow("an integer flex decides") << R"({"width":320,"flex":1})"_ba << -1.0;
    QTest::newRow("a fractional flex does not") << R"({"width":320,"flex":0.5})"_ba << 320.0;
    // A limit alone does not create a width; it only bounds one that is given.
    QTest::newRow("no width") << R"({"minWidth":300})"_ba << -1.0;
}

void tst_NodePresentation::withSizing()
{
    QFETCH(QByteArray, node);
    QFETCH(double, width);
    QCOMPARE(ostrevan::withSizing(json(node)), width < 0 ? std::nullopt : std::optional<double>(width));
}

// The rows walk down the fallback chain: a radius on the node, then the theme shape's entry for
// the requested key, then the shape's general radius, and 10 when none of them gives a number.
void tst_NodePresentation::radius_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<double>("radius");
    QTest::newRow("own radius") << R"({"radius":4})"_ba
                                << "{}"_ba << 4.0;
    QTest::newRow("numeric text") << R"({"radius":"6.5"})"_ba
                                  << "{}"_ba << 6.5;
    QTest::newRow("border radius") << R"({"borderRadius":3})"_ba
                                   << "{}"_ba << 3.0;
    QTest::newRow("no theme") << R"({})"_ba
                              << "{}"_ba << 10.0;
    // Both entries are present, so this row fixes their order: cardRadius 14 is taken before
    // radius 2.
    QTest::newRow("shape of the key")
        << R"({})"_ba
        << R"({"theme":{"shape":{"cardRadius":14,"radius":2}}})"_ba << 14.0;
    QTest::newRow("shape radius") << R"({})"_ba
                                  << R"({"theme":{"shape":{"radius":"7"}}})"_ba << 7.0;
    QTest::newRow("a shape that is no map") << R"({})"_ba
                                            << R"({"theme":{"shape":5}})"_ba << 10.0;
    // Unreadable text counts as absent, not as 0, so the search goes on to the theme and ends at
    // 8.
    QTest::newRow("text that is no number falls to the theme")
        << R"({"radius":"round"})"_ba
        << R"({"theme":{"shape":{"radius":8}}})"_ba << 8.0;
}

void tst_NodePresentation::radius()
{
    QFETCH(QByteArray, node);
    QFETCH(QByteArray, root);
    QFETCH(double, radius);
    QCOMPARE(ostrevan::radius(json(node), "cardRadius", json(root)), radius);
}

// The expected colours rest on the default theme, which textStyle() passes in for each row;
// changing that theme's text colour means changing the rows.
void tst_NodePresentation::textStyle_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<TextStyle>("style");
    const auto style = [](double fontSize, int weight, std::uint32_t color, double lineHeight) {
        return TextStyle{.fontSize = fontSize,
                         .weight = weight,
                         .color = PropsColor{color},
                         .lineHeight = lineHeight};
    };
    const std::uint32_t text = 0xFF111827u;
    QTest::newRow("plain") << R"({})"_ba << style(14, 400, text, 1.25);
    // A heading alters three values at once: size 20, weight 700 and a tighter line height of 1.2.
    QTest::newRow("heading") << R"({"style":"heading"})"_ba << style(20, 700, text, 1.2);
    // The fade is in the alpha byte alone: 65 % of 255 is 165.75, rounded to 166, which is 0xA6.
    // The RGB part stays 111827.
    QTest::newRow("muted takes 65 % of the text colour")
        << R"({"style":"muted"})"_ba << style(14, 400, 0xA6111827u, 1.25);
    // An explicit node colour replaces the faded one and keeps its full alpha.
    QTest::newRow("muted with a node colour")
        << R"({"style":"muted","color":"#112233"})"_ba << style(14, 400, 0xFF112233u, 1.25);
    // The colour in the style map goes before the node's foreground, and "bold" becomes 700.
    QTest::newRow("style map")
        << R"({"foreground":"#000001","style":{"fontSize":18,"fontWeight":"bold","color":"#000002"}})"_ba
        << style(18, 700, 0xFF000002u, 1.25);
    // Unlike widths and radii, a font size given as text is not accepted: "18" is passed over and
    // the size stays at 14.
    QTest::newRow("style map falls back to the node colour")
        << R"({"color":"#000001","style":{"fontSize":"18","fontWeight":700}})"_ba
        << style(14, 700, 0xFF000001u, 1.25);
    QTest::newRow("w500 is normal")
        << R"({"style":{"fontWeight":"w500"}})"_ba << style(14, 400, text, 1.25);
}

void tst_NodePresentation::textStyle()
{
    QFETCH(QByteArray, node);
    QFETCH(TextStyle, style);
    AppThemeTokens theme = AppThemeTokens::defaultTheme();
    const TextStyle shown = ostrevan::textStyle(json(node), theme);
    // Comparing field by field makes a failure show which value differs.
    QCOMPARE(shown.fontSize, style.fontSize);
    QCOMPARE(shown.weight, style.weight);
    QCOMPARE(shown.color.argb, style.color.argb);
    QCOMPARE(shown.lineHeight, style.lineHeight);
}

void tst_NodePresentation::icon_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("icon");
    // These names map to themselves. Starting the sum with a QByteArray is needed, since two plain
    // character pointers cannot be added, and the quotes turn the name into a JSON string.
    for (const char *name :
         {"add", "edit", "send", "save", "extension", "upload", "folder", "check", "delete"})
        QTest::newRow(name) << QByteArray("\"") + name + "\"" << QString::fromLatin1(name);
    // "done" and "trash" are aliases for other icons; any name outside the known set, a different
    // case included, ends at "circle".
    QTest::newRow("done") << R"("done")"_ba << u"check"_s;
    QTest::newRow("trash") << R"("trash")"_ba << u"delete"_s;
    QTest::newRow("case matters") << R"("Add")"_ba << u"circle"_s;
    QTest::newRow("unknown") << R"("rocket")"_ba << u"circle"_s;
    QTest::newRow("no name") << "null"_ba << u"circle"_s;
}

void tst_NodePresentation::icon()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, icon);
    const Json parsed = json(name);
    QCOMPARE(QString::fromStdString(ostrevan::icon(&parsed)), icon);
}

void tst_NodePresentation::views_data()
{
    using Align = RowProps::Align;
    const PropsColor text{0xFF111827};
    // One margin value fills both top and bottom, and the style is the plain one, so rows differ
    // only in text, margin and selectability.
    const auto textProps = [text](std::string shown, double margin, bool selectable) {
        return TextProps{
            .text = std::move(shown),
            .style = {.fontSize = 14, .weight = 400, .color = text, .lineHeight = 1.25},
            .marginTop = margin,
            .marginBottom = margin,
            .selectable = selectable};
    };
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<ViewProps>("props");
    // A row wraps unless told otherwise. Its line gap follows the gap when that is set, as in the
    // next row with 6 and 6, but a gap of 0 gives 8 between lines.
    QTest::newRow("a wrapping row with gap 0 has line gap 8")
        << R"({"type":"row","id":"r"})"_ba << u"wrap"_s
        << ViewProps(WrapProps{.gap = 0, .lineGap = 8});
    QTest::newRow("a wrapping row with gap 6")
        << R"({"type":"row","id":"r","style":{"gap":6}})"_ba << u"wrap"_s
        << ViewProps(WrapProps{.gap = 6, .lineGap = 6});
    QTest::newRow("wrap false in the style keeps one line")
        << R"({"type":"row","id":"r","style":{"wrap":false},"align":"center"})"_ba << u"row"_s
        << ViewProps(RowProps{.gap = 0, .align = Align::Center});
    // One decorating key is enough to create a decoration; the remaining fields then hold 0, false
    // or no colour.
    QTest::newRow("paddingY alone decorates")
        << R"({"type":"row","id":"r","wrap":false,"paddingY":4})"_ba << u"row"_s
        << ViewProps(RowProps{.gap = 0,
                              .align = Align::Start,
                              .decoration = RowDecoration{.paddingX = 0,
                                                          .paddingY = 4,
                                                          .background = std::nullopt,
                                                          .borderColor = std::nullopt,
                                                          .borderTop = false,
                                                          .borderBottom = false}});
    // borderTop is requested but comes out false, because no borderColor is given. The background
    // still creates the decoration; 4294967295 is 0xFFFFFFFF, opaque white.
    QTest::newRow("a border line needs its colour")
        << R"({"type":"row","id":"r","wrap":false,"borderTop":true,"background":"#ffffff"})"_ba
        << u"row"_s
        << ViewProps(RowProps{.gap = 0,
                              .align = Align::Start,
                              .decoration = RowDecoration{.paddingX = 0,
                                                          .paddingY = 0,
                                                          .background = PropsColor{4294967295},
                                                          .borderColor = std::nullopt,
                                                          .borderTop = false,
                                                          .borderBottom = false}});
    // padding 2 serves both directions. The paddingX of "x" is no number and so falls back to it,
    // and the border flag from the style joins the colour from the node.
    QTest::newRow("border lines from the style")
        << R"({"type":"row","id":"r","padding":2,"paddingX":"x","borderColor":"#000000",
              "style":{"borderBottom":true}})"_ba
        << u"wrap"_s
        << ViewProps(WrapProps{.gap = 0,
                               .lineGap = 8,
                               .decoration = RowDecoration{.paddingX = 2,
                                                           .paddingY = 2,
                                                           .background = std::nullopt,
                                                           .borderColor = PropsColor{4278190080},
                                                           .borderTop = false,
                                                           .borderBottom = true}});
    // Nothing in the JSON asks for a single centred line; the id alone selects it.
    QTest::newRow("the top bar keeps one centred line")
        << R"({"type":"row","id":"requestTopBar","gap":8})"_ba << u"row"_s
        << ViewProps(RowProps{.gap = 8, .align = Align::Center});
    QTest::newRow("the shell row ignores its decoration")
        << R"({"type":"row","id":"root","background":"#ff0000","padding":9})"_ba << u"row"_s
        << ViewProps(RowProps{.gap = 0, .align = Align::Stretch, .fill = true});
    QTest::newRow("a text with only text shows nothing")
        << R"({"type":"text","id":"t","text":"ignored"})"_ba << u"text"_s
        << ViewProps(textProps("", 4, false));
    QTest::newRow("a text's margin from its style")
        << R"({"type":"text","id":"t","value":7,"style":{"marginY":1}})"_ba << u"text"_s
        << ViewProps(textProps("7", 1, false));
    // The bind path is looked up in the pluginData entry that views() stores before building, so
    // the two must be changed together.
    QTest::newRow("selectable text has no margin")
        << R"({"type":"selectableText","id":"t","bind":"pluginData.p.v"})"_ba << u"text"_s
        << ViewProps(textProps("bound", 0, true));
    // The node sets neither padding, background nor bottom space, so these are the panel's own
    // defaults; 4294243831 is 0xFFF4F5F7.
    QTest::newRow("the right panel keeps room below")
        << R"({"type":"panel","id":"rightPanel","width":320})"_ba << u"panel"_s
        << ViewProps(PanelProps{.gap = 0,
                                .padding = 12,
                                .bottomSpace = 96,
                                .card = false,
                                .background = PropsColor{4294243831}});
    QTest::newRow("the main panel is a card")
        << R"({"type":"panel","id":"mainPanel","padding":4,"outerPadding":2,"radius":3})"_ba
        << u"panel"_s
        << ViewProps(PanelProps{.gap = 0,
                                .padding = 4,
                                .bottomSpace = 0,
                                .card = true,
                                .background = PropsColor{4294967295},
                                .outerPadding = 2,
                                .radius = 3});
    QTest::newRow("a spacer is 12 high") << R"({"type":"spacer","id":"s"})"_ba << u"spacer"_s
                                         << ViewProps(SpacerProps{.height = 12});
    QTest::newRow("a slot without children takes no space")
        << R"({"type":"slot","id":"s","children":[]})"_ba << u"empty"_s << ViewProps();
}

void tst_NodePresentation::views()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, kind);
    QFETCH(ViewProps, props);
    AppState appState;
    // Must come before build(), which resolves the bind path of the selectable text row.
    appState.pluginData["p"] = Json{{"v", "bound"}};
    PluginManager manager(appState);
    ComposedRenderer renderer(appState, manager, [] {});
    const ViewNode view = renderer.build(json(node));
    QCOMPARE(QString::fromStdString(view.kind), kind);
    // The props are compared as a whole, so a row has to state each value that differs from the
    // struct's defaults.
    QVERIFY(view.props == props);
}

// A card with no children key gets them from title, body and items. The label is ignored here, as
// a title is present.
void tst_NodePresentation::cardWithoutChildren()
{
    AppState appState;
    PluginManager manager(appState);
    ComposedRenderer renderer(appState, manager, [] {});
    const ViewNode view = renderer.build(json(R"({"type":"card","id":"c","title":"Stats",
        "label":"ignored","body":"Three things","items":[null,"one",{"type":"text","id":"two",
        "value":"two"},3]})"));
    // Each child is written as id, text and weight. Reading as TextProps also relies on each of
    // them being a text view.
    QStringList shown;
    for (const ViewNode &child : view.children)
        shown << QString::fromStdString(child.targetId + "|" + child.props.as<TextProps>().text +
                                        "|" +
                                        std::to_string(child.props.as<TextProps>().style.weight));
    // Four items give three entries, since the null is skipped. The number 3 turns into text, and
    // only the item that is a node brings an id of its own.
    QCOMPARE(shown, (QStringList{u"|Stats|700"_s, u"|Three things|400"_s, u"|one|400"_s,
                                 u"two|two|400"_s, u"|3|400"_s}));
    QCOMPARE(view.children.at(1).props.as<TextProps>().marginTop, 6.0);
    QCOMPARE(view.props.as<CardProps>().gap, 0.0);
}

QTEST_GUILESS_MAIN(tst_NodePresentation)
#include "tst_node_presentation.moc"

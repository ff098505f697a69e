/*
 * Checks the right-hand panel, from a plugin's raw JSON contribution to the cards drawn for it.
 * The table tests call free functions that rewrite or search JSON, and nearly all compare both
 * sides as JSON text. The last two tests use a Column, which builds a whole panel through a
 * ComposedRenderer. The search query and the element states live in that renderer between builds,
 * so the order of the calls inside those tests matters.
 */
#include "plugins/PluginManager.h"
#include "runtime/RightPanelColumn.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/ViewKindProps.h"
#include "support/ComposedRenderer.h"
#include "support/JsonText.h"
#include "support/ManualTimers.h"
#include "workspace/AppState.h"

#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Resolves a single path, and with blanks around the title, so that rows expecting "My Plugin"
// also prove the trimming. Other paths give an empty string, which counts as no text.
std::string readBind(const std::string &path)
{
    return path == "pluginData.p.title" ? "  My Plugin " : "";
}

} // namespace

class tst_RightPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accordionNode_data();
    void accordionNode();
    void unwrap_data();
    void unwrap();
    void duplicateTitle_data();
    void duplicateTitle();
    void flatten_data();
    void flatten();
    void matches_data();
    void matches();
    void column();
    void closedCardStaysClosedOverASearch();
};

void tst_RightPanel::accordionNode_data()
{
    QTest::addColumn<QByteArray>("contribution");
    QTest::addColumn<QByteArray>("node");
    // Anything but a map gives an empty map rather than an error.
    QTest::newRow("not a map") << "5"_ba << "{}"_ba;
    // The card falls away and its accordion takes its place, keeping id, children and expanded
    // state. The card's plugin keys move onto it, and pluginName replaces the old title.
    QTest::newRow("a card around one accordion takes the plugin's name")
        << R"({"type":"card","pluginId":"p","pluginName":"Plug","children":[
              {"type":"accordion","id":"a","title":"Old","expanded":true,
               "children":[{"type":"text","id":"x"}]}]})"_ba
        << R"({"type":"accordion","id":"a","title":"Plug","expanded":true,
              "children":[{"type":"text","id":"x"}],"pluginId":"p","pluginName":"Plug",
              "rightPanelPluginAccordion":true})"_ba;
    // Only the marker and an empty children list are added; the label is not copied into a title.
    QTest::newRow("an accordion keeps its own keys")
        << R"({"type":"accordion","id":"a","label":"L","headerPaddingY":3})"_ba
        << R"({"type":"accordion","id":"a","label":"L","headerPaddingY":3,
              "rightPanelPluginAccordion":true,"children":[]})"_ba;
    // The first heading is blank and is passed over, so the bound one supplies the title, trimmed.
    // The column is kept whole as the only child, and without an id the default one is used.
    QTest::newRow("wrapped, headed by its first heading text, with the default id")
        << R"({"type":"column","children":[{"type":"text","style":"heading","value":" "},
              {"type":"text","style":"heading","bind":"pluginData.p.title"},
              {"type":"input","id":"i"}]})"_ba
        << R"({"type":"accordion","id":"rightPluginAccordion","title":"My Plugin",
              "expanded":false,"children":[{"type":"column","children":[
                {"type":"text","style":"heading","value":" "},
                {"type":"text","style":"heading","bind":"pluginData.p.title"},
                {"type":"input","id":"i"}]}],"rightPanelPluginAccordion":true})"_ba;
    // The id is built from the node's own, so r gives rAccordion. "yes" is not a boolean and so
    // counts as closed. The inner accordion lends its label as the title and is itself turned into
    // a flat section.
    QTest::newRow("an empty heading, then an accordion's title")
        << R"({"type":"row","id":"r","expanded":"yes","children":[
              {"type":"text","style":"heading","value":""},{"type":"accordion","label":"Inner"}]})"_ba
        << R"({"type":"accordion","id":"rAccordion","title":"Inner","expanded":false,
              "children":[{"type":"row","id":"r","expanded":"yes","children":[
                {"type":"text","style":"heading","value":""},
                {"type":"section","label":"Inner","title":"Inner","collapsible":false,
                 "flat":true}]}],"rightPanelPluginAccordion":true})"_ba;
    // A card is not nested inside the accordion: its children move up directly and its expanded
    // flag is kept. With no heading or plugin name, the id "c" becomes the title.
    QTest::newRow("a card gives its children; no heading: its id, else Plugin")
        << R"({"type":"card","id":"c","expanded":true,"children":[{"type":"button","id":"b"}]})"_ba
        << R"({"type":"accordion","id":"cAccordion","title":"c","expanded":true,
              "children":[{"type":"button","id":"b"}],"rightPanelPluginAccordion":true})"_ba;
    QTest::newRow("nothing to name it")
        << R"({"type":"column"})"_ba
        << R"({"type":"accordion","id":"rightPluginAccordion","title":"Plugin",
              "expanded":false,"children":[{"type":"column"}],
              "rightPanelPluginAccordion":true})"_ba;
}

void tst_RightPanel::accordionNode()
{
    QFETCH(QByteArray, contribution);
    QFETCH(QByteArray, node);
    // Both sides go through the same parser and writer, so the spacing and line breaks of the
    // literals do not count.
    QCOMPARE(jsonText(rightPanelAccordionNode(json(contribution), readBind)),
             jsonText(json(node)));
}

// Unwrapping needs a list with exactly one entry, of type card, section or accordion, whose
// children are a list; the rows below break these conditions in turn and expect the input back.
void tst_RightPanel::unwrap_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("a card") << R"([{"type":"card","children":[{"id":1},{"id":2}]}])"_ba
                            << R"([{"id":1},{"id":2}])"_ba;
    // The section is opened first and the accordion inside it second, leaving only the innermost
    // list.
    QTest::newRow("a section around one accordion: two levels")
        << R"([{"type":"section","children":[{"type":"accordion","children":[{"id":1}]}]}])"_ba
        << R"([{"id":1}])"_ba;
    QTest::newRow("an accordion") << R"([{"type":"accordion","children":[{"id":1}]}])"_ba
                                  << R"([{"id":1}])"_ba;
    QTest::newRow("a column stays") << R"([{"type":"column","children":[{"id":1}]}])"_ba
                                    << R"([{"type":"column","children":[{"id":1}]}])"_ba;
    QTest::newRow("two entries stay") << R"([{"type":"card","children":[]},{"id":2}])"_ba
                                      << R"([{"type":"card","children":[]},{"id":2}])"_ba;
    QTest::newRow("children that are no list")
        << R"([{"type":"card","children":{}}])"_ba << R"([{"type":"card","children":{}}])"_ba;
}

void tst_RightPanel::unwrap()
{
    QFETCH(QByteArray, children);
    QFETCH(QByteArray, body);
    QCOMPARE(jsonText(rightPanelUnwrapSinglePluginBody(json(children))), jsonText(json(body)));
}

// Only the start of the list is examined, so that a plugin does not repeat the title already shown
// in its card's header.
void tst_RightPanel::duplicateTitle_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("a leading text equal to the title, ignoring case and spaces")
        << R"([{"type":"text","value":"  my PLUGIN "},{"id":2}])"_ba << u"My Plugin"_s
        << R"([{"id":2}])"_ba;
    QTest::newRow("a bound text") << R"([{"type":"text","bind":"pluginData.p.title"}])"_ba
                                  << u"my plugin"_s << "[]"_ba;
    // Removing the text would leave an empty card, so the whole entry goes. In the next row the
    // card has another child and stays.
    QTest::newRow("the only child of the first entry drops the entry")
        << R"([{"type":"card","children":[{"type":"text","value":"T"}]},{"id":2}])"_ba << u"t"_s
        << R"([{"id":2}])"_ba;
    QTest::newRow("the first child of several is removed")
        << R"([{"type":"card","children":[{"type":"text","value":"T"},{"id":"i"}]},{"id":2}])"_ba
        << u"T"_s << R"([{"type":"card","children":[{"id":"i"}]},{"id":2}])"_ba;
    QTest::newRow("another text stays") << R"([{"type":"text","value":"Other"}])"_ba << u"T"_s
                                        << R"([{"type":"text","value":"Other"}])"_ba;
    // The header is blank once trimmed. Without this exception the empty text would equal it and
    // be dropped.
    QTest::newRow("an empty title keeps everything")
        << R"([{"type":"text","value":""}])"_ba << u"  "_s << R"([{"type":"text","value":""}])"_ba;
    // The search for a duplicate does not move on: the matching text in second place is kept
    // because the first entry is not a map.
    QTest::newRow("a first entry that is no map") << R"([3,{"type":"text","value":"T"}])"_ba
                                                  << u"T"_s << R"([3,{"type":"text","value":"T"}])"_ba;
}

void tst_RightPanel::duplicateTitle()
{
    QFETCH(QByteArray, children);
    QFETCH(QString, header);
    QFETCH(QByteArray, kept);
    QCOMPARE(jsonText(rightPanelChildrenWithoutDuplicateTitle(json(children),
                                                               header.toStdString(), readBind)),
             jsonText(json(kept)));
}

void tst_RightPanel::flatten_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("flat");
    // The rewrite follows children and content. An accordion loses its expanded key and takes its
    // title from its text, or "Section" if it has none, while a nested card becomes a flat section
    // without a title.
    QTest::newRow("a nested accordion becomes an open flat section")
        << R"({"type":"column","children":[{"type":"accordion","text":"A","expanded":false,
              "children":[{"type":"card","content":{"type":"accordion"}}]}]})"_ba
        << R"({"type":"column","children":[{"type":"section","text":"A","children":[
              {"type":"section","content":{"type":"section","title":"Section",
               "collapsible":false,"flat":true},"collapsible":false,"flat":true}],
              "title":"A","collapsible":false,"flat":true}]})"_ba;
    // An existing section gains flat only when the key is missing, so an explicit false survives.
    // No collapsible key is added, and values such as 7 pass through unchanged.
    QTest::newRow("a section of the plugin's own is flat but keeps its folding")
        << R"([{"type":"section","title":"S"},{"type":"section","flat":false},7])"_ba
        << R"([{"type":"section","title":"S","flat":true},{"type":"section","flat":false},7])"_ba;
}

void tst_RightPanel::flatten()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, flat);
    QCOMPARE(jsonText(rightPanelFlattenNestedAccordions(json(value))), jsonText(json(flat)));
}

void tst_RightPanel::matches_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("matches");
    // Shared by most rows. Each searched word occurs in one place only, so a row shows whether
    // that particular key is reached.
    const QByteArray contribution =
        R"({"type":"accordion","title":"Weather Tools","pluginName":"Hidden Name",
            "pluginId":"secretid","style":{"x":"styled"},"children":[
              {"type":"column","children":[{"type":"button","id":"fetchBtn",
                "command":"weather.fetch","value":42}]},
              {"type":"card","content":{"type":"text","targetId":"deepTarget"}}]})";
    QTest::newRow("empty") << contribution << u""_s << true;
    QTest::newRow("spaces only count as empty") << contribution << u"   "_s << true;
    // Case is ignored and the blank inside the query counts: "ather t" is found across the two
    // words of "Weather Tools".
    QTest::newRow("title, any case, inside words") << contribution << u"ATHER t"_s << true;
    QTest::newRow("a nested id") << contribution << u"fetchbtn"_s << true;
    QTest::newRow("a command") << contribution << u"weather.fetch"_s << true;
    // The number is turned into text before it is compared.
    QTest::newRow("a number value") << contribution << u"42"_s << true;
    QTest::newRow("through content") << contribution << u"deeptarget"_s << true;
    // These keys are left out of the search on purpose, so a hit can come only from the node's
    // other content.
    QTest::newRow("pluginName is not searched") << contribution << u"hidden"_s << false;
    QTest::newRow("nor pluginId nor style") << contribution << u"secretid"_s << false;
    QTest::newRow("styled") << contribution << u"styled"_s << false;
    QTest::newRow("a list, any element") << R"([1, {"label":"Find me"}])"_ba << u"find"_s << true;
    // A bare string is not matched even when equal to the query; text counts only as the value of
    // a searched key in a map.
    QTest::newRow("a plain value") << R"("find")"_ba << u"find"_s << false;
}

void tst_RightPanel::matches()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, search);
    QFETCH(bool, matches);
    QCOMPARE(rightPanelNodeMatchesSearch(json(value), search.toStdString()), matches);
}

namespace {

// Members are initialised in the order they are declared, and the manager and renderer are
// constructed from those above them, so the order must not change.
struct Column
{
    AppState appState;
    PluginManager manager{appState};
    ComposedRenderer renderer{appState, manager, [] {}};
    ManualTimers *timers = nullptr;

    Column()
    {
        auto manual = std::make_unique<ManualTimers>();
        timers = manual.get();
        // Done in the constructor, so the replacement is in place before the first build. The
        // renderer's element states own the timers from here on.
        renderer.elementStates().setTimers(std::move(manual));
    }

    // The kinds and titles of the panel's drawn children.
    QStringList render(const Json &panel)
    {
        // Each call builds the view again from the JSON; only what the renderer remembers, such as
        // the query and toggled cards, carries over.
        const ViewNode view = renderer.build(panel);
        QStringList shown;
        for (const ViewNode &child : view.children) {
            QString entry = QString::fromStdString(child.kind);
            // find() gives null when the child holds props of another type, so a child gets a
            // title only from the type it really has.
            if (const auto *card = child.props.find<PluginCardProps>())
                entry += u":"_s + QString::fromStdString(card->title);
            if (const auto *expander = child.props.find<ExpanderProps>())
                entry += u":"_s + QString::fromStdString(expander->title);
            if (child.kind == "text")
                entry += u":"_s + QString::fromStdString(child.props.as<TextProps>().text);
            // An open card ends in " open", as in "pluginCard:Weather open"; a closed one has no
            // suffix.
            if (child.kind == "pluginCard" && child.props.as<PluginCardProps>().expanded)
                entry += u" open"_s;
            shown << entry;
        }
        return shown;
    }
};

// The three entries cover a named accordion, a card with nothing to name it, which is shown as
// "Plugin", and a number, for which no card is drawn.
const char *panelJson = R"({"type":"panel","id":"rightPanel","children":[
    {"type":"accordion","id":"weather","pluginName":"Weather","children":[
      {"type":"text","id":"w1","value":"Sunny"}]},
    {"type":"card","children":[{"type":"text","id":"n1","value":"Notes body"}]},
    7]})";

} // namespace

void tst_RightPanel::column()
{
    Column column;
    const Json panel = json(panelJson);
    QCOMPARE(column.render(panel), (QStringList{u"rightPluginSearch"_s, u"pluginCard:Weather"_s,
                                                u"pluginCard:Plugin"_s}));
    // A query of blanks filters nothing: the field and both cards make three entries.
    column.renderer.setRightPluginSearchQuery("   ");
    QCOMPARE(column.render(panel).size(), 3);
    // The word occurs only in the value of the nested text, which shows that the filter looks
    // inside the cards.
    column.renderer.setRightPluginSearchQuery("notes");
    QCOMPARE(column.render(panel),
             (QStringList{u"rightPluginSearch"_s, u"pluginCard:Plugin"_s}));
    // The field stays at the top even without a hit, so the query can still be changed, and a
    // message takes the place of the cards.
    column.renderer.setRightPluginSearchQuery("nothing like it");
    QCOMPARE(column.render(panel),
             (QStringList{u"rightPluginSearch"_s, u"text:No right-side plugins match"_s}));
    // Without contributions only the field shows.
    column.renderer.setRightPluginSearchQuery("");
    QCOMPARE(column.render(json(R"({"type":"panel","id":"rightPanel"})")),
             QStringList{u"rightPluginSearch"_s});
}

void tst_RightPanel::closedCardStaysClosedOverASearch()
{
    Column column;
    Json panel = json(panelJson);
    // Makes the JSON ask for an open card, so a card that is closed later can only be the result
    // of the toggle.
    panel["children"][0]["expanded"] = true;
    // Index 0 is the search field, so the first plugin's card is at 1.
    QCOMPARE(column.render(panel).at(1), u"pluginCard:Weather open"_s);
    // The toggle needs the card's element, which is taken from the props of a built view.
    const ViewNode view = column.renderer.build(panel);
    column.renderer.elementStates().toggleExpander(
        view.children[1].props.as<PluginCardProps>().element);
    // The panel JSON still says expanded, yet the remembered choice goes before it.
    QCOMPARE(column.render(panel).at(1), u"pluginCard:Weather"_s);

    // Filtered out and shown again: the card is made anew, with the user's choice.
    column.renderer.setRightPluginSearchQuery("notes");
    // The field and the Notes card remain, which confirms that the Weather card was really gone
    // before it returns.
    QCOMPARE(column.render(panel).size(), 2);
    column.renderer.setRightPluginSearchQuery("");
    QCOMPARE(column.render(panel).at(1), u"pluginCard:Weather"_s);
}

QTEST_GUILESS_MAIN(tst_RightPanel)
#include "tst_right_panel.moc"

/*
 * Checks how ViewProps behaves as a value: a holder that is empty, carries one kind's struct, or
 * carries a JSON map. A table of pairs drives the equality test, while the other tests build their
 * own values to cover typed reads, copying and the switch to a map. The tests share no state, so
 * their order does not matter.
 */
#include "pluginlibrary/AiPluginBuilderProps.h"
#include "requestviews/RequestTabsProps.h"
#include "runtime/ViewKindProps.h"
#include "runtime/ViewProps.h"

#include <QTest>

using namespace ostrevan;

// The widget host updates a reused widget only when its props differ, so equality must see every
// member and the kind; a view drawn with another kind's struct must read defaults, not fail.
class tst_ViewProps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void equality_data();
    void equality();
    void anotherKindReadsAsDefaults();
    void copiesAreIndependent();
    void mapOfTypedPropsStartsEmpty();
};

void tst_ViewProps::equality_data()
{
    QTest::addColumn<ViewProps>("first");
    QTest::addColumn<ViewProps>("second");
    QTest::addColumn<bool>("equal");
    // Each variant copies this text and changes one member, so a "false" row can rest only on that
    // member being compared.
    const TextProps text{.text = "a", .marginTop = 4, .marginBottom = 4};
    TextProps otherColour = text;
    otherColour.style.color = PropsColor{0xFF00FF00};
    TextProps otherText = text;
    otherText.text = "b";
    QTest::newRow("nothing and nothing") << ViewProps() << ViewProps() << true;
    // Holding a struct counts as content, even when it is a default-constructed one.
    QTest::newRow("nothing and a struct of defaults")
        << ViewProps() << ViewProps(NoProps{}) << false;
    QTest::newRow("the same text") << ViewProps(text) << ViewProps(text) << true;
    QTest::newRow("another text") << ViewProps(text) << ViewProps(otherText) << false;
    QTest::newRow("a member of the style") << ViewProps(text) << ViewProps(otherColour) << false;
    // The kind alone has to make these differ, so the card's gap is pinned to 0 instead of being
    // left at its own default.
    QTest::newRow("kinds with equal defaults differ")
        << ViewProps(ColumnProps{}) << ViewProps(CardProps{.gap = 0}) << false;
    QTest::newRow("a decoration appears")
        << ViewProps(RowProps{}) << ViewProps(RowProps{.decoration = RowDecoration{}}) << false;
    QTest::newRow("a member of the decoration")
        << ViewProps(RowProps{.decoration = RowDecoration{.borderTop = true}})
        << ViewProps(RowProps{.decoration = RowDecoration{.borderTop = false}}) << false;
    QTest::newRow("an unset colour and black")
        << ViewProps(CardProps{}) << ViewProps(CardProps{.background = PropsColor{0xFF000000}})
        << false;
    // Empty details are still present details, so an entry with "" must not equal one where they
    // were never set.
    QTest::newRow("a console entry's details appear")
        << ViewProps(AiConsoleProps{.entries = {AiConsoleEntry{.level = "INFO"}}})
        << ViewProps(AiConsoleProps{.entries = {AiConsoleEntry{.level = "INFO", .details = ""}}})
        << false;
    QTest::newRow("a builder card's field id")
        << ViewProps(AiBuilderCardProps{})
        << ViewProps(AiBuilderCardProps{.ids = AiBuilderFieldIds{.apiKey = "other"}}) << false;
    QTest::newRow("a tab button's node")
        << ViewProps(TabButtonProps{}) << ViewProps(TabButtonProps{.node = Json{{"id", "t"}}})
        << false;
    QTest::newRow("equal maps") << ViewProps(Json{{"a", 1}}) << ViewProps(Json{{"a", 1}}) << true;
    QTest::newRow("maps of other values")
        << ViewProps(Json{{"a", 1}}) << ViewProps(Json{{"a", 2}}) << false;
    QTest::newRow("an empty map and nothing") << ViewProps(Json::object()) << ViewProps() << false;
}

void tst_ViewProps::equality()
{
    QFETCH(ViewProps, first);
    QFETCH(ViewProps, second);
    QFETCH(bool, equal);
    QCOMPARE(first == second, equal);
    // The swapped comparison catches an operator that looks only at what its left side holds.
    QCOMPARE(second == first, equal);
}

void tst_ViewProps::anotherKindReadsAsDefaults()
{
    const ViewProps column(ColumnProps{.gap = 5});
    QVERIFY(column.is<ColumnProps>());
    QVERIFY(!column.is<SpacerProps>());
    // On a kind mismatch find gives a null pointer, while as gives a default struct and so needs
    // no is check first.
    QVERIFY(column.find<SpacerProps>() == nullptr);
    QCOMPARE(column.as<ColumnProps>().gap, 5.0);
    QCOMPARE(column.as<SpacerProps>().height, SpacerProps{}.height);
    QVERIFY(column.as<TextProps>() == TextProps{});
    QVERIFY(ViewProps().as<PanelProps>() == PanelProps{});
}

void tst_ViewProps::copiesAreIndependent()
{
    ViewProps original(TextProps{.text = "first"});
    const ViewProps copy = original;
    // find on a non-const holder allows writing in place; if the copy shared storage, it would
    // read "changed" too.
    original.find<TextProps>()->text = "changed";
    QCOMPARE(copy.as<TextProps>().text, "first");
    QCOMPARE(original.as<TextProps>().text, "changed");
    QVERIFY(!(copy == original));

    ViewProps assigned;
    assigned = copy;
    QVERIFY(assigned == copy);
    ViewProps moved = std::move(assigned);
    QVERIFY(moved == copy);
}

void tst_ViewProps::mapOfTypedPropsStartsEmpty()
{
    ViewProps props(SpacerProps{.height = 3});
    // The const reference selects the json() that only reads: it yields an empty object for a
    // spacer and leaves the spacer in place.
    const ViewProps &shown = props;
    QVERIFY(shown.json() == Json::object());
    // The non-const json() replaces the spacer with a map, so the height of 3 is gone and "text"
    // is the sole key.
    props.json()["text"] = "x";
    QVERIFY(props.is<JsonProps>());
    QVERIFY(props == ViewProps(Json{{"text", "x"}}));
}

QTEST_GUILESS_MAIN(tst_ViewProps)
#include "tst_view_props.moc"

#include "plugins/PluginManager.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistry.h"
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

const ViewNode *findKind(const ViewNode &view, const std::string &kind)
{
    if (view.kind == kind)
        return &view;
    for (const ViewNode &child : view.children) {
        if (const ViewNode *found = findKind(child, kind))
            return found;
    }
    return nullptr;
}

const ViewNode *findTarget(const ViewNode &view, const std::string &targetId)
{
    if (view.targetId == targetId)
        return &view;
    for (const ViewNode &child : view.children) {
        if (const ViewNode *found = findTarget(child, targetId))
            return found;
    }
    return nullptr;
}

// The target ids drawn inside a container's first batched column (none when nothing is mounted).
QStringList shownChildren(const ViewNode &container)
{
    QStringList ids;
    if (container.children.empty())
        return ids;
    for (const ViewNode &child : container.children.front().children)
        ids << QString::fromStdString(child.targetId);
    return ids;
}

bool registered(const std::string &targetId)
{
    return UiTargetRegistry::shared().records().contains(targetId);
}

Json texts(int count, const char *prefix = "t")
{
    Json list = Json::array();
    for (int i = 1; i <= count; ++i)
        list.push_back(Json{{"type", "text"}, {"id", prefix + std::to_string(i)},
                            {"value", "Text " + std::to_string(i)}});
    return list;
}

} // namespace

// A section's props by the names of its members, to compare the members that matter.
Json sectionProps(const ViewProps &props)
{
    const auto colour = [](const std::optional<PropsColor> &value) {
        return value ? Json(value->argb) : Json();
    };
    if (const auto *expander = props.find<ExpanderProps>())
        return Json{{"expanded", expander->expanded},
                    {"title", expander->title},
                    {"chevron", expander->chevron},
                    {"paddingY", expander->paddingY},
                    {"paddingX", expander->paddingX},
                    {"childrenTop", expander->childrenTop},
                    {"childrenBottom", expander->childrenBottom},
                    {"card", colour(expander->card)}};
    if (const auto *group = props.find<GroupProps>())
        return Json{{"paddingX", group->paddingX},
                    {"paddingY", group->paddingY},
                    {"background", colour(group->background)}};
    return Json::object();
}

class tst_Containers : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    ManualTimers *timers = nullptr;
    int refreshes = 0;
    ViewNode last;

    const ViewNode &render(const Json &layout)
    {
        last = renderer->build(layout);
        return last;
    }
    const ViewNode &container(const std::string &targetId) const
    {
        const ViewNode *found = findTarget(last, targetId);
        if (!found)
            qFatal("no view %s", targetId.c_str());
        return *found;
    }
    std::string element(const std::string &targetId) const
    {
        const ViewProps &props = container(targetId).props;
        if (const auto *card = props.find<PluginCardProps>())
            return card->element;
        if (const auto *tabs = props.find<TabsProps>())
            return tabs->element;
        return props.as<ExpanderProps>().element;
    }
    bool expanded(const std::string &targetId) const
    {
        const ViewProps &props = container(targetId).props;
        if (const auto *card = props.find<PluginCardProps>())
            return card->expanded;
        return props.as<ExpanderProps>().expanded;
    }
    void tap(const std::string &targetId)
    {
        renderer->elementStates().toggleExpander(element(targetId));
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void openingMountsAfterItsDelay();
    void quickTapsLeaveItClosed();
    void firstRenderOpenMountsAtOnce();
    void userChoiceOutlivesRendersUntilThePropertyChanges();
    void overrideOfExpandedReopensAtOnce();
    void childrenComeInBatches();
    void noChildrenStartNoTimer();
    void sectionVariants_data();
    void sectionVariants();
    void accordionHeader_data();
    void accordionHeader();
    void pluginStyleAccordionIsACard();
    void tabs_data();
    void tabs();
    void selectedTabSurvivesRenders();
    void sharedIdsShareOneOpenState();
};

void tst_Containers::init()
{
    appState = std::make_unique<AppState>();
    manager = std::make_unique<PluginManager>(*appState);
    refreshes = 0;
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [this] { ++refreshes; });
    auto manual = std::make_unique<ManualTimers>();
    timers = manual.get();
    renderer->elementStates().setTimers(std::move(manual));
}

void tst_Containers::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_Containers::openingMountsAfterItsDelay()
{
    const Json layout = json(R"({"type":"accordion","id":"acc","title":"A","children":[
        {"type":"text","id":"inner","value":"x"}]})");
    render(layout);
    QVERIFY(!expanded("acc"));
    QCOMPARE(shownChildren(container("acc")), QStringList());
    QVERIFY(!registered("inner"));

    // Opening: the header at once, the children 260 ms later.
    tap("acc");
    QCOMPARE(refreshes, 1);
    render(layout);
    QVERIFY(expanded("acc"));
    QCOMPARE(shownChildren(container("acc")), QStringList());
    timers->advance(259);
    render(layout);
    QCOMPARE(shownChildren(container("acc")), QStringList());
    timers->advance(1);
    QCOMPARE(refreshes, 2);
    render(layout);
    QCOMPARE(shownChildren(container("acc")), QStringList{u"inner"_s});
    QVERIFY(registered("inner"));
    // The choice is kept by the expander's id.
    QCOMPARE(renderer->elementStates().openState("acc"), std::optional<bool>(true));

    // Closing hides the children at once; reopening within 120 ms shows them at once.
    tap("acc");
    render(layout);
    QVERIFY(!expanded("acc"));
    QCOMPARE(shownChildren(container("acc")), QStringList());
    QVERIFY(!registered("inner"));
    timers->advance(100);
    tap("acc");
    render(layout);
    QCOMPARE(shownChildren(container("acc")), QStringList{u"inner"_s});
    timers->advance(1000);
    render(layout);
    QCOMPARE(shownChildren(container("acc")), QStringList{u"inner"_s});
}

void tst_Containers::quickTapsLeaveItClosed()
{
    const Json layout = json(R"({"type":"section","id":"s","title":"S","children":[
        {"type":"text","id":"inner","value":"x"}]})");
    render(layout);
    tap("s");
    render(layout);
    timers->advance(100);
    tap("s");
    render(layout);
    timers->advance(1000);
    render(layout);
    QVERIFY(!expanded("s"));
    QCOMPARE(shownChildren(container("s")), QStringList());
    QCOMPARE(timers->pending(), std::size_t(0));
}

void tst_Containers::firstRenderOpenMountsAtOnce()
{
    const Json layout = json(R"({"type":"section","id":"s","title":"S","expanded":true,
        "children":[{"type":"text","id":"inner","value":"x"}]})");
    render(layout);
    QVERIFY(expanded("s"));
    QCOMPARE(shownChildren(container("s")), QStringList{u"inner"_s});
}

void tst_Containers::userChoiceOutlivesRendersUntilThePropertyChanges()
{
    Json layout = json(R"({"type":"accordion","id":"acc","title":"A","expanded":true,
        "children":[{"type":"text","id":"inner","value":"x"}]})");
    render(layout);
    QVERIFY(expanded("acc"));
    tap("acc");
    timers->advance(200);
    for (int i = 0; i < 3; ++i) {
        render(layout);
        QVERIFY(!expanded("acc"));
        QCOMPARE(shownChildren(container("acc")), QStringList());
    }
    // The definition flips `expanded` off and on again: the property wins again.
    layout["expanded"] = false;
    render(layout);
    QVERIFY(!expanded("acc"));
    layout["expanded"] = true;
    render(layout);
    QVERIFY(expanded("acc"));
    QCOMPARE(shownChildren(container("acc")), QStringList{u"inner"_s});
}

void tst_Containers::overrideOfExpandedReopensAtOnce()
{
    const Json layout = json(R"({"type":"accordion","id":"acc","title":"A",
        "children":[{"type":"text","id":"inner","value":"x"}]})");
    render(layout);
    tap("acc");
    timers->advance(300);
    tap("acc");
    timers->advance(300);
    render(layout);
    QVERIFY(!expanded("acc"));

    renderer->setRuntimeNodeOverrides("acc", json(R"({"expanded":true})"));
    render(layout);
    QVERIFY(expanded("acc"));
    QCOMPARE(shownChildren(container("acc")), QStringList{u"inner"_s});

    // Closed by the user, then the same override again: it opens again.
    tap("acc");
    timers->advance(300);
    render(layout);
    QVERIFY(!expanded("acc"));
    renderer->setRuntimeNodeOverrides("acc", json(R"({"expanded":true})"));
    render(layout);
    QVERIFY(expanded("acc"));
    QCOMPARE(shownChildren(container("acc")), QStringList{u"inner"_s});
}

void tst_Containers::childrenComeInBatches()
{
    Json layout = json(R"({"type":"accordion","id":"acc","title":"A","expanded":true})");
    layout["children"] = texts(5);
    render(layout);
    QCOMPARE(shownChildren(container("acc")), (QStringList{u"t1"_s, u"t2"_s}));
    timers->advance(16);
    render(layout);
    QCOMPARE(shownChildren(container("acc")).size(), 4);
    timers->advance(16);
    render(layout);
    QCOMPARE(shownChildren(container("acc")).size(), 5);
    QCOMPARE(timers->pending(), std::size_t(0));

    // A changed text keeps every child; a sixth child starts again from the first batch.
    layout["children"][2]["value"] = "Changed";
    render(layout);
    QCOMPARE(shownChildren(container("acc")).size(), 5);
    layout["children"].push_back(Json{{"type", "text"}, {"id", "t6"}});
    render(layout);
    QCOMPARE(shownChildren(container("acc")), (QStringList{u"t1"_s, u"t2"_s}));
    timers->advance(48);
    render(layout);
    QCOMPARE(shownChildren(container("acc")).size(), 6);

    // Entries that are not maps count but draw nothing.
    layout["children"] = json(R"([1, {"type":"text","id":"m"}, "x", {"type":"text","id":"n"}])");
    render(layout);
    QCOMPARE(shownChildren(container("acc")), QStringList{u"m"_s});
    timers->advance(16);
    render(layout);
    QCOMPARE(shownChildren(container("acc")), (QStringList{u"m"_s, u"n"_s}));
}

void tst_Containers::noChildrenStartNoTimer()
{
    render(json(R"({"type":"accordion","id":"acc","title":"A","expanded":true,"children":[]})"));
    QVERIFY(container("acc").children.empty());
    QCOMPARE(timers->pending(), std::size_t(0));
}

void tst_Containers::sectionVariants_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("props"); // the props that matter, compared one by one
    QTest::newRow("a titled section folds and starts closed")
        << R"({"type":"section","id":"s","title":"Things"})"_ba << u"expander"_s
        << R"({"expanded":false,"title":"Things","chevron":20.0,"paddingY":8.0,
              "paddingX":12.0,"childrenBottom":12.0,"card":4294967295})"_ba;
    QTest::newRow("collapsible without a title is headed Section")
        << R"({"type":"section","id":"s","collapsible":true})"_ba << u"expander"_s
        << R"({"title":"Section"})"_ba;
    QTest::newRow("flat from the style, padding and gap from the style")
        << R"({"type":"section","id":"s","label":"L","style":{"flat":true,"padding":6,"gap":3}})"_ba
        << u"expander"_s
        << R"({"title":"L","chevron":18.0,"paddingY":6.0,"paddingX":0.0,"childrenTop":3.0,
              "childrenBottom":6.0,"card":null})"_ba;
    QTest::newRow("collapsible false is a plain group")
        << R"({"type":"section","id":"s","title":"T","collapsible":false})"_ba << u"group"_s
        << R"({"paddingX":12.0,"paddingY":12.0})"_ba;
    QTest::newRow("no title is never collapsible")
        << R"({"type":"section","id":"s","flat":true,"padding":"x"})"_ba << u"group"_s
        << R"({"paddingX":0.0,"paddingY":6.0,"background":null})"_ba;
}

void tst_Containers::sectionVariants()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, kind);
    QFETCH(QByteArray, props);
    render(json(node));
    const ViewNode &view = container("s");
    QCOMPARE(QString::fromStdString(view.kind), kind);
    const Json wanted = json(props);
    const Json shown = sectionProps(view.props);
    for (const auto &[key, value] : wanted.items()) {
        const Json *member = findMember(shown, key);
        QVERIFY2(member, key.c_str());
        QCOMPARE(jsonText(*member), jsonText(value));
    }
}

void tst_Containers::accordionHeader_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("paddingY");
    QTest::addColumn<double>("chevron");
    QTest::addColumn<double>("fontSize");
    QTest::newRow("defaults") << R"({"type":"accordion"})"_ba << u"Section"_s << 8.0 << 20.0
                              << 14.0;
    QTest::newRow("text heads, style sizes")
        << R"({"type":"accordion","text":"T","style":{"headerPaddingY":2,"iconSize":12,"fontSize":18}})"_ba
        << u"T"_s << 2.0 << 12.0 << 18.0;
    QTest::newRow("non-numeric sizes are ignored")
        << R"({"type":"accordion","label":"L","headerPaddingY":"big","iconSize":null})"_ba
        << u"L"_s << 8.0 << 20.0 << 14.0;
}

void tst_Containers::accordionHeader()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, title);
    QFETCH(double, paddingY);
    QFETCH(double, chevron);
    QFETCH(double, fontSize);
    const ViewNode &root = render(json(node));
    const ViewNode *view = findKind(root, "expander");
    QVERIFY(view);
    QVERIFY(view->props.is<ExpanderProps>());
    const ExpanderProps &props = view->props.as<ExpanderProps>();
    QCOMPARE(QString::fromStdString(props.title), title);
    QCOMPARE(props.paddingY, paddingY);
    QCOMPARE(props.chevron, chevron);
    QCOMPARE(props.titleStyle.fontSize, fontSize);
    QCOMPARE(props.titleStyle.weight, 700);
    // Keyed by the pipeline's target id when it has no id of its own.
    QVERIFY(props.element.starts_with("expander:" + view->targetId + "#"));
}

void tst_Containers::pluginStyleAccordionIsACard()
{
    const Json layout = json(R"({"type":"column","id":"col","children":[
        {"type":"accordion","id":"card","title":"Plugin","pluginStyle":true,"iconSize":50,
         "children":[{"type":"text","id":"inner","value":"x"}]}]})");
    render(layout);
    QCOMPARE(QString::fromStdString(container("card").kind), u"pluginCard"_s);
    // Its chevron has the card's own size, whatever the node asks.
    QVERIFY(container("card").props.is<PluginCardProps>());
    // A card opens and closes its children at once.
    tap("card");
    render(layout);
    QCOMPARE(shownChildren(container("card")), QStringList{u"inner"_s});
    tap("card");
    render(layout);
    QCOMPARE(shownChildren(container("card")), QStringList());
    QCOMPARE(timers->pending(), std::size_t(0));
}

void tst_Containers::tabs_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("labels");
    QTest::addColumn<double>("height");
    QTest::addColumn<QStringList>("page");
    QTest::newRow("a map of tabs has no children, even with a children list")
        << R"({"type":"tabs","id":"tb","tabs":{"a":1},"children":[{"label":"x"}]})"_ba
        << u"text"_s << QString() << 0.0 << QStringList();
    QTest::newRow("no entries") << R"({"type":"tabs","id":"tb"})"_ba << u"text"_s << QString()
                                << 0.0 << QStringList();
    QTest::newRow("labels, content and an empty page")
        << R"({"type":"tabs","id":"tb","height":"200","tabs":[
              {"title":"One","content":{"type":"text","id":"c1"},"children":"no"},
              {"label":"Two"}, 5]})"_ba
        << u"tabs"_s << uR"(["One","Two","Tab"])"_s << 360.0 << QStringList{u"c1"_s};
    QTest::newRow("children of the first tab, from the children list")
        << R"({"type":"tabs","id":"tb","height":120,"children":[
              {"label":"A","children":[{"type":"text","id":"a1"},7,{"type":"text","id":"a2"}]},
              {"label":"B","children":[{"type":"text","id":"b1"}]}]})"_ba
        << u"tabs"_s << uR"(["A","B"])"_s << 120.0 << QStringList{u"a1"_s, u"a2"_s};
}

void tst_Containers::tabs()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, kind);
    QFETCH(QString, labels);
    QFETCH(double, height);
    QFETCH(QStringList, page);
    const ViewNode &view = render(json(node));
    QCOMPARE(QString::fromStdString(view.kind), kind);
    if (kind == u"text"_s) {
        QCOMPARE(view.props.as<TextProps>().text, "Tabs has no children");
        return;
    }
    QVERIFY(view.props.is<TabsProps>());
    QCOMPARE(jsonText(Json(view.props.as<TabsProps>().labels)), labels);
    QCOMPARE(view.props.as<TabsProps>().height, height);
    QCOMPARE(shownChildren(view), page);
    QVERIFY(!registered("b1"));
}

void tst_Containers::selectedTabSurvivesRenders()
{
    const Json layout = json(R"({"type":"tabs","id":"tb","tabs":[
        {"label":"A","children":[{"type":"text","id":"a1"}]},
        {"label":"B","children":[{"type":"text","id":"b1"}]}]})");
    render(layout);
    renderer->elementStates().selectTab(element("tb"), 1);
    QCOMPARE(refreshes, 1);
    for (int i = 0; i < 3; ++i) {
        render(layout);
        QCOMPARE(container("tb").props.as<TabsProps>().selected, 1);
        QCOMPARE(shownChildren(container("tb")), QStringList{u"b1"_s});
        QVERIFY(registered("b1"));
        QVERIFY(!registered("a1"));
    }
}

void tst_Containers::sharedIdsShareOneOpenState()
{
    const Json layout = json(R"({"type":"column","id":"col","children":[
        {"type":"accordion","id":"same","title":"One","children":[{"type":"text","id":"x"}]},
        {"type":"accordion","id":"same","title":"Two","children":[{"type":"text","id":"y"}]}]})");
    const ViewNode &root = render(layout);
    QCOMPARE(root.children.size(), std::size_t(2));
    const std::string first = root.children[0].props.as<ExpanderProps>().element;
    const std::string second = root.children[1].props.as<ExpanderProps>().element;
    QVERIFY(first != second);
    renderer->elementStates().toggleExpander(second);
    timers->advance(300);
    const ViewNode &after = render(layout);
    // The choice is stored once under the shared id, so both follow it.
    QVERIFY(after.children[1].props.as<ExpanderProps>().expanded);
    QVERIFY(after.children[0].props.as<ExpanderProps>().expanded);
    QCOMPARE(renderer->elementStates().openState("same"), std::optional<bool>(true));
}

QTEST_GUILESS_MAIN(tst_Containers)
#include "tst_containers.moc"

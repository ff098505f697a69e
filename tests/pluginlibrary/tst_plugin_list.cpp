/*
 * Drives the plugin list panel against a plugin host and checks the drawn view tree, the
 * registered target records and what the panel's actions leave in the host. init() builds a fresh
 * app state, preferences store, host and renderer; the panel's dialogs and messages are replaced
 * by lambdas that log to member vectors and answer from scripted values. A test typically installs
 * plugins, calls render(), then reads the tree kept in `last` through collect() and the text
 * helpers. Those readers see the latest build only, so a change to the host or the query needs
 * another render() before it can be checked.
 */
#include "actions/ActionRuntime.h"
#include "common/Clock.h"
#include "pluginlibrary/AiPluginBuilderProps.h"
#include "pluginlibrary/PluginLibrary.h"
#include "pluginlibrary/PluginListProps.h"
#include "pluginlibrary/PluginListSearch.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "runtime/RuntimeElementStates.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/UiTargetRegistry.h"
#include "runtime/ViewKindProps.h"
#include "support/AwaitTask.h"
#include "support/ComposedRenderer.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/ScriptedCommandManager.h"
#include "support/ScriptedFilePicker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The value is taken by copy or move into the coroutine frame, so the task still owns its answer
// after the dialog lambda that made it has returned.
template <typename T> QCoro::Task<T> ready(T value)
{
    co_return value;
}

// The co_return is what makes this a coroutine; without it the body would return no task at all.
QCoro::Task<> done()
{
    co_return;
}

// The strings are spliced in unescaped, so an id or name holding a double quote would end the
// JavaScript literal early. `extra` lands in the body of transformApp: it changes the source text
// but not the manifest. Version 2.1.0, priority 7 and the one permission are repeated in the
// expected texts of the search, card and view tests, so changing them here means changing those
// too.
std::string pluginSource(const std::string &id, const std::string &name,
                         const std::string &extra = "")
{
    return "module.exports = { manifest: { id: \"" + id + "\", name: \"" + name +
           "\", version: \"2.1.0\", priority: 7, permissions: [\"ui.transform\"] }, " +
           "transformApp: function(app) { " + extra + " return app; } };";
}

// Walks the tree parent first, then children in order, so `found` follows drawing order. The
// pointers lead into `view` itself and dangle once that tree is replaced, as render() does with
// `last`.
void collect(const ViewNode &view, const std::string &kind, std::vector<const ViewNode *> &found)
{
    // A match is still descended into, so sections nested in a section of the same kind are found,
    // after the outer one.
    if (view.kind == kind)
        found.push_back(&view);
    for (const ViewNode &child : view.children)
        collect(child, kind, found);
}

// Every text of the drawn views of a kind (a member of its props), in drawing order.
template <typename Read>
QStringList textsOf(const ViewNode &root, const std::string &kind, const Read &read)
{
    // The node pointers stay inside this call; the returned texts are copies and outlive the next
    // build.
    std::vector<const ViewNode *> found;
    collect(root, kind, found);
    QStringList texts;
    for (const ViewNode *view : found)
        texts << QString::fromStdString(read(view->props));
    return texts;
}

// A text member of every scanned plugin row.
QStringList scannedRows(const ViewNode &root, std::string ScannedPluginRowProps::*member)
{
    // The cast to the row props holds because collect() has already filtered by kind; a wrong kind
    // string here would hand `as` props of another type.
    return textsOf(root, "scannedPluginRow", [member](const ViewProps &props) {
        return props.as<ScannedPluginRowProps>().*member;
    });
}

QStringList shownTexts(const ViewNode &root)
{
    return textsOf(root, "text", [](const ViewProps &props) { return props.as<TextProps>().text; });
}

QString recordText(const std::string &id, const char *key)
{
    const Json *record = UiTargetRegistry::shared().find(id);
    return record ? QString::fromStdString(lenientText(*record, key)) : u"<none>"_s;
}

// Keeps the host's own order, so comparisons with a list check the order as well as the ids.
QStringList ids(const PluginList &plugins)
{
    QStringList list;
    for (const PluginPackagePtr &plugin : plugins)
        list << QString::fromStdString(plugin->id());
    return list;
}

} // namespace

// The plugin list panel without widgets: what it draws and registers, the search, the scanned
// and installed sections, and what its controls do against a real plugin host.
class tst_PluginList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls this before each test function and again for each data row, so rows don't see
    // one another's plugins or records.
    void init();
    void cleanup();

    void searchHaystack_data();
    void searchHaystack();
    void searchNarrowsTheInstalledSection();
    void installedSectionWithoutPlugins();
    void scannedSection_data();
    void scannedSection();
    void scannedRowStates_data();
    void scannedRowStates();
    void childrenAndTheRecorderPlace();
    void overridesOfTheSections();
    void installFromTheScannedList_data();
    void installFromTheScannedList();
    void createReplacesAnInstalledId();
    void createFailureKeepsTheText();
    void templateInstallsAsItStands();
    void editThatChangesTheIdFails();
    void editSucceeds();
    void deleteAsksFirst();
    void toggleInFlightIsNotRepeated();
    void viewShowsManifestAndSource();
    void pickedDirectoryIsScannedTwiceThenQueued();

private:
    std::unique_ptr<QTemporaryDir> workDir;
    // The renderer is built on *appState and *manager, and the manager on *appState, which sets
    // the teardown order in cleanup().
    std::unique_ptr<CountingAppState> appState;
    // Shared with the host made in init(), so a test can hold back a save from outside.
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<ComposedRenderer> renderer;
    std::vector<std::string> messages;
    std::vector<std::string> dialogMessages;
    std::vector<PluginSourceEditor> editors;
    // Used front first, one entry per opening of the source editor. A nullopt entry, or an empty
    // queue, answers as a cancelled dialog.
    std::deque<std::optional<std::string>> editorAnswers;
    // Takes both the delete questions and the texts of the read dialog, in the order they were
    // shown.
    std::vector<std::string> asked;
    bool confirmAnswer = true;
    // The node handed to the build; a test may change its children before it calls render().
    Json pluginListNode;
    // Result of the latest build, read by contentOrder(), cardNames() and headers().
    ViewNode last;

    // Looked up through the renderer on each call, because makeRenderer() replaces the renderer
    // and its panel; a reference kept across that call would dangle.
    PluginListPanel &panel() { return renderer->composition.pluginLibrary.pluginList; }
    void makeRenderer(std::unique_ptr<PluginManager> host);
    const ViewNode &render()
    {
        // The three sections are opened before the build so that their contents are drawn. A test
        // that needs one of them closed has to call build() itself, since render() would open it
        // again.
        renderer->elementStates().setOpenState("pluginsAccordion", true);
        renderer->elementStates().setOpenState("scannedPluginsAccordion", true);
        renderer->elementStates().setOpenState("installedPluginsAccordion", true);
        // Replaces the former tree, so pointers collected from `last` earlier are no longer valid.
        last = renderer->build(Json{{"type", "column"},
                                    {"id", "root"},
                                    {"children", Json::array({pluginListNode})}});
        return last;
    }
    // Renders first, unlike the helpers below, so cardNames() and headers() called after it read
    // the fresh tree.
    QStringList texts() { return shownTexts(render()); }
    // What the outer section holds, by target id (kind for pieces without one).
    QStringList contentOrder()
    {
        // The outer section comes first because collect() visits parents before children. Its
        // first child is the body, and the body's children are what gets listed; a section that is
        // missing or has no body gives an empty list.
        std::vector<const ViewNode *> expanders;
        collect(last, "expander", expanders);
        QStringList order;
        if (expanders.empty() || expanders.front()->children.empty())
            return order;
        for (const ViewNode &child : expanders.front()->children.front().children)
            order << QString::fromStdString(child.targetId.empty() ? child.kind : child.targetId);
        return order;
    }
    QStringList cardNames()
    {
        return textsOf(last, "installedPluginCard", [](const ViewProps &props) {
            return props.as<InstalledPluginCardProps>().name;
        });
    }
    // The outer section's title is at index 0, followed by those of the sections inside it.
    QStringList headers()
    {
        return textsOf(last, "expander",
                       [](const ViewProps &props) { return props.as<ExpanderProps>().title; });
    }
    void install(const std::string &source)
    {
        awaitTask(manager->installSingleFileJsPlugin(source));
    }
    // Three plugins: "alpha", "beta" (whose source mentions "zebraword") and "gamma", disabled.
    void installThree()
    {
        install(pluginSource("alpha", "Alpha"));
        install(pluginSource("beta", "Beta", "var zebraword = 1;"));
        install(pluginSource("gamma", "Gamma"));
        // A plugin is enabled once installed, so a single toggle switches gamma off.
        awaitTask(manager->togglePlugin("gamma"));
    }
};

void tst_PluginList::initTestCase()
{
    // The mode is set by a free function for the whole process, so once, ahead of the first
    // init(), is enough for the hosts built later.
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

// Puts a renderer on top of `host` and rewires the ports and dialogs. These belong to the
// renderer's composition, so they are lost with the old renderer and must be set again whenever
// the host is swapped.
void tst_PluginList::makeRenderer(std::unique_ptr<PluginManager> host)
{
    // The old renderer refers to the old host, and the next assignment destroys that host, so the
    // renderer has to go first.
    renderer.reset();
    manager = std::move(host);
    renderer = std::make_unique<ComposedRenderer>(*appState, *manager, [] {});
    ActionRuntimePorts &ports = renderer->composition.actions.ports;
    // Logs the text and drops the duration, so the tests pin the wording but not how long it
    // shows.
    ports.showTransientMessage = [this](std::string text, std::chrono::milliseconds) {
        messages.push_back(text);
    };
    // Title and message are joined as "title: message", the form the install test compares with.
    ports.showMessage = [this](Json action) {
        dialogMessages.push_back(lenientText(action, "title") + ": " +
                                 lenientText(action, "message"));
        return done();
    };
    PluginListDialogs &dialogs = panel().dialogs;
    dialogs.editSource = [this](PluginSourceEditor editor) {
        // Logged before answering, so a cancelled opening counts too and its starting text can be
        // checked.
        editors.push_back(editor);
        std::optional<std::string> answer;
        // With no answer left the result stays nullopt. That also ends the reopening after a
        // failed create or update, which would otherwise go round for as long as the text is
        // refused.
        if (!editorAnswers.empty()) {
            answer = editorAnswers.front();
            editorAnswers.pop_front();
        }
        return ready(answer);
    };
    // Reads confirmAnswer when the question is asked, so a test can change the answer between two
    // calls.
    dialogs.confirmDelete = [this](std::string title, std::string text) {
        asked.push_back(title + ": " + text);
        return ready(confirmAnswer);
    };
    dialogs.showReadPlugin = [this](std::string title, std::string manifest, std::string source) {
        asked.push_back(title + "\n" + manifest + "\n" + source);
        return done();
    };
}

void tst_PluginList::init()
{
    // The former directory is removed from disk when its QTemporaryDir is replaced here, not in
    // cleanup().
    workDir = std::make_unique<QTemporaryDir>();
    appState = std::make_unique<CountingAppState>();
    prefs = std::make_shared<FakePreferencesStore>();
    messages.clear();
    dialogMessages.clear();
    editors.clear();
    editorAnswers.clear();
    asked.clear();
    confirmAnswer = true;
    // The upload button stands in the middle because the recorder controls are placed right after
    // it, and the plain string is there to be skipped: the expected content order has no piece for
    // it.
    pluginListNode = Json{{"type", "pluginList"},
                          {"id", "pluginList"},
                          {"children",
                           {{{"type", "button"}, {"id", "installSamplePluginsButton"},
                             {"text", "Install Sample Plugins"}},
                            {{"type", "button"}, {"id", "uploadPluginButton"},
                             {"text", "Upload Plugin"}},
                            "not a node",
                            {{"type", "button"}, {"id", "scanPluginDirectoryButton"},
                             {"text", "Scan Plugin Directory"}}}}};
    makeRenderer(std::make_unique<PluginManager>(*appState, prefs));
}

// Users go before what they use: the renderer refers to the host and the app state, and the host
// to the app state.
void tst_PluginList::cleanup()
{
    renderer.reset();
    manager.reset();
    appState.reset();
}

void tst_PluginList::searchHaystack_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("matches");
    // Two blanks trim down to an empty query, which matches every plugin.
    QTest::newRow("empty matches all") << u"  "_s << QStringList{u"alpha"_s, u"beta"_s, u"gamma"_s};
    QTest::newRow("off finds the disabled one") << u"off"_s << QStringList{u"gamma"_s};
    // Matches alpha and beta but not gamma: "disabled" does not contain "enabled".
    QTest::newRow("trimmed and any case") << u"  ENABLED "_s << QStringList{u"alpha"_s, u"beta"_s};
    QTest::newRow("a word of the source") << u"zebraword"_s << QStringList{u"beta"_s};
    // The card draws "v2.1.0", but the search text holds the bare version, so the leading v finds
    // nothing.
    QTest::newRow("the card's v is not searched") << u"v2.1.0"_s << QStringList();
    // The query takes in version, priority and permission together, with the priority as the plain
    // digit 7 and not the card's "priority 7".
    QTest::newRow("priority in decimal") << u"2.1.0 7 ui.transform"_s
                                         << QStringList{u"alpha"_s, u"beta"_s, u"gamma"_s};
    QTest::newRow("name") << u"Gamm"_s << QStringList{u"gamma"_s};
}

// Calls the search functions on the host's plugins directly, with no render, so a failure here
// points at the matching and not at the drawing.
void tst_PluginList::searchHaystack()
{
    QFETCH(QString, query);
    QFETCH(QStringList, matches);
    installThree();
    QStringList found;
    for (const PluginPackagePtr &plugin : manager->listPlugins())
        if (textMatchesPluginSearch(installedPluginSearchText(*plugin), query.toStdString()))
            found << QString::fromStdString(plugin->id());
    QCOMPARE(found, matches);
}

void tst_PluginList::searchNarrowsTheInstalledSection()
{
    installThree();
    // The blanks are ignored for matching, yet the search field's record must still show them as
    // typed, as checked below.
    panel().setSearchQuery(" off ");
    render();
    // One match out of three: gamma is the only disabled plugin. The joined headers are printed on
    // failure.
    QVERIFY2(headers().contains(u"Installed Plugins (1/3)"_s), qPrintable(headers().join(u'|')));
    QCOMPARE(cardNames(), QStringList{u"Gamma"_s});
    QCOMPARE(recordText("installedPlugin.gamma", "value"), u"Disabled"_s);
    // A card that is filtered out must not leave a target behind, or actions could address
    // something that isn't drawn.
    QCOMPARE(recordText("installedPlugin.alpha", "value"), u"<none>"_s);
    QCOMPARE(recordText("pluginSearchInput", "value"), u" off "_s);

    panel().setSearchQuery("nothing-like-this");
    // texts() renders with the new query, so the two checks after it read the new tree.
    QVERIFY(texts().contains(u"No installed plugins match"_s));
    QVERIFY(cardNames().isEmpty());
    QVERIFY(headers().contains(u"Installed Plugins (0/3)"_s));

    panel().setSearchQuery("");
    render();
    QCOMPARE(cardNames(), (QStringList{u"Alpha"_s, u"Beta"_s, u"Gamma"_s}));
    // QStringList::contains compares whole entries, so this also proves that the count is gone
    // once the query is empty.
    QVERIFY(headers().contains(u"Installed Plugins"_s));
    // first() needs a non-empty list; the comparison of the three card names above has already
    // made sure of that.
    QCOMPARE(
        textsOf(last, "installedPluginCard",
                [](const ViewProps &props) { return props.as<InstalledPluginCardProps>().idLine; })
            .first(),
        u"alpha \u00b7 v2.1.0"_s);
    QCOMPARE(textsOf(last, "installedPluginCard",
                     [](const ViewProps &props) {
                         return props.as<InstalledPluginCardProps>().priorityLine;
                     })
                 .first(),
             u"priority 7"_s);
}

void tst_PluginList::installedSectionWithoutPlugins()
{
    const QStringList shown = texts();
    QVERIFY(shown.contains(u"No plugins installed"_s));
    // The whole list is compared, so with no plugins the create button is the only button of this
    // kind.
    QCOMPARE(textsOf(last, "pluginListButton",
                     [](const ViewProps &props) { return props.as<PluginListButtonProps>().text; }),
             QStringList{u"Create Plugin"_s});
    // An exact match: without a query the title carries no count, not even a zero.
    QVERIFY(headers().contains(u"Installed Plugins"_s));
    // Later installs reach the panel through the host's stream.
    install(pluginSource("late", "Late"));
    render();
    QCOMPARE(cardNames(), QStringList{u"Late"_s});
}

void tst_PluginList::scannedSection_data()
{
    QTest::addColumn<QByteArray>("record"); // empty: no record
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("lines"); // the section's texts, or row titles
    QTest::newRow("no record") << QByteArray() << QString() << u"Scanned Plugins"_s
                               << QStringList{u"No scanned plugin files yet"_s};
    // Valid JSON of the wrong type behaves like a missing record, so the title has no count,
    // whereas an empty file list gives "(0)".
    QTest::newRow("not a map counts as none") << R"("x")"_ba << QString() << u"Scanned Plugins"_s
                                             << QStringList{u"No scanned plugin files yet"_s};
    // Without a directory the message falls back to the words "selected directory"; the next row
    // shows the path taking their place.
    QTest::newRow("empty, no directory")
        << R"({"files":[]})"_ba << QString() << u"Scanned Plugins (0)"_s
        << QStringList{u"No .js plugin files found in selected directory"_s};
    // A `files` value that isn't a list counts as zero files, while the directory beside it is
    // still used.
    QTest::newRow("files not a list")
        << R"({"directory":"/p","files":7})"_ba << QString() << u"Scanned Plugins (0)"_s
        << QStringList{u"No .js plugin files found in /p"_s};
    // The two literals join into one document with three entries: a named file, the number 3, and
    // a file with a path and inline source but no name.
    const QByteArray two =
        R"({"directory":"/p","files":[{"name":"a.js","path":"/p/a.js","readable":true},3,)"
        R"({"path":"/p/b.js","mainJs":"module.exports={}"}]})";
    // The title counts 3 entries while 2 rows are drawn; the entry without a name is titled
    // "Unknown plugin" and not by its path.
    QTest::newRow("non-map entries count but draw nothing")
        << two << QString() << u"Scanned Plugins (3)"_s
        << QStringList{u"a.js"_s, u"Unknown plugin"_s};
    // "B.JS" occurs only in the path /p/b.js, so the path is searched, in any case, even though
    // the row doesn't use it as title.
    QTest::newRow("search counts matches") << two << u"B.JS"_s << u"Scanned Plugins (1/3)"_s
                                           << QStringList{u"Unknown plugin"_s};
    QTest::newRow("search by inline source") << two << u"exports"_s << u"Scanned Plugins (1/3)"_s
                                             << QStringList{u"Unknown plugin"_s};
    QTest::newRow("nothing matches") << two << u"zzz"_s << u"Scanned Plugins (0/3)"_s
                                     << QStringList{u"No scanned plugins match"_s};
}

void tst_PluginList::scannedSection()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, query);
    QFETCH(QString, header);
    QFETCH(QStringList, lines);
    // An empty byte array leaves the key unset, which is a different case from a record that holds
    // an unusable value.
    if (!record.isEmpty())
        appState->pluginData["pluginDirectoryScan"] = Json::parse(record.toStdString());
    panel().setSearchQuery(query.toStdString());
    render();
    QVERIFY2(headers().contains(header), qPrintable(headers().join(u'|')));
    // The target's label has to follow the drawn title, count included.
    QCOMPARE(recordText("scannedPluginsAccordion", "label"), header);
    QStringList shown = scannedRows(last, &ScannedPluginRowProps::title);
    // The installed section is drawn as well and says "No plugins installed", so texts starting
    // with "No plugins" are left out. "No scanned plugins match" passes, since its second word
    // differs.
    for (const QString &line : shownTexts(last))
        if (line.startsWith(u"No "_s) && !line.startsWith(u"No plugins"_s))
            shown << line;
    QCOMPARE(shown, lines);
}

void tst_PluginList::scannedRowStates_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("readable") << R"({"name":"a.js","path":"/p/a.js","readable":true})"_ba
                              << u"Install"_s << true;
    QTest::newRow("unreadable") << R"({"name":"a.js","path":"/p/a.js","readable":false})"_ba
                                << u"Unreadable"_s << false;
    // Inline source makes up for an unreadable file: there is something to install without reading
    // the path.
    QTest::newRow("unreadable with inline source")
        << R"({"path":"/p/a.js","readable":false,"mainJs":"x"})"_ba << u"Install"_s << true;
    // Being installed decides the label even when the file is readable, and it disables the
    // button.
    QTest::newRow("installed") << R"({"path":"/p/a.js","readable":true,"installed":true})"_ba
                               << u"Installed"_s << false;
    // The label stays "Install" but the button is off, so label and enabled state must be checked
    // separately.
    QTest::newRow("no path") << R"({"name":"a.js","path":"","readable":true})"_ba
                             << u"Install"_s << false;
    // The string "true" doesn't count as readable, and the number 1 doesn't count as installed;
    // otherwise the label would be "Install" or "Installed".
    QTest::newRow("flags are booleans only")
        << R"({"path":"/p/a.js","readable":"true","installed":1})"_ba << u"Unreadable"_s << false;
}

// The state comes from the entry alone, so no host content or render is involved.
void tst_PluginList::scannedRowStates()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, button);
    QFETCH(bool, enabled);
    const ScannedPluginRowState row = scannedPluginRowState(Json::parse(entry.toStdString()));
    QCOMPARE(QString::fromStdString(row.buttonText), button);
    QCOMPARE(row.buttonEnabled, enabled);
}

void tst_PluginList::childrenAndTheRecorderPlace()
{
    // The composition puts the recorder controls in their place.
    render();
    // Three buttons and the recorder panel make four pieces: the recorder follows the upload
    // button, and the string among the children has left no gap.
    QCOMPARE(contentOrder().mid(0, 4),
             (QStringList{u"installSamplePluginsButton"_s, u"uploadPluginButton"_s,
                          u"workflowRecorderPanel"_s, u"scanPluginDirectoryButton"_s}));

    // The AI builder entry follows the children.
    QCOMPARE(contentOrder().value(4), u"column"_s);
    QCOMPARE(textsOf(last, "aiBuilderButton",
                     [](const ViewProps &props) { return props.as<AiBuilderButtonProps>().text; })
                 .value(0),
             u"Build Plugin with AI"_s);

    // Without features in their places, nothing is drawn for them.
    panel().workflowRecorderControls = nullptr;
    panel().aiPluginBuilderToggle = nullptr;
    render();
    QCOMPARE(textsOf(last, "placeholder",
                     [](const ViewProps &props) { return props.as<PlaceholderProps>().type; }),
             QStringList());
    QCOMPARE(headers().value(0), u"Plugins"_s);
    // Compares the complete content, which also fixes the order after the children: search field,
    // scanned files, installed plugins.
    QCOMPARE(contentOrder(), (QStringList{u"installSamplePluginsButton"_s, u"uploadPluginButton"_s,
                                          u"scanPluginDirectoryButton"_s, u"pluginSearchInput"_s,
                                          u"scannedPluginsAccordion"_s,
                                          u"installedPluginsAccordion"_s}));

    int recorderCalls = 0;
    // The counter is a local captured by reference and the hook stays in the panel after this
    // function returns, so nothing may render between here and cleanup().
    panel().workflowRecorderControls = [&](NodeBuildContext &) -> std::optional<ViewNode> {
        ++recorderCalls;
        ViewNode marker;
        // The marker has no target id, so contentOrder() reports it by its kind.
        marker.kind = "recorderMarker";
        return marker;
    };
    panel().aiPluginBuilderToggle = [](NodeBuildContext &) -> std::optional<ViewNode> {
        ViewNode marker;
        marker.kind = "builderMarker";
        return marker;
    };
    render();
    QCOMPARE(contentOrder().mid(0, 6),
             (QStringList{u"installSamplePluginsButton"_s, u"uploadPluginButton"_s,
                          u"recorderMarker"_s, u"scanPluginDirectoryButton"_s,
                          u"builderMarker"_s, u"pluginSearchInput"_s}));

    // No child with the upload button's id: no recorder controls.
    pluginListNode["children"] = Json::array({Json{{"type", "text"}, {"value", "only"}}});
    // The render above has already called the hook. Starting from zero shows that it isn't called
    // at all without its anchor, rather than called with its result dropped.
    recorderCalls = 0;
    render();
    QCOMPARE(recorderCalls, 0);
}

void tst_PluginList::overridesOfTheSections()
{
    install(pluginSource("alpha", "Alpha"));
    // Closes the section and builds directly, because render() would open it again and the
    // override would have nothing to prove.
    renderer->elementStates().setOpenState("installedPluginsAccordion", false);
    last = renderer->build(Json{{"type", "column"},
                                {"id", "root"},
                                {"children", Json::array({pluginListNode})}});
    renderer->elementStates().setOpenState("pluginsAccordion", true);
    // The stored state still says closed; the card found below shows that the override wins over
    // it.
    renderer->setRuntimeNodeOverrides("installedPluginsAccordion", Json{{"expanded", true}});
    renderer->setRuntimeNodeOverrides("scannedPluginsAccordion", Json{{"label", "Found files"}});
    last = renderer->build(Json{{"type", "column"},
                                {"id", "root"},
                                {"children", Json::array({pluginListNode})}});
    QVERIFY(headers().contains(u"Found files"_s));
    QCOMPARE(cardNames(), QStringList{u"Alpha"_s});

    // Hiding the outer section removes the whole panel and its targets.
    appState->pluginData["runtimeHiddenTargets"] = Json::array({"pluginsAccordion"});
    render();
    QVERIFY(headers().isEmpty());
    // Earlier builds in this test drew these targets, so their records must have been dropped by
    // the latest one.
    QCOMPARE(recordText("pluginSearchInput", "type"), u"<none>"_s);
    QCOMPARE(recordText("uploadPluginButton", "type"), u"<none>"_s);
}

void tst_PluginList::installFromTheScannedList_data()
{
    QTest::addColumn<bool>("insideScan");
    QTest::addColumn<QString>("message");
    QTest::newRow("inside the scanned folder") << true << u"Installed plugin from: %1"_s;
    // The path ".../plugins-evil/scanned.js" begins with ".../plugins", so a bare string prefix
    // test would let it through; the check has to respect the folder boundary.
    QTest::newRow("a sibling folder with the same prefix")
        << false
        << u"Plugin installs from paths are limited to the last scanned plugin directory or the "
           u"app generated plugin directory."_s;
}

void tst_PluginList::installFromTheScannedList()
{
    QFETCH(bool, insideScan);
    QFETCH(QString, message);
    const QString folder = workDir->path() + u"/plugins"_s;
    const QString evil = workDir->path() + u"/plugins-evil"_s;
    QDir().mkpath(folder);
    QDir().mkpath(evil);
    const QString file = (insideScan ? folder : evil) + u"/scanned.js"_s;
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(pluginSource("scanned", "Scanned").c_str());
    out.close();
    // The file is listed under `files` in both rows, even when it lies outside `directory`. The
    // refusal in the second row therefore shows that being listed isn't enough: the folder
    // decides.
    appState->pluginData["pluginDirectoryScan"] =
        Json{{"directory", folder.toStdString()},
             {"autoScannedAt", "queued"},
             {"files", Json::array({Json{{"name", "scanned.js"}, {"path", file.toStdString()},
                                         {"readable", true}}})}};
    awaitTask(panel().installScannedPlugin(file.toStdString(), ""));
    // Only the success text has a %1 to fill with the path.
    if (insideScan)
        message = message.arg(file);
    QCOMPARE(dialogMessages, std::vector<std::string>{"Install Plugin: " + message.toStdString()});
    // The message alone doesn't prove the outcome, so the host is asked whether the plugin really
    // arrived or stayed out.
    QCOMPARE(ids(manager->listPlugins()), insideScan ? QStringList{u"scanned"_s} : QStringList());
    if (insideScan) {
        // The folder was scanned again: the file now shows as installed.
        render();
        QCOMPARE(scannedRows(last, &ScannedPluginRowProps::buttonText),
                 QStringList{u"Installed"_s});
    }
}

void tst_PluginList::createReplacesAnInstalledId()
{
    install(pluginSource("dup", "Old"));
    // Switched off first so that the enabled check below means something: creating over an
    // existing id turns the plugin on again, unlike an update.
    awaitTask(manager->togglePlugin("dup"));
    editorAnswers.push_back(pluginSource("dup", "New"));
    awaitTask(panel().showCreatePluginDialog());
    QCOMPARE(messages, std::vector<std::string>{"Plugin created"});
    const PluginList plugins = manager->listPlugins();
    // A single entry shows that the old plugin was replaced and not joined by a second one.
    QCOMPARE(ids(plugins), QStringList{u"dup"_s});
    QVERIFY(plugins.front()->enabled());
    QCOMPARE(plugins.front()->mainJs(), pluginSource("dup", "New"));
    render();
    QCOMPARE(cardNames(), QStringList{u"New"_s});
}

void tst_PluginList::createFailureKeepsTheText()
{
    // The id contains a space, which the manifest check refuses.
    const std::string broken = "module.exports = { manifest: { id: \"bad id\" } };";
    editorAnswers.push_back(broken);
    // The refusal opens the editor a second time, and this answer cancels it.
    editorAnswers.push_back(std::nullopt);
    awaitTask(panel().showCreatePluginDialog());
    QCOMPARE(messages.size(), std::size_t(1));
    // rfind with position 0 can only match at the start, so this tests for the prefix.
    QVERIFY2(messages.front().rfind("Create failed: ", 0) == 0, messages.front().c_str());
    QVERIFY(messages.front().find("Plugin id must be 1-80 chars") != std::string::npos);
    QVERIFY(manager->listPlugins().empty());
    QCOMPARE(editors.size(), std::size_t(2));
    // The second opening must offer the refused text, so the user's work isn't lost.
    QCOMPARE(editors[1].text, broken);
    QCOMPARE(editors[1].title, std::string("Create Plugin"));
}

void tst_PluginList::templateInstallsAsItStands()
{
    // A fixed time makes the whole text comparable: its digits become the tail of the id.
    const std::string text = defaultPluginSourceTemplate(1700000000123);
    QCOMPARE(QString::fromStdString(text),
             uR"(module.exports = {
  manifest: {
    id: "custom-plugin-1700000000123",
    name: "Custom Plugin",
    version: "1.0.0",
    priority: 900,
    permissions: ["ui.transform"]
  },

  transformApp: function(app, api) {
    return app;
  },

  commands: {}
};)"_s);
    // The dialog opens with a fresh template; created unchanged, it installs.
    const std::int64_t before = epochMillis();
    // Cancelling keeps the dialog from installing anything; the text it offered is installed
    // separately below.
    editorAnswers.push_back(std::nullopt);
    awaitTask(panel().showCreatePluginDialog());
    QCOMPARE(editors.size(), std::size_t(1));
    QCOMPARE(editors[0].width, 760);
    QCOMPARE(editors[0].height, 520);
    QVERIFY(editors[0].text.find("custom-plugin-") != std::string::npos);
    install(editors[0].text);
    const PluginManifest &manifest = manager->listPlugins().front()->manifest();
    QVERIFY(manifest.id.rfind("custom-plugin-", 0) == 0);
    // "custom-plugin-" is 14 characters long, so the rest of the id is the number of milliseconds.
    QVERIFY(std::stoll(manifest.id.substr(14)) >= before);
    QCOMPARE(manifest.priority, std::int64_t(900));
    QCOMPARE(manifest.permissions, std::vector<std::string>{"ui.transform"});
}

void tst_PluginList::editThatChangesTheIdFails()
{
    install(pluginSource("keep", "Keep"));
    const std::string changed = pluginSource("other", "Keep");
    editorAnswers.push_back(changed);
    // As with creating, the failure opens the editor again and this entry cancels it.
    editorAnswers.push_back(std::nullopt);
    awaitTask(panel().showUpdatePluginDialog("keep"));
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(messages.front()),
             u"Update failed: Exception: Updated plugin manifest id must remain \"keep\". Found "
             u"\"other\"."_s);
    // A refused update must leave the stored source as it was.
    QCOMPARE(manager->listPlugins().front()->mainJs(), pluginSource("keep", "Keep"));
    QCOMPARE(editors.size(), std::size_t(2));
    QCOMPARE(editors[0].title, std::string("Update Keep"));
    QCOMPARE(editors[0].text, pluginSource("keep", "Keep"));
    // The second opening shows the refused text, not the source still stored in the host.
    QCOMPARE(editors[1].text, changed);
}

void tst_PluginList::editSucceeds()
{
    install(pluginSource("keep", "Keep"));
    // The plugin is disabled beforehand to check below that an update keeps that state.
    awaitTask(manager->togglePlugin("keep"));
    const std::string changed = pluginSource("keep", "Keep", "var edited = true;");
    editorAnswers.push_back(changed);
    awaitTask(panel().showUpdatePluginDialog("keep"));
    QCOMPARE(messages, std::vector<std::string>{"Keep updated"});
    QCOMPARE(manager->listPlugins().front()->mainJs(), changed);
    QVERIFY(!manager->listPlugins().front()->enabled());
    QCOMPARE(editors.size(), std::size_t(1));
    // The update editor is wider than the create one, which opens at 760.
    QCOMPARE(editors[0].width, 820);
}

void tst_PluginList::deleteAsksFirst()
{
    install(pluginSource("gone", "Gone"));
    // The first round declines, so the question must be asked and the plugin must stay.
    confirmAnswer = false;
    awaitTask(panel().deletePluginWithConfirm("gone"));
    QCOMPARE(asked, std::vector<std::string>{"Delete Plugin: Delete \"Gone\"?"});
    QCOMPARE(ids(manager->listPlugins()), QStringList{u"gone"_s});
    confirmAnswer = true;
    awaitTask(panel().deletePluginWithConfirm("gone"));
    QVERIFY(manager->listPlugins().empty());
    // A successful delete shows no transient message, unlike create and update.
    QVERIFY(messages.empty());
    render();
    QVERIFY(cardNames().isEmpty());
}

void tst_PluginList::toggleInFlightIsNotRepeated()
{
    install(pluginSource("flip", "Flip"));
    prefs->hold(); // the store's save waits: the toggle stays in flight
    auto first = panel().togglePlugin("flip");
    // Issued while the first toggle still waits for its save, so it must be ignored. If both took
    // effect, the plugin would flip twice and end up enabled, which the check on enabled() below
    // would catch.
    auto second = panel().togglePlugin("flip");
    QVERIFY(panel().isToggling("flip"));
    render();
    std::vector<const ViewNode *> cards;
    collect(last, "installedPluginCard", cards);
    QCOMPARE(cards.size(), std::size_t(1));
    // The card must show the pending state while the save is held.
    QVERIFY(cards.front()->props.as<InstalledPluginCardProps>().toggling);
    // Has to come before the awaits: the first toggle can't finish while the store holds its save.
    prefs->release();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    QVERIFY(!panel().isToggling("flip"));
    // Disabled means that exactly one of the two calls took effect.
    QVERIFY(!manager->listPlugins().front()->enabled());
    render();
    QCOMPARE(recordText("installedPlugin.flip", "value"), u"Disabled"_s);
}

void tst_PluginList::viewShowsManifestAndSource()
{
    install(pluginSource("seen", "Seen"));
    awaitTask(panel().showReadPluginDialog("seen"));
    QCOMPARE(asked.size(), std::size_t(1));
    // The manifest is expected with two-space indentation and in this key order, closed by an
    // "enabled" entry that comes from the host's state, as the source has no such key. The
    // plugin's source follows unchanged.
    QCOMPARE(QString::fromStdString(asked.front()),
             u"Seen\n{\n  \"id\": \"seen\",\n  \"name\": \"Seen\",\n  \"version\": \"2.1.0\",\n"
             u"  \"priority\": 7,\n  \"permissions\": [\n    \"ui.transform\"\n  ],\n"
             u"  \"enabled\": true\n}\n"_s +
                 QString::fromStdString(pluginSource("seen", "Seen")));
}

void tst_PluginList::pickedDirectoryIsScannedTwiceThenQueued()
{
    auto scripted = std::make_unique<ScriptedCommandManager>(*appState);
    // Taken before the move below; it stays valid because only the pointer changes hands, not the
    // object.
    ScriptedCommandManager &host = *scripted;
    // The command answers with an action that stores the scan record under the given key, which is
    // how a scan reaches the app state. The record has no "autoScannedAt".
    host.answers["core.plugin.scanDirectory"] = Json{
        {"__action", "setPluginData"},
        {"key", "pluginDirectoryScan"},
        {"value", {{"directory", "/picked"}, {"count", 1},
                   {"files", {{{"name", "a.js"}, {"path", "/picked/a.js"}, {"readable", true}}}},
                   {"lastScannedAt", "2026-01-01T00:00:00.000"}}}};
    makeRenderer(std::move(scripted));
    // An older record already marked as queued: the pick must replace it whole, or the leftover
    // mark would hold back the second scan.
    appState->pluginData["pluginDirectoryScan"] =
        Json{{"directory", "/older"}, {"autoScannedAt", "queued"}};
    ScriptedFilePicker picker;
    // The blanks must be trimmed before the path reaches the command, as the check on the run's
    // arguments shows.
    picker.answers.push_back(std::string("  /picked  "));
    awaitTask(renderer->composition.actions.runner.scanPluginDirectoryWithPicker());
    QCOMPARE(picker.requests, std::vector<std::string>{"directory Select plugins directory"});
    QCOMPARE(host.runs.size(), std::size_t(1));
    QVERIFY(host.runs[0].second == (Json{{"directoryPath", "/picked"}}));
    // The new record is unmarked, which lets the next render scan the directory once more.
    QVERIFY(appState->pluginData["pluginDirectoryScan"]["autoScannedAt"].is_null());

    render();
    // The render only starts the scan, so the run shows up later, from the event loop.
    QTRY_COMPARE(host.runs.size(), std::size_t(2));
    QVERIFY(host.runs[1].second == (Json{{"directoryPath", "/picked"}}));
    // Waits for the second run to end as well, since its result replaces the record.
    QTRY_COMPARE(host.finished.size(), std::size_t(2));
    // Gives the event loop time to store the result and the mark before the record is read.
    QTest::qWait(5);
    const Json &record = appState->pluginData["pluginDirectoryScan"];
    QCOMPARE(lenientText(record, "autoScannedAt"), std::string("queued"));
    QCOMPARE(record["files"].size(), std::size_t(1));

    // Two more renders and a wait give an unwanted third scan the chance to start; the "queued"
    // mark has to prevent it, or each render would trigger another scan.
    render();
    render();
    QTest::qWait(20);
    QCOMPARE(host.runs.size(), std::size_t(2));
    QCOMPARE(scannedRows(last, &ScannedPluginRowProps::title), QStringList{u"a.js"_s});
}

// Runs with a core application only: no widgets are needed, but the awaited tasks and timed waits
// do need an event loop. The generated moc file is included after it because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(tst_PluginList)
#include "tst_plugin_list.moc"

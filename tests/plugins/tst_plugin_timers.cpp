/*
 * Checks how a plugin manager turns the timers that plugins declare into running ones. Two passes
 * read the declarations: one reconciles a table keyed by plugin id and timer id, the other fills a
 * table of definitions keyed by timer id alone, whose entries own a timer only when the first
 * table does not run them. A test writes its plugins with start(), waits for the tables to settle,
 * moves the hand-driven clock, then compares recorded runs, tables and log lines. The manager
 * subclass supplies that clock by replacing the creation of timers, the running of commands and
 * the reading of declarations.
 */
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/PluginScriptText.h"
#include "support/AwaitTask.h"
#include "support/CountingAppState.h"
#include "support/FakeClock.h"
#include "support/FakePreferencesStore.h"

#include <QCoroFuture>
#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Timers on a clock of whole seconds that moves only when told to (unless `realTimers`), and
// command runs recorded: an id that is not in the command table fails as the dispatcher fails,
// "fails.here" fails with another error. Reading declarations can be held at a gate.
class TimerPluginManager : public PluginManager
{
public:
    using PluginManager::timers;
    using PluginManager::setupPluginTimers;
    using PluginManager::PluginManager;

    // Looked at whenever a timer is created, so it has to be set before start(); timers that
    // already exist keep their kind.
    bool realTimers = false;
    // "<command> <extra context>" per run.
    QStringList runs;
    // While set, every read of declarations waits for it.
    std::shared_ptr<QPromise<void>> gate;

    QCoro::Task<Json> runCommand(std::string id, Json extraContext) override
    {
        // Recorded before any check, so a run that fails counts as well.
        runs << QString::fromStdString(id + " " + dumpJson(extraContext));
        // This check comes before the named failures: once its plugin is uninstalled, even
        // "fails.here" fails as a missing command, which disableAndUninstallStopTimers() relies
        // on.
        if (commands().find(id) == commands().end())
            throw Failure("Command not found: " + id);
        if (id == "fails.here")
            throw Failure("the command broke");
        // The message holds "Command not found" only after other text, so a test can tell a
        // timer's own missing command from one that is missing further down.
        if (id == "nests.ghost") // a nested run inside it finds its own command missing
            throw Failure("The nested run failed: Command not found: ghost.run");
        co_return Json();
    }

    // Moves the clock on second by second, firing every live timer whose period has passed.
    void advanceSeconds(int seconds)
    {
        for (int second = 0; second < seconds; ++second) {
            // The copy keeps the loop valid when a tick appends to fakeTimers. It shares the
            // FakeTimer objects, so elapsed counts carry over, and a timer started during this
            // second is first counted in the next one.
            const auto live = fakeTimers; // a tick may start timers
            for (const std::shared_ptr<FakeTimer> &fake : live) {
                // The pointer is null once the manager has destroyed the timer; a timer that was
                // merely stopped is inactive. Neither gains elapsed time, even if an earlier tick
                // of this same second cancelled it.
                if (!fake->timer || !fake->timer->isActive())
                    continue;
                // The count goes up before the test, so a timer of 2 seconds fires at 2, 4, 6 and
                // so on, never at 0. The interval must not be zero, as it is the divisor.
                if (++fake->elapsed % fake->intervalSeconds == 0)
                    fake->tick(fake->timer);
            }
        }
    }

    int liveTimers() const
    {
        // Cancelled timers stay in fakeTimers, so its size would count too many. Timers made with
        // realTimers set are not in it and are not counted.
        return int(std::count_if(fakeTimers.begin(), fakeTimers.end(), [](const auto &fake) {
            return fake->timer && fake->timer->isActive();
        }));
    }

    // Compares the whole entry, so a run with anything but an empty extra context is not counted.
    int runsOf(const QString &command) const { return int(runs.count(command + u" {}"_s)); }

    QStringList keys() const
    {
        QStringList keys;
        // These are the keys of the reconciled table, each made of plugin id, a colon and timer
        // id, such as "weather-plugin:poll".
        for (const auto &[key, timer] : timers().pluginTimers())
            keys << QString::fromStdString(key);
        return keys;
    }

    // "<id> <plugin> <name> <command> <seconds> <own timer|reconciled>" per definition.
    QStringList definitions() const
    {
        QStringList entries;
        for (const auto &[id, definition] : timers().timerDefinitions()) {
            // A definition without a timer of its own shows as "reconciled": it is listed here,
            // but the ticking is done by the entry in the other table.
            entries << QString::fromStdString(id + " " + definition.pluginId + " " +
                                              definition.name + " " + definition.command + " " +
                                              std::to_string(definition.intervalSeconds) + " " +
                                              (definition.timer ? "own" : "reconciled"));
        }
        return entries;
    }

protected:
    // Finishes at once, so whatever the base class does at this point takes no part in the tests.
    QCoro::Task<> refreshCriticalPluginsAfterStartup() override { co_return; }

    QCoro::Task<Json> readTimerDeclarations(PluginPackagePtr package) override
    {
        // The future is copied into the coroutine before it suspends, so a test can clear the
        // member while this read waits. Reads that begin after that find no gate and go straight
        // on, which lets a newer pass overtake an older one.
        if (gate) {
            const QFuture<void> opened = gate->future();
            co_await opened;
        }
        co_return co_await PluginManager::readTimerDeclarations(std::move(package));
    }

    std::unique_ptr<QTimer> startPeriodicTimer(std::int64_t intervalSeconds,
                                                std::function<void(QTimer *)> tick) override
    {
        // Such a timer is not entered in fakeTimers, so advanceSeconds() does not move it; it
        // needs a running event loop.
        if (realTimers)
            return PluginManager::startPeriodicTimer(intervalSeconds, std::move(tick));
        // Active, so that cancelling shows, but never due by itself.
        auto timer = std::make_unique<QTimer>();
        timer->start(24h);
        // The caller owns the timer. Only a guarded pointer is kept here, which turns null when
        // the caller destroys it, and that is how a cancelled timer is noticed.
        fakeTimers.push_back(std::make_shared<FakeTimer>(
            FakeTimer{timer.get(), intervalSeconds, 0, std::move(tick)}));
        return timer;
    }

private:
    struct FakeTimer
    {
        QPointer<QTimer> timer;
        std::int64_t intervalSeconds;
        // Seconds counted by advanceSeconds() while the timer was live, starting at 0 for each new
        // timer. A restarted timer therefore begins a full period.
        std::int64_t elapsed;
        std::function<void(QTimer *)> tick;
    };
    // Shared pointers, so that the copy made in advanceSeconds() updates the same counters.
    // Entries are added and never removed while the manager lives.
    std::vector<std::shared_ptr<FakeTimer>> fakeTimers;
};

// A plugin whose commands are weather.poll, fails.here and nests.ghost, with `timers` as
// JavaScript.
std::string timerPluginSource(const std::string &id, const std::string &name,
                              const std::string &timers)
{
    // The id and name are quoted as JavaScript strings, but the timers are inserted as they are.
    // They may thus be any expression, such as one with Math.random(), that is evaluated anew each
    // time the module is.
    return "const helper = 1;\nmodule.exports = {\n  manifest: {id: " + jsStringLiteral(id) +
           ", name: " + jsStringLiteral(name) +
           "},\n  commands: {'weather.poll': function () { return null; },"
           " 'fails.here': function () { return null; },"
           " 'nests.ghost': function () { return null; }},\n  timers: " +
           timers + "\n};\n";
}

// When a source is given it is stored as it stands and the timers argument has no effect. The
// manifest is stored separately, so a plugin has a name for the log even if its source throws.
Json storedPlugin(const std::string &id, const std::string &name, const std::string &timers,
                  bool enabled = true, std::optional<std::string> source = std::nullopt)
{
    return Json{{"manifest", {{"id", id}, {"name", name}}},
                {"mainJs", source.value_or(timerPluginSource(id, name, timers))},
                {"enabled", enabled}};
}

} // namespace

// Each test function, and each row of a data table, gets a fresh manager from init(). The manager
// is only built there; nothing is loaded until the test calls start(), which leaves room to change
// its settings first.
class tst_PluginTimers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs a function with the one of the same name ending in _data and runs it once per
    // row, with init() and cleanup() around each row.
    void tables_data();
    void tables();
    void ticksRunEachDeclarationOncePerPeriod();
    void failingTicks_data();
    void failingTicks();
    void disableAndUninstallStopTimers();
    void sharedTimerIdAndDispose();
    void unreadablePluginsAreSkipped();
    void overtakenPassesDoNotOverrule();
    void passesTakeTheDeclarationsTheBuildRead();
    void interval_data();
    void interval();
    void aRealTimerRunsItsCommand();

private:
    // A manager started on a store of these plugins.
    void start(const Json &store);
    // Matches a complete log line, not a part of one.
    bool logged(const QString &line) const { return lines.contains(line); }

    std::unique_ptr<QTemporaryDir> supportDir;
    std::shared_ptr<FakePreferencesStore> prefs;
    std::unique_ptr<CountingAppState> state;
    std::unique_ptr<TimerPluginManager> manager;
    std::unique_ptr<FakeClock> fakeClock;
    QStringList lines;
};

void tst_PluginTimers::initTestCase()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
}

void tst_PluginTimers::init()
{
    supportDir = std::make_unique<QTemporaryDir>();
    // start() writes plugins.json into this folder but hands the manager no path, so the variable
    // has to be set before the manager loads its store.
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir->path().toUtf8());
    prefs = std::make_shared<FakePreferencesStore>();
    state = std::make_unique<CountingAppState>();
    fakeClock = std::make_unique<FakeClock>();
    manager = std::make_unique<TimerPluginManager>(*state, prefs);
    lines.clear();
    // The sink captures this object and is global, so cleanup() has to take it out again.
    setLogSink([this](const std::string &line) { lines << QString::fromStdString(line); });
}

void tst_PluginTimers::cleanup()
{
    // The sink goes first, so nothing logged during teardown reaches the list. The manager goes
    // before the state, which it was given by reference.
    setLogSink({});
    manager.reset();
    fakeClock.reset();
    state.reset();
}

void tst_PluginTimers::start(const Json &store)
{
    QFile file(supportDir->path() + u"/plugins.json"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(dumpJson(store)));
    // Closing writes out buffered data, so init() below finds the complete file.
    file.close();
    // Waiting for init() does not mean that the reconciled timers are there yet, which is why
    // callers go on to poll keys().
    awaitTask(manager->init());
}

void tst_PluginTimers::tables_data()
{
    QTest::addColumn<QByteArray>("timers"); // JavaScript
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("definitions");
    // Lines that must be in the log. Further lines do not fail a row, so an empty list checks
    // nothing.
    QTest::addColumn<QStringList>("logLines");

    // The declaration shows up in both tables but must run once: one key and no own timer make one
    // live timer. It has no name, so the definition is called "Plugin Timer".
    QTest::newRow("a declaration that both passes accept runs from the reconciled table")
        << "[{id: 'poll', command: 'weather.poll', intervalSeconds: 30}]"_ba
        << QStringList{u"weather-plugin:poll"_s}
        << QStringList{u"poll weather-plugin Plugin Timer weather.poll 30 reconciled"_s}
        << QStringList{u"Starting timer: weather-plugin:poll"_s};
    // The reconciled table takes no declaration without a period, so here the definition owns the
    // timer.
    QTest::newRow("without a period: every 60 seconds, from the definitions only")
        << "[{id: 'slow', name: 'Slow', command: 'weather.poll'}]"_ba << QStringList()
        << QStringList{u"slow weather-plugin Slow weather.poll 60 own"_s} << QStringList();
    // Both declarations are read in one pass, yet the ids must differ: the second is one higher
    // than the first. Without a declared id there is no key, even though a period is given.
    QTest::newRow("without an id: distinct generated ids, from the definitions only")
        << "[{command: 'weather.poll', intervalSeconds: 5}, {command: 'fails.here', "
           "intervalSeconds: 7}]"_ba
        << QStringList()
        << QStringList{u"1700000000000000 weather-plugin Plugin Timer weather.poll 5 own"_s,
                       u"1700000000000001 weather-plugin Plugin Timer fails.here 7 own"_s}
        << QStringList();
    QTest::newRow("switched off, or without a command: nothing")
        << "[{id: 'a', command: 'weather.poll', intervalSeconds: 5, enabled: false},"
           " {id: 'b', intervalSeconds: 5}, {id: 'c', command: null, intervalSeconds: 5}]"_ba
        << QStringList() << QStringList() << QStringList();
    // An empty text still counts as a command for the reconciled table, while the definitions
    // leave it out; a null command, as in the row above, is left out by both.
    QTest::newRow("an empty command: a reconciled timer only")
        << "[{id: 'e', command: '', intervalSeconds: 5}]"_ba << QStringList{u"weather-plugin:e"_s}
        << QStringList() << QStringList();
    QTest::newRow("a number as id: its text in the key; the definitions want text")
        << "[{id: 7, command: 'weather.poll', intervalSeconds: 3}]"_ba
        << QStringList{u"weather-plugin:7"_s} << QStringList()
        << QStringList{u"Skipping timer declaration of Weather: timers[0].id: expected text, "
                       "got integer"_s};
    // The later declaration replaces the earlier one in the definitions, hence fails.here with 9
    // seconds, while the key exists once.
    QTest::newRow("one key for a repeated id")
        << "[{id: 'p', command: 'weather.poll', intervalSeconds: 3},"
           " {id: 'p', command: 'fails.here', intervalSeconds: 9}]"_ba
        << QStringList{u"weather-plugin:p"_s}
        << QStringList{u"p weather-plugin Plugin Timer fails.here 9 reconciled"_s} << QStringList();
    // Seven of the eight entries are refused, each with its position in the list and the reason,
    // and only "ok2" is left. Types are not converted: '5' is no integer and 'yes' is no bool. One
    // bad entry must not cost the plugin its good ones.
    QTest::newRow("wrong types and periods below a second are skipped, the rest kept")
        << "[{id: 't', command: 5, intervalSeconds: 5}, {id: 'u', command: 'c', "
           "intervalSeconds: '5'}, {id: 'h', command: 'c', intervalSeconds: 1.5}, "
           "{id: 'z', command: 'c', intervalSeconds: 0}, {id: 'n', command: 'c', "
           "intervalSeconds: -3}, 'text', {id: 'ok', command: 'weather.poll', "
           "intervalSeconds: 2, enabled: 'yes'}, {id: 'ok2', command: 'weather.poll', "
           "intervalSeconds: 2}]"_ba
        << QStringList{u"weather-plugin:ok2"_s}
        << QStringList{u"ok2 weather-plugin Plugin Timer weather.poll 2 reconciled"_s}
        << QStringList{
               u"Skipping timer declaration of Weather: timers[0].command: expected text, got integer"_s,
               u"Skipping timer declaration of Weather: timers[1].intervalSeconds: expected integer, got text"_s,
               u"Skipping timer declaration of Weather: timers[2].intervalSeconds: expected integer, got number"_s,
               u"Skipping timer declaration of Weather: Exception: timers[3].intervalSeconds must be at least 1, got 0"_s,
               u"Skipping timer declaration of Weather: Exception: timers[4].intervalSeconds must be at least 1, got -3"_s,
               u"Skipping timer declaration of Weather: timers[5]: expected map, got text"_s,
               u"Skipping timer declaration of Weather: timers[6].enabled: expected bool, got text"_s};
    QTest::newRow("falsy timers") << "null"_ba << QStringList() << QStringList() << QStringList();
    // A single declaration outside a list is refused as a whole, even though it would be valid as
    // a list entry.
    QTest::newRow("timers that are no list")
        << "{id: 'x', command: 'weather.poll', intervalSeconds: 1}"_ba << QStringList()
        << QStringList()
        << QStringList{u"Timer extraction failed for Weather: Exception: the timers are a map, not "
                       "a list"_s};
}

void tst_PluginTimers::tables()
{
    QFETCH(QByteArray, timers);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, definitions);
    QFETCH(QStringList, logLines);

    start(Json::array({storedPlugin("weather-plugin", "Weather", timers.toStdString())}));

    // Polls, as the reconciliation may end after init(). A row without keys passes at the first
    // look, so its definitions have to be in place by then.
    QTRY_COMPARE(manager->keys(), keys);
    QCOMPARE(manager->definitions(), definitions);
    for (const QString &line : std::as_const(logLines))
        QVERIFY2(logged(line), qPrintable(line + u"\n--- log:\n"_s + lines.join(u'\n')));
    // Exactly the timers of both tables run.
    int own = 0;
    // Counts the definitions that tick by themselves. In the row without a period, 0 keys and 1
    // own timer make 1 live timer; for a declaration in both tables it is 1 and 0.
    for (const auto &[id, definition] : manager->timers().timerDefinitions())
        own += definition.timer ? 1 : 0;
    QCOMPARE(manager->liveTimers(), int(keys.size()) + own);
}

void tst_PluginTimers::ticksRunEachDeclarationOncePerPeriod()
{
    start(Json::array({storedPlugin("weather-plugin", "Weather",
                                    "[{id: 'poll', command: 'weather.poll', intervalSeconds: 2},"
                                    " {id: 'slow', command: 'fails.here'}]")}));
    QTRY_COMPARE(manager->keys(), QStringList{u"weather-plugin:poll"_s});
    // Created only after the start-up key has appeared, so that the count below belongs to the
    // ticks.
    QSignalSpy published(manager.get(), &PluginManager::appDefinitionChanged);

    manager->advanceSeconds(120);

    // A period of 2 seconds fits 60 times into 120; the declaration without one falls back to 60
    // seconds and runs twice.
    QCOMPARE(manager->runsOf(u"weather.poll"_s), 60);
    QCOMPARE(manager->runsOf(u"fails.here"_s), 2);
    QCOMPARE(manager->runs.size(), 62); // every run with an empty extra context
    // Every reconciled tick rebuilds, and the passes that follow start no second timer.
    QTRY_COMPARE(published.count(), 60);
    QCOMPARE(manager->keys(), QStringList{u"weather-plugin:poll"_s});
    QCOMPARE(manager->liveTimers(), 2);
    QVERIFY(logged(u"Running plugin timer: Plugin Timer"_s));
}

void tst_PluginTimers::failingTicks_data()
{
    QTest::addColumn<QByteArray>("timers");
    QTest::addColumn<QString>("command");
    // The periods here are 60 seconds, so 180 seconds give 3 runs for a timer that goes on and 1
    // for a timer that stops at its first failure.
    QTest::addColumn<int>("runs"); // in three minutes
    QTest::addColumn<QStringList>("definitions");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("logLines");

    // The failed tick also removes the definition, so the expected table is empty.
    QTest::newRow("a definition timer whose command is missing stops")
        << "[{id: 'd', command: 'ghost.run'}]"_ba << u"ghost.run"_s << 1 << QStringList()
        << QStringList()
        << QStringList{
               u"Plugin timer failed: Plugin Timer: Exception: Command not found: ghost.run"_s,
               u"Stopping missing-command timer: weather-plugin:d"_s};
    QTest::newRow("other failures keep a definition timer")
        << "[{id: 'd', command: 'fails.here'}]"_ba << u"fails.here"_s << 3
        << QStringList{u"d weather-plugin Plugin Timer fails.here 60 own"_s} << QStringList()
        << QStringList{u"Plugin timer failed: Plugin Timer: Exception: the command broke"_s};
    // The words "Command not found" inside a longer message must not stop the timer, because its
    // own command does exist.
    QTest::newRow("a nested missing command keeps a definition timer")
        << "[{id: 'd', command: 'nests.ghost'}]"_ba << u"nests.ghost"_s << 3
        << QStringList{u"d weather-plugin Plugin Timer nests.ghost 60 own"_s} << QStringList()
        << QStringList{u"Plugin timer failed: Plugin Timer: Exception: The nested run failed: "
                       u"Command not found: ghost.run"_s};
    // The same error as in the first row, but this table keeps its timer, and the log line names
    // the key instead of the timer's name.
    QTest::newRow("a reconciled timer whose command is missing goes on failing")
        << "[{id: 'r', command: 'ghost.run', intervalSeconds: 60}]"_ba << u"ghost.run"_s << 3
        << QStringList{u"r weather-plugin Plugin Timer ghost.run 60 reconciled"_s}
        << QStringList{u"weather-plugin:r"_s}
        << QStringList{
               u"Timer error (weather-plugin:r): Exception: Command not found: ghost.run"_s};
}

void tst_PluginTimers::failingTicks()
{
    QFETCH(QByteArray, timers);
    QFETCH(QString, command);
    QFETCH(int, runs);
    QFETCH(QStringList, definitions);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, logLines);

    start(Json::array({storedPlugin("weather-plugin", "Weather", timers.toStdString())}));
    QTRY_COMPARE(manager->keys(), keys);

    // The seconds pass in a plain loop without returning to the event loop, so a timer that is to
    // stop after its first failure has to be stopped within that tick.
    manager->advanceSeconds(180);

    QCOMPARE(manager->runsOf(command), runs);
    QCOMPARE(manager->definitions(), definitions);
    QCOMPARE(manager->keys(), keys);
    for (const QString &line : std::as_const(logLines))
        QVERIFY2(logged(line), qPrintable(line + u"\n--- log:\n"_s + lines.join(u'\n')));
}

void tst_PluginTimers::disableAndUninstallStopTimers()
{
    start(Json::array({storedPlugin("weather-plugin", "Weather",
                                    "[{id: 'poll', command: 'weather.poll', intervalSeconds: 2},"
                                    " {id: 'slow', command: 'fails.here'}]")}));
    QTRY_COMPARE(manager->keys(), QStringList{u"weather-plugin:poll"_s});

    awaitTask(manager->togglePlugin("weather-plugin"));
    QTRY_COMPARE(manager->keys(), QStringList());
    QVERIFY(logged(u"Stopping timer: weather-plugin:poll"_s));
    // Long enough for 60 runs of one timer and 2 of the other, had they not been held back.
    manager->advanceSeconds(120);
    QCOMPARE(manager->runs, QStringList()); // the definition timer waits while switched off

    awaitTask(manager->togglePlugin("weather-plugin"));
    QTRY_COMPARE(manager->keys(), QStringList{u"weather-plugin:poll"_s});
    // The periods of 2 and 60 seconds give 30 runs and 1 run, so switching the plugin off and on
    // has not doubled a timer.
    manager->advanceSeconds(60);
    QCOMPARE(manager->runsOf(u"weather.poll"_s), 30);
    QCOMPARE(manager->runsOf(u"fails.here"_s), 1);

    awaitTask(manager->uninstallPlugin("weather-plugin"));
    QTRY_COMPARE(manager->keys(), QStringList());
    manager->runs.clear();
    // Three periods of the definition timer pass, but only the first may record a run: its command
    // has left the table, so that run fails and ends the timer.
    manager->advanceSeconds(180);
    // The definition timer's next tick finds its command gone and stops it.
    QCOMPARE(manager->runs, QStringList{u"fails.here {}"_s});
    QVERIFY(logged(u"Stopping missing-command timer: weather-plugin:slow"_s));
    // The reconciled definition runs nothing of its own; the next definition pass drops it.
    QCOMPARE(manager->definitions(),
             QStringList{u"poll weather-plugin Plugin Timer weather.poll 2 reconciled"_s});
    // The definition that is still listed has no timer of its own, so nothing is live.
    QCOMPARE(manager->liveTimers(), 0);
}

void tst_PluginTimers::sharedTimerIdAndDispose()
{
    // Plugin order: "Alpha" before "Beta".
    start(Json::array({storedPlugin("b", "Beta",
                                    "[{id: 'poll', command: 'fails.here', intervalSeconds: 5},"
                                    " {id: 'slow', command: 'fails.here'}]"),
                       storedPlugin("a", "Alpha",
                                    "[{id: 'poll', command: 'weather.poll', intervalSeconds: 5},"
                                    " {id: 'slow', command: 'weather.poll'}]")}));
    QTRY_COMPARE(manager->keys(), (QStringList{u"a:poll"_s, u"b:poll"_s}));
    // Both plugins use the ids "poll" and "slow". Keys carry the plugin id, so both polls exist
    // side by side; definitions go by timer id alone, so Beta, read second, replaces Alpha.
    QCOMPARE(manager->definitions(), (QStringList{u"poll b Plugin Timer fails.here 5 reconciled"_s,
                                                  u"slow b Plugin Timer fails.here 60 own"_s}));

    // Alpha's "slow" lost its entry but still runs.
    manager->advanceSeconds(60);
    // Within 60 seconds the 5 second timer runs 12 times and the 60 second one once, for each of
    // the two plugins.
    QCOMPARE(manager->runsOf(u"weather.poll"_s), 12 + 1);
    QCOMPARE(manager->runsOf(u"fails.here"_s), 12 + 1);

    manager->dispose();
    QCOMPARE(manager->keys(), QStringList());
    QCOMPARE(manager->definitions(), QStringList());
    // This includes Alpha's "slow", which no table lists any more: dispose() has to reach timers
    // beyond the entries of the definitions.
    QCOMPARE(manager->liveTimers(), 0);
    manager->runs.clear();
    manager->advanceSeconds(120);
    QCOMPARE(manager->runs, QStringList());
}

void tst_PluginTimers::unreadablePluginsAreSkipped()
{
    const std::string throwing = "throw new Error('boom');";
    start(Json::array({storedPlugin("broken", "Broken", {}, true, throwing),
                       storedPlugin("off", "Off", {}, false, throwing),
                       storedPlugin("weather-plugin", "Weather",
                                    "[{id: 'poll', command: 'weather.poll', intervalSeconds: 2},"
                                    " {id: 'slow', command: 'weather.poll'}]")}));

    QTRY_COMPARE(manager->keys(), QStringList{u"weather-plugin:poll"_s});
    // Both belong to Weather, so a plugin that throws does not keep the others from being read.
    QCOMPARE(manager->definitions().size(), 2);
    QStringList timerLines;
    for (const QString &line : std::as_const(lines)) {
        // Keeps only the text before the first colon, which drops the error itself. Lines such as
        // "Starting timer: ..." do not begin with "Timer " and are left out.
        if (line.startsWith(u"Timer "_s))
            timerLines << line.section(u':', 0, 0);
    }
    // Once per pass for the broken plugin; the switched-off one is not read at all.
    timerLines.sort();
    QCOMPARE(timerLines, (QStringList{u"Timer extraction failed for Broken"_s,
                                      u"Timer registration failed for Broken"_s}));
}

void tst_PluginTimers::overtakenPassesDoNotOverrule()
{
    const std::string poll = "[{id: 'poll', command: 'weather.poll', intervalSeconds: 2}]";
    start(Json::array({storedPlugin("a", "Alpha", poll)}));
    QTRY_COMPARE(manager->keys(), QStringList{u"a:poll"_s});

    // A pass that waits while a plugin arrives: the newer pass starts the new key, and the
    // older one, which never saw that plugin, does not stop it.
    manager->gate = std::make_shared<QPromise<void>>();
    // A QPromise has to be started before it is finished. Until finish() is called, the pass that
    // took its future stays suspended.
    manager->gate->start();
    // QCoro tasks begin running when called, so this pass gets to the gate before the next line
    // clears it.
    auto older = manager->setupPluginTimers();
    // Passes set off by the installation below now find no gate and can complete, while the local
    // pointer keeps the promise alive for the older one.
    const auto gate = std::exchange(manager->gate, nullptr);
    awaitTask(manager->installSingleFileJsPlugin(timerPluginSource("c", "Gamma", poll), false));
    QTRY_COMPARE(manager->keys(), (QStringList{u"a:poll"_s, u"c:poll"_s}));
    gate->finish();
    // Once the older pass has run to its end its effect is final, so the keys are compared
    // directly instead of being polled.
    awaitTask(std::move(older));
    QCOMPARE(manager->keys(), (QStringList{u"a:poll"_s, u"c:poll"_s}));

    // A pass that waits while its plugin is switched off does not start the key again.
    manager->gate = std::make_shared<QPromise<void>>();
    manager->gate->start();
    auto stale = manager->setupPluginTimers();
    // Cleared again so that the pass following the switch-off can overtake the one that still
    // waits.
    const auto secondGate = std::exchange(manager->gate, nullptr);
    awaitTask(manager->togglePlugin("a"));
    QTRY_COMPARE(manager->keys(), QStringList{u"c:poll"_s});
    secondGate->finish();
    awaitTask(std::move(stale));
    QCOMPARE(manager->keys(), QStringList{u"c:poll"_s});
    QCOMPARE(manager->liveTimers(), 1);
}

void tst_PluginTimers::passesTakeTheDeclarationsTheBuildRead()
{
    // Every evaluation of these modules declares a timer id of its own: the passes after a build
    // show which evaluation they read.
    const std::string randomId =
        "[{id: 'r' + Math.random(), command: 'weather.poll', intervalSeconds: 2}]";
    // The module evaluates and declares its timer normally; only its transform throws. The build
    // thus leaves no usable reading behind for the passes.
    const std::string failingTransform =
        "module.exports = {manifest: {id: 'broken', name: 'Broken'},\n"
        "  commands: {'weather.poll': function () { return null; }},\n"
        "  timers: " +
        randomId +
        ",\n"
        "  transformApp: function () { throw new Error('no build'); }};";
    start(Json::array({storedPlugin("read", "Read", randomId),
                       storedPlugin("broken", "Broken", {}, true, failingTransform)}));
    // Gives the timer id a plugin has in the keys and the one it has in the definitions. Equal ids
    // mean that both tables came from one evaluation, different ones that the module was evaluated
    // again in between.
    const auto idOf = [this](const QString &pluginId) {
        QString key;
        // Everything after the first colon is the timer id, so "read:r0.5" gives "r0.5".
        for (const QString &each : manager->keys()) {
            if (each.startsWith(pluginId + u':'))
                key = each.section(u':', 1);
        }
        QString definition;
        for (const QString &entry : manager->definitions()) {
            // Field 1 of an entry is the plugin id and field 0 the timer id; this works because
            // the ids used here contain no spaces.
            if (entry.section(u' ', 1, 1) == pluginId)
                definition = entry.section(u' ', 0, 0);
        }
        return std::pair{key, definition};
    };
    // Both passes took what the start-up build's transform read.
    QTRY_VERIFY(!idOf(u"read"_s).first.isEmpty());
    QCOMPARE(idOf(u"read"_s).first, idOf(u"read"_s).second);
    // A plugin whose transform failed is read by each pass itself.
    QTRY_VERIFY(!idOf(u"broken"_s).first.isEmpty());
    QVERIFY(!idOf(u"broken"_s).second.isEmpty());
    QVERIFY(idOf(u"broken"_s).first != idOf(u"broken"_s).second);

    // A changed source is read anew: by its build, and the reconciliation after it starts the
    // new key beside nothing stale of the old source.
    const QString before = idOf(u"read"_s).first;
    awaitTask(manager->updatePluginSource(
        "read", timerPluginSource("read", "Read",
                                  "[{id: 'changed' + Math.random(), command: 'weather.poll',"
                                  " intervalSeconds: 2}]")));
    QTRY_VERIFY(idOf(u"read"_s).first.startsWith(u"changed"_s));
    QVERIFY(!manager->keys().contains(u"read:"_s + before));
}

void tst_PluginTimers::interval_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("milliseconds");

    // The upper limit is the largest int, counted in milliseconds.
    constexpr qint64 longest = std::numeric_limits<int>::max();
    QTest::newRow("one second") << qint64(1) << qint64(1000);
    QTest::newRow("a minute") << qint64(60) << qint64(60000);
    // 2147483 seconds are 2147483000 ms, still below the limit of 2147483647; one second more
    // would be 2147484000 ms and is cut to the limit.
    QTest::newRow("the longest whole") << qint64(2147483) << qint64(2147483000);
    QTest::newRow("just past it") << qint64(2147484) << longest;
    // Multiplying this value by 1000 would overflow 64 bits, so the limit has to be applied before
    // the conversion.
    QTest::newRow("far past it") << std::numeric_limits<qint64>::max() << longest;
    // A QTimer with interval 0 fires on every round of the event loop, so zero is raised to one
    // second.
    QTest::newRow("never without pause") << qint64(0) << qint64(1000);
}

void tst_PluginTimers::interval()
{
    QFETCH(qint64, seconds);
    QFETCH(qint64, milliseconds);
    QCOMPARE(qint64(PluginTimers::pluginTimerInterval(seconds).count()), milliseconds);
}

void tst_PluginTimers::aRealTimerRunsItsCommand()
{
    // Has to come before start(), which leads to the timer being created.
    manager->realTimers = true;
    start(
        Json::array({storedPlugin("weather-plugin", "Weather",
                                  "[{id: 'poll', command: 'weather.poll', intervalSeconds: 1}]")}));
    // Polling keeps the event loop running, which the real timer needs. The limit is far above the
    // period of one second, so a slow machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(manager->runs.contains(u"weather.poll {}"_s), 20000);
    // Still active after its first run, so the timer repeats and is not a single shot. at() throws
    // if the key is absent.
    QVERIFY(manager->timers().pluginTimers().at("weather-plugin:poll")->isActive());
}

// Sets up a QCoreApplication without a GUI, enough for the event loop that timers and coroutines
// need.
QTEST_GUILESS_MAIN(tst_PluginTimers)

#include "tst_plugin_timers.moc"

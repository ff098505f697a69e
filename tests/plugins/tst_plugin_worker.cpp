#include "common/Failure.h"
#include "common/Json.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginWorkerProcess.h"
#include "plugins/SyncPluginScriptEvaluator.h"
#include "support/AwaitTask.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include <optional>

// Failed comparisons of texts show both sides.
template<>
inline char *QTest::toString(const std::string &text)
{
    return qstrdup(text.c_str());
}

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

// The plugin command worker: one process, one runtime, time-outs that kill it, and the
// synchronous evaluator of test runs.
class tst_PluginWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resultText_data();
    void resultText();
    void failureText_data();
    void failureText();
    void throwingScriptKeepsRuntime();
    void secondRequestWaitsForSameStart();
    void promiseJobsRunWithinRequest();
    void queuedRequestsShareOneDeadline();
    void timeoutTearsDownAndNextRequestStartsFresh_data();
    void timeoutTearsDownAndNextRequestStartsFresh();
    void killedWorkKeepsNothingBusy();
    void crashedWorkerFailsPendingAtOnce();
    void requestToDeadIdleWorkerRunsInNewOne();
    void timeoutHandsUnbegunRequestsToNewWorker();
    void requestBehindAChainWaitsForTheStepThatHoldsIt();
    void workerEndsWithItsHost();
    void oversizedResultFailsRequestOnly();
    void resultBoundCountsOnlyWhatTheScriptAdds_data();
    void resultBoundCountsOnlyWhatTheScriptAdds();
    void memoryExhaustionFailsRequestOnly();
    void startFailureFailsEveryWaiter();
    void destroyedWorkerEndsItsProcessesAtOnce();
    void ensureModuleIgnoresBlankKey();
    void ensureModuleRunsOncePerKeyAndWorker();
    void ensureModuleFailureIsRetried();
    void stackTraceIsCapped();
    void synchronousModeSharesNothing();
    void workerModeUsesProcessWideWorker();
};

namespace {

// What a task ended with: its value, or the message it failed with.
struct Settled
{
    bool ok = false;
    std::string text;
    qint64 atMs = 0;
};

template<typename T>
QCoro::Task<Settled> settle(QCoro::Task<T> task, const QElapsedTimer *clock = nullptr)
{
    Settled settled;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            settled.text = co_await std::move(task);
        }
        settled.ok = true;
    } catch (const Failure &failure) {
        settled.text = failure.what();
    }
    if (clock)
        settled.atMs = clock->elapsed();
    co_return settled;
}

Settled run(PluginScriptEvaluator &evaluator, const std::string &code)
{
    return awaitTask(settle(evaluator.evaluate(code)));
}

std::string value(PluginScriptEvaluator &evaluator, const std::string &code)
{
    const Settled settled = run(evaluator, code);
    if (!settled.ok)
        throw Failure("unexpected failure: " + settled.text);
    return settled.text;
}

// For what does not depend on time: far beyond what any of these scripts takes, also on a
// machine busy with other builds and tests (a debug build that runs out of memory takes seconds).
constexpr PluginWorkerTimeouts kPatientTimeouts{30'000ms, 60'000ms};
// For tests of the request time-out: short, yet several times what an ordinary script takes on
// a busy machine, so that only the scripts meant to time out do.
constexpr PluginWorkerTimeouts kTimeoutTestTimeouts{30'000ms, 3'000ms};

// A script that keeps the worker busy for `ms` milliseconds of wall time.
std::string busyFor(int ms, const std::string &result)
{
    return "{ const until = Date.now() + " + std::to_string(ms) +
           "; while (Date.now() < until) {} } '" + result + "'";
}

// The child processes of this test that have not ended (zombies count as ended).
int liveChildProcesses()
{
    int live = 0;
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // pid (name) state ppid ...: the name may hold spaces, so read after its last ")".
        const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 1 && fields[1] == self && fields[0] != u"Z"_s)
            ++live;
    }
    return live;
}

// Sends `signal` to every child process of this test.
void signalChildProcesses(int signal)
{
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 1 && fields[1] == self)
            ::kill(pid_t(entry.toInt()), signal);
    }
}

// CPU time used by the threads of this process, in milliseconds.
qint64 cpuMillis()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

} // namespace

void tst_PluginWorker::resultText_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("stringified object")
        << R"(const o = {b: [1, "x"], a: null}; JSON.stringify(o))" << R"({"b":[1,"x"],"a":null})"_ba;
    QTest::newRow("undefined") << "undefined" << "null"_ba;
    QTest::newRow("no expression statement") << "var declared = 1;" << "null"_ba;
    QTest::newRow("null") << "null" << "null"_ba;
    QTest::newRow("string unchanged") << "'é \\u2028 \"q\"'" << "é \u2028 \"q\""_ba;
    QTest::newRow("string with nul") << "'a\\0b'" << QByteArray("a\0b", 3);
    QTest::newRow("number") << "0.1 + 0.2" << "0.30000000000000004"_ba;
    QTest::newRow("boolean") << "1 < 2" << "true"_ba;
    QTest::newRow("big integer") << "2n ** 70n" << "1180591620717411303424"_ba;
    QTest::newRow("object") << "({})" << "[object Object]"_ba;
    QTest::newRow("promise") << "Promise.resolve(1)" << "[object Promise]"_ba;
    QTest::newRow("no host functions")
        << "[typeof std, typeof os, typeof console, typeof setTimeout, typeof fetch].join()"
        << "undefined,undefined,undefined,undefined,undefined"_ba;
}

void tst_PluginWorker::resultText()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, expected);
    PluginCommandWorker worker(kPatientTimeouts);
    SyncPluginScriptEvaluator sync;
    QCOMPARE(QByteArray::fromStdString(value(worker, code.toStdString())), expected);
    QCOMPARE(QByteArray::fromStdString(value(sync, code.toStdString())), expected);
}

void tst_PluginWorker::failureText_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("engineText"); // what the engine reports, without any prefix

    QTest::newRow("type error") << "null.x" << "TypeError: cannot read property 'x' of null";
    QTest::newRow("thrown error") << "throw new RangeError('boom')" << "RangeError: boom";
    QTest::newRow("thrown text") << "throw 'plain'" << "plain";
    QTest::newRow("syntax error") << "let = ;" << "SyntaxError: unexpected token in expression: ';'";
    QTest::newRow("value without text") << "Symbol('s')"
                                        << "TypeError: cannot convert symbol to string";
    QTest::newRow("thrown value without text") << "throw {toString() { throw 1; }}"
                                               << "Plugin command failed.";
    // The stack limits sit inside the thread's stack: deep recursion is an error, not a crash.
    QTest::newRow("deep recursion") << "function down() { return down(); } down()"
                                    << "InternalError: stack overflow";
    QTest::newRow("deep JSON") << "JSON.parse('['.repeat(1e6))" << "SyntaxError: stack overflow";
    QTest::newRow("deep source") << "eval('('.repeat(1e5))" << "SyntaxError: stack overflow";
}

void tst_PluginWorker::failureText()
{
    QFETCH(QString, code);
    QFETCH(QString, engineText);
    PluginCommandWorker worker(kPatientTimeouts);
    SyncPluginScriptEvaluator sync;
    const Settled threaded = run(worker, code.toStdString());
    QVERIFY(!threaded.ok);
    // The worker wraps the engine's text once; a caller that writes it wraps it again.
    QCOMPARE(QString::fromStdString(threaded.text), "Exception: " + engineText);
    const Settled direct = run(sync, code.toStdString());
    QVERIFY(!direct.ok);
    QCOMPARE(QString::fromStdString(direct.text), engineText);
}

void tst_PluginWorker::throwingScriptKeepsRuntime()
{
    PluginCommandWorker worker(kPatientTimeouts);
    const Settled thrown = run(worker, "var before = 'kept'; throw new Error('late')");
    QCOMPARE(thrown.text, "Exception: Error: late");
    QCOMPARE(value(worker, "before"), "kept");
    QVERIFY(worker.isRunning());
}

void tst_PluginWorker::secondRequestWaitsForSameStart()
{
    PluginCommandWorker worker(kPatientTimeouts);
    QVERIFY(!worker.isRunning());
    auto first = settle(worker.evaluate("var shared = 'one'; shared"));
    auto second = settle(worker.evaluate("shared + ' seen'"));
    QVERIFY(!worker.isRunning()); // both wait for the one start
    QCOMPARE(awaitTask(std::move(first)).text, "one");
    QCOMPARE(awaitTask(std::move(second)).text, "one seen");
    QVERIFY(worker.isRunning());
    QCOMPARE(worker.nextRequestId(), 3);
}

void tst_PluginWorker::promiseJobsRunWithinRequest()
{
    PluginCommandWorker worker(kPatientTimeouts);
    QCOMPARE(value(worker, "var log = []; Promise.resolve('job').then(v => log.push(v)); "
                           "(async () => { await null; log.push('async'); })(); 'sent'"),
             "sent");
    // The jobs ran after the first script, before this one was evaluated.
    QCOMPARE(value(worker, "log.join()"), "job,async");
}

void tst_PluginWorker::queuedRequestsShareOneDeadline()
{
    // Three scripts of 3/8 of the limit each, sent together: the third is still running when
    // its deadline, counted from its sending, passes.
    // The first two end a quarter of the limit before the deadline, room for a busy machine.
    constexpr int limitMs = 3'200;
    constexpr int scriptMs = limitMs * 3 / 8;
    PluginCommandWorker worker({30'000ms, std::chrono::milliseconds(limitMs)});
    QCOMPARE(value(worker, "'started'"), "started");

    QElapsedTimer clock;
    clock.start();
    auto first = settle(worker.evaluate(busyFor(scriptMs, "1")), &clock);
    auto second = settle(worker.evaluate(busyFor(scriptMs, "2")), &clock);
    auto third = settle(worker.evaluate(busyFor(scriptMs, "3")), &clock);
    const Settled firstDone = awaitTask(std::move(first));
    // Sent while the others are pending; its own deadline is well after the third's. It was not
    // begun when the third ran out of time, so the next worker runs it.
    auto fourth = settle(worker.evaluate("typeof shared + ' 4'"), &clock);
    const Settled secondDone = awaitTask(std::move(second));
    const Settled thirdDone = awaitTask(std::move(third));
    const Settled fourthDone = awaitTask(std::move(fourth));

    QCOMPARE(firstDone.text, "1");
    QCOMPARE(secondDone.text, "2");
    QVERIFY(!thirdDone.ok);
    QCOMPARE(thirdDone.text, kPluginCommandTimedOutText);
    QVERIFY2(thirdDone.atMs >= limitMs, std::to_string(thirdDone.atMs).c_str());
    QCOMPARE(fourthDone.text, "undefined 4");
    QVERIFY(worker.isRunning());
    QCOMPARE(worker.nextRequestId(), 6);
}

void tst_PluginWorker::killedWorkKeepsNothingBusy()
{
    // Scripts the engine never interrupts: a runaway regular expression and native array loops.
    const std::vector<std::string> hostile = {
        "/(a+)+$/.test('a'.repeat(40) + 'b')",
        "new Array(2 ** 32 - 1).join('')",
        "new Array(2 ** 32 - 1).includes(1)",
    };
    PluginCommandWorker worker(kTimeoutTestTimeouts);
    QCOMPARE(value(worker, "'warm'"), "warm");
    for (const std::string &code : hostile) {
        const Settled stuck = run(worker, code);
        QCOMPARE(stuck.text, kPluginCommandTimedOutText);
    }
    // Every killed worker has ended, and no thread of ours is still computing.
    QTRY_COMPARE(liveChildProcesses(), 0);
    const qint64 before = cpuMillis();
    QTest::qWait(1000);
    QVERIFY2(cpuMillis() - before < 300, "the process kept computing after the time-outs");
    QCOMPARE(value(worker, "1 + 1"), "2");
    QCOMPARE(liveChildProcesses(), 1);
}

void tst_PluginWorker::crashedWorkerFailsPendingAtOnce()
{
    PluginCommandWorker worker({30'000ms, 10'000ms});
    QCOMPARE(value(worker, "var before = 1; before"), "1");
    QElapsedTimer clock;
    clock.start();
    auto pending = settle(worker.evaluate(busyFor(8'000, "late")), &clock);
    auto queued = settle(worker.evaluate("typeof before + ' queued'"), &clock);
    // The worker goes without a word, as a crash of the engine would end it. A kill stands in
    // for the crash: sanitizer builds would catch a segmentation fault, report it and exit.
    // The wait lets the worker begin the first script.
    QTest::qWait(1'000);
    signalChildProcesses(SIGKILL);
    const Settled failed = awaitTask(std::move(pending));
    QCOMPARE(failed.text, kPluginCommandWorkerRestartedText);
    // Well before the script would end, and before its time-out.
    QVERIFY2(failed.atMs < 4'000, "the pending request waited for its time-out");
    // What the dead worker had not begun runs in a fresh one.
    QCOMPARE(awaitTask(std::move(queued)).text, "undefined queued");
    QCOMPARE(value(worker, "typeof before"), "undefined");
}

void tst_PluginWorker::requestToDeadIdleWorkerRunsInNewOne()
{
    PluginCommandWorker worker(kPatientTimeouts);
    QCOMPARE(value(worker, "var before = 1; before"), "1");
    // The idle worker dies; the request goes out before the host has heard of it (no event is
    // handled in between).
    signalChildProcesses(SIGKILL);
    for (int wait = 0; wait < 200 && liveChildProcesses() > 0; ++wait)
        ::usleep(10'000);
    QCOMPARE(liveChildProcesses(), 0);
    QVERIFY(worker.isRunning());
    const Settled settled = run(worker, "typeof before + ' after'");
    QVERIFY2(settled.ok, settled.text.c_str());
    QCOMPARE(settled.text, "undefined after");
    QCOMPARE(liveChildProcesses(), 1);
}

void tst_PluginWorker::timeoutHandsUnbegunRequestsToNewWorker()
{
    // A runaway script and, queued behind it, work of others: only the runaway one fails. The
    // queued work gets its own time from the hand-over, so the hand-over does not cascade.
    PluginCommandWorker worker(kTimeoutTestTimeouts);
    QCOMPARE(value(worker, "var counter = 1; counter"), "1");
    QElapsedTimer clock;
    clock.start();
    auto runaway = settle(worker.evaluate("while (true) {}"), &clock);
    std::vector<QCoro::Task<Settled>> queued;
    for (int tick = 0; tick < 5; ++tick) {
        queued.push_back(settle(worker.evaluate("typeof counter + ' " + std::to_string(tick) + "'")));
        QTest::qWait(500);
    }
    const Settled stuck = awaitTask(std::move(runaway));
    QCOMPARE(stuck.text, kPluginCommandTimedOutText);
    for (int tick = 0; tick < 5; ++tick)
        QCOMPARE(awaitTask(std::move(queued[std::size_t(tick)])).text,
                 "undefined " + std::to_string(tick));
    QVERIFY(worker.isRunning());
    QCOMPARE(liveChildProcesses(), 1);
}

void tst_PluginWorker::requestBehindAChainWaitsForTheStepThatHoldsIt()
{
    // A chain whose second step runs away, and a request sent just after the chain: the chain's
    // steps are timed from their beginnings, so the request's own time ends first while it
    // still waits. The runaway step is the one that fails; the request runs in the next worker.
    PluginCommandWorker worker(kTimeoutTestTimeouts);
    QCOMPARE(value(worker, "1"), "1");
    const std::string slot = "test/chain";
    std::vector<PluginSharedText> texts{{slot, std::make_shared<const std::string>("{}")}};
    auto busy = settle(worker.evaluateChainStep(
        {}, "const until = Date.now() + 2000; while (Date.now() < until) {} '{\"a\":1}'",
        std::move(texts), slot));
    auto runaway = settle(worker.evaluateChainStep({}, "while (true) {}", {}, slot));
    auto collect = settle(worker.evaluateChainStep({}, {}, {}, slot));
    auto behind = settle(worker.evaluate("'ran'"));

    QCOMPARE(awaitTask(std::move(busy)).text, "\n");
    const Settled stuck = awaitTask(std::move(runaway));
    QCOMPARE(stuck.text, kPluginCommandTimedOutText);
    QCOMPARE(awaitTask(std::move(collect)).ok, false);
    const Settled after = awaitTask(std::move(behind));
    QVERIFY2(after.ok, after.text.c_str());
    QCOMPARE(after.text, "ran");
}

void tst_PluginWorker::workerEndsWithItsHost()
{
    PluginCommandWorker worker(kPatientTimeouts);
    auto pending = settle(worker.evaluate("while (true) {}"));
    QTRY_COMPARE(liveChildProcesses(), 1);
    worker.stop();
    QCOMPARE(awaitTask(std::move(pending)).text, kPluginCommandWorkerRestartedText);
    QTRY_COMPARE(liveChildProcesses(), 0);
    // No worker starts again.
    QCOMPARE(run(worker, "1").text, kPluginCommandWorkerRestartedText);
    QCOMPARE(liveChildProcesses(), 0);
}

void tst_PluginWorker::timeoutTearsDownAndNextRequestStartsFresh_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("endless loop") << "while (true) {}";
    QTest::newRow("endless promise jobs") << "(function again() { Promise.resolve().then(again); })(); 1";
    // The engine cannot interrupt a regular expression: only killing the worker ends it.
    QTest::newRow("catastrophic regex") << "/(a+)+$/.test('a'.repeat(40) + 'b')";
}

void tst_PluginWorker::timeoutTearsDownAndNextRequestStartsFresh()
{
    QFETCH(QString, code);
    PluginCommandWorker worker(kTimeoutTestTimeouts);
    QCOMPARE(value(worker, "var counter = 1; counter"), "1");
    QCOMPARE(value(worker, "++counter"), "2");
    QCOMPARE(worker.nextRequestId(), 3);

    const Settled stuck = run(worker, code.toStdString());
    QVERIFY(!stuck.ok);
    QCOMPARE(stuck.text, kPluginCommandTimedOutText);
    QVERIFY(!worker.isRunning());

    // A fresh runtime, and ids go on from where they were.
    QCOMPARE(value(worker, "typeof counter"), "undefined");
    QCOMPARE(worker.nextRequestId(), 5);
    QCOMPARE(value(worker, "var counter = 10; counter + 1"), "11");
}

void tst_PluginWorker::oversizedResultFailsRequestOnly()
{
    // Building 50 MB takes a while on a busy machine.
    PluginCommandWorker worker(kPatientTimeouts);
    const Settled huge = run(worker, "JSON.stringify({d: 'x'.repeat(50 * 1024 * 1024)})");
    QCOMPARE(huge.text, "Exception: The plugin's result is larger than 8 MB of JSON text.");
    QCOMPARE(value(worker, "'x'.repeat(8 * 1024 * 1024).length"), "8388608");

    SyncPluginScriptEvaluator sync;
    QCOMPARE(run(sync, "'x'.repeat(8 * 1024 * 1024 + 1)").text,
             "The plugin's result is larger than 8 MB of JSON text.");
}

void tst_PluginWorker::resultBoundCountsOnlyWhatTheScriptAdds_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("ok");
    // The input: the JSON text of a 9 MB string, more than the bound by itself.
    QTest::newRow("handed back whole") << "JSON.stringify(__sharedJson('input'))" << true;
    // The context offers its plugin data under two names.
    QTest::newRow("handed back twice") << "var v = __sharedJson('input'); JSON.stringify([v, v])"
                                       << true;
    QTest::newRow("handed back three times")
        << "var v = __sharedJson('input'); JSON.stringify([v, v, v])" << false;
    QTest::newRow("read three times, handed back three times")
        << "JSON.stringify([__sharedJson('input'), __sharedJson('input'), __sharedJson('input')])"
        << false;
    QTest::newRow("twice with 7 MB added")
        << "var v = __sharedJson('input'); JSON.stringify([v, v, 'x'.repeat(7 * 1024 * 1024)])"
        << true;
    QTest::newRow("twice with 9 MB added")
        << "var v = __sharedJson('input'); JSON.stringify([v, v, 'x'.repeat(9 * 1024 * 1024)])"
        << false;
    QTest::newRow("not read") << "'x'.repeat(9 * 1024 * 1024)" << false;
}

// What a script hands back of the inputs it read is no growth: a transform that returns the
// definition it got, responses of megabytes included, stays within the bound.
void tst_PluginWorker::resultBoundCountsOnlyWhatTheScriptAdds()
{
    QFETCH(QString, code);
    QFETCH(bool, ok);
    PluginCommandWorker worker(kPatientTimeouts);
    const auto input =
        std::make_shared<const std::string>(dumpJson(Json(std::string(9 * 1024 * 1024, 'y'))));
    const Settled settled =
        awaitTask(settle(worker.evaluate(code.toStdString(), {{"input", input}})));
    QCOMPARE(settled.ok, ok);
    if (!ok) {
        QVERIFY2(settled.text.find("8 MB of JSON text") != std::string::npos,
                 settled.text.c_str());
    }
    // The next script is bounded by what it reads itself.
    QCOMPARE(run(worker, "'x'.repeat(8 * 1024 * 1024 + 1)").text,
             "Exception: The plugin's result is larger than 8 MB of JSON text.");
}

void tst_PluginWorker::memoryExhaustionFailsRequestOnly()
{
    PluginCommandWorker worker(kPatientTimeouts); // the application's memory limits
    QCOMPARE(value(worker, "var survivor = 'alive'; survivor"), "alive");
    const Settled exhausted = run(worker, "new Array(1e9).fill(0).length");
    QCOMPARE(exhausted.text, "Exception: InternalError: out of memory");
    QCOMPARE(value(worker, "survivor + ' ' + new Array(1e5).fill(1).length"), "alive 100000");

    SyncPluginScriptEvaluator sync;
    QCOMPARE(run(sync, "new Array(1e9).fill(0).length").text, "InternalError: out of memory");
}

void tst_PluginWorker::startFailureFailsEveryWaiter()
{
    // Too little memory for the engine to create its context: the worker cannot start.
    PluginCommandWorker worker(kPatientTimeouts, PluginScriptLimits{1, 1024 * 1024});
    auto first = settle(worker.evaluate("1"));
    auto second = settle(worker.evaluate("2"));
    QCOMPARE(awaitTask(std::move(first)).text, "Plugin script engine could not be created.");
    QCOMPARE(awaitTask(std::move(second)).text, "Plugin script engine could not be created.");
    QVERIFY(!worker.isRunning());
    QCOMPARE(worker.nextRequestId(), 1);
    // Back to idle: the next request tries a new start.
    QCOMPARE(run(worker, "3").text, "Plugin script engine could not be created.");
    // A start begun ahead of any script: the script that joins it learns why it failed.
    auto ahead = settle(worker.startAhead());
    QCOMPARE(run(worker, "4").text, "Plugin script engine could not be created.");
    QCOMPARE(awaitTask(std::move(ahead)).text, "Plugin script engine could not be created.");
}

void tst_PluginWorker::destroyedWorkerEndsItsProcessesAtOnce()
{
    auto *worker = new PluginCommandWorker(kTimeoutTestTimeouts);
    QCOMPARE(value(*worker, "'warm'"), "warm");
    QList<QPointer<PluginWorkerProcess>> processes;
    for (PluginWorkerProcess *process : worker->findChildren<PluginWorkerProcess *>())
        processes.append(process);
    QCOMPARE(processes.size(), 1);
    // The first process is abandoned by the time-out; its end may not have arrived yet.
    QCOMPARE(run(*worker, "while (true) {}").text, kPluginCommandTimedOutText);
    QCOMPARE(value(*worker, "'again'"), "again");
    for (PluginWorkerProcess *process : worker->findChildren<PluginWorkerProcess *>())
        processes.append(process);
    QVERIFY(processes.size() >= 2);

    // As when the application quits: no event loop runs after the worker goes.
    delete worker;
    for (const QPointer<PluginWorkerProcess> &process : processes)
        QVERIFY(process.isNull());
    QCOMPARE(liveChildProcesses(), 0);
}

void tst_PluginWorker::ensureModuleIgnoresBlankKey()
{
    PluginCommandWorker worker(kPatientTimeouts);
    QVERIFY(awaitTask(settle(worker.ensureModule(" \t ", "globalThis.ran = true;"))).ok);
    QVERIFY(!worker.isRunning());
    QCOMPARE(worker.nextRequestId(), 1);
}

void tst_PluginWorker::ensureModuleRunsOncePerKeyAndWorker()
{
    PluginCommandWorker worker(kTimeoutTestTimeouts);
    const std::string source = "globalThis.runs = (globalThis.runs || 0) + 1;\n"
                               "const label = 'module';\n"
                               "module.exports.label = label + ' ' + globalThis.runs;";
    // Two overlapping calls for one key: the script itself checks the cache entry.
    auto first = settle(worker.ensureModule("demo:abc", source));
    auto overlapping = settle(worker.ensureModule("demo:abc", source));
    QVERIFY(awaitTask(std::move(first)).ok);
    QVERIFY(awaitTask(std::move(overlapping)).ok);
    QVERIFY(worker.hasLoadedModule("demo:abc"));
    const std::int64_t idAfterLoad = worker.nextRequestId();
    // A known key (trimmed) sends nothing at all.
    QVERIFY(awaitTask(settle(worker.ensureModule("  demo:abc  ", source))).ok);
    QCOMPARE(worker.nextRequestId(), idAfterLoad);
    QCOMPARE(value(worker, "runs + ' ' + __pluginModules['demo:abc'].label"), "1 module 1");

    QCOMPARE(run(worker, "while (true) {}").text, kPluginCommandTimedOutText);
    QVERIFY(!worker.hasLoadedModule("demo:abc"));
    QVERIFY(awaitTask(settle(worker.ensureModule("demo:abc", source))).ok);
    QVERIFY(worker.hasLoadedModule("demo:abc"));
    QCOMPARE(value(worker, "runs + ' ' + __pluginModules['demo:abc'].label"), "1 module 1");
}

void tst_PluginWorker::ensureModuleFailureIsRetried()
{
    PluginCommandWorker worker(kPatientTimeouts);
    const std::string source = "if (!globalThis.failedOnce) {\n"
                               "  globalThis.failedOnce = true;\n"
                               "  throw new Error('not yet');\n"
                               "}\n"
                               "module.exports = {ready: true};";
    const Settled failed = awaitTask(settle(worker.ensureModule("flaky", source)));
    QCOMPARE(failed.text, "Exception: Error: not yet");
    QVERIFY(!worker.hasLoadedModule("flaky"));
    QVERIFY(awaitTask(settle(worker.ensureModule("flaky", source))).ok);
    QVERIFY(worker.hasLoadedModule("flaky"));
    QCOMPARE(value(worker, "JSON.stringify(__pluginModules.flaky)"), R"({"ready":true})");
}

void tst_PluginWorker::stackTraceIsCapped()
{
    PluginScriptRuntime runtime({}, nullptr);
    const PluginScriptOutcome shallow = evaluatePluginCommandCodeWithRuntime(
        runtime, "function inner() { throw new Error('x'); }\nfunction outer() { inner(); }\nouter()");
    QVERIFY(!shallow.ok);
    QVERIFY2(shallow.stackTrace.find("at inner") < shallow.stackTrace.find("at outer"),
             shallow.stackTrace.c_str());

    const PluginScriptOutcome deep = evaluatePluginCommandCodeWithRuntime(
        runtime, "function down() { return down(); } down()");
    QVERIFY(!deep.ok);
    QVERIFY(deep.stackTrace.starts_with("    at down"));
    QCOMPARE(deep.stackTrace.size(), kPluginStackTraceMaxLength);
}

void tst_PluginWorker::synchronousModeSharesNothing()
{
    setPluginScriptMode(PluginScriptMode::Synchronous);
    const auto restoreMode = qScopeGuard([] { setPluginScriptMode(PluginScriptMode::Worker); });
    QCOMPARE(awaitTask(evaluatePluginCommandCodeOffUi("var leaked = 1; leaked")), "1");
    QCOMPARE(awaitTask(evaluatePluginCommandCodeOffUi("typeof leaked")), "undefined");
    awaitTask(ensurePluginCommandModuleOffUi("k", "throw new Error('never run')"));
    QVERIFY(!pluginCommandWorker().isRunning());
    QCOMPARE(pluginCommandWorker().nextRequestId(), 1);
}

void tst_PluginWorker::workerModeUsesProcessWideWorker()
{
    QCOMPARE(pluginScriptMode(), PluginScriptMode::Worker);
    awaitTask(ensurePluginCommandModuleOffUi("k", "module.exports = 'shared';"));
    QVERIFY(pluginCommandWorker().hasLoadedModule("k"));
    QCOMPARE(awaitTask(evaluatePluginCommandCodeOffUi("__pluginModules.k")), "shared");
    QVERIFY(pluginCommandWorker().isRunning());
}

QTEST_GUILESS_MAIN(tst_PluginWorker)
#include "tst_plugin_worker.moc"

#include "common/Json.h"
#include "plugins/PluginWorkerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <optional>

using namespace ostrevan;
using namespace Qt::Literals::StringLiterals;

// The real program with its real plugin worker: however the program ends, its worker ends with
// it, also while a script keeps the worker computing.
class tst_WorkerLifetime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workerEndsWithKilledProgram_data();
    void workerEndsWithKilledProgram();
};

namespace {

struct ProcessStat
{
    QString name;
    QString state;
    qint64 parent = 0;
    qint64 cpuTicks = 0;
};

std::optional<ProcessStat> statOf(qint64 pid)
{
    QFile file(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.lastIndexOf(u')');
    if (open < 0 || close < 0)
        return std::nullopt;
    // pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    const QStringList fields = text.mid(close + 2).split(u' ');
    if (fields.size() < 13)
        return std::nullopt;
    return ProcessStat{text.mid(open + 1, close - open - 1), fields[0], fields[1].toLongLong(),
                       fields[11].toLongLong() + fields[12].toLongLong()};
}

// A process that has ended, or has ended and waits to be reaped, is gone.
bool isGone(qint64 pid)
{
    const std::optional<ProcessStat> stat = statOf(pid);
    return !stat || stat->state == u"Z"_s || stat->state == u"X"_s;
}

// The program's plugin worker while it computes (it has used CPU time and runs), or 0.
qint64 busyWorkerOf(qint64 program)
{
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        const std::optional<ProcessStat> stat = statOf(pid);
        // The name is cut to 15 characters by the kernel.
        if (stat && stat->parent == program && u"ostrevan-plugin-worker"_s.startsWith(stat->name) &&
            stat->state == u"R"_s && stat->cpuTicks > 10)
            return pid;
    }
    return 0;
}

// A plugin whose source spins in a regular expression that the engine cannot interrupt, each
// time any script evaluates it (registration, transform, timers).
QByteArray spinningPluginStore()
{
    const std::string source =
        "/(a+)+$/.test('a'.repeat(40) + 'b');\n"
        "module.exports = { manifest: { id: 'spinner', name: 'Spinner' },\n"
        "  transformApp: function (app) { return app; } };\n";
    const Json store = Json::array({Json{
        {"manifest",
         Json{{"id", "spinner"}, {"name", "Spinner"}, {"version", "1.0.0"}, {"priority", 0},
              {"permissions", Json::array()}}},
        {"mainJs", source},
        {"enabled", true}}});
    return QByteArray::fromStdString(store.dump());
}

} // namespace

void tst_WorkerLifetime::workerEndsWithKilledProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void tst_WorkerLifetime::workerEndsWithKilledProgram()
{
    QFETCH(int, signal);
    const QString program =
        QFileInfo(PluginWorkerProcess::programPath()).absolutePath() + u"/ostrevan"_s;
    QVERIFY2(QFileInfo(program).isExecutable(),
             qPrintable(u"the program is not built: "_s + program));

    QTemporaryDir support;
    QVERIFY(support.isValid());
    QFile store(support.filePath(u"plugins.json"_s));
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write(spinningPluginStore());
    store.close();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OSTREVAN_SUPPORT_DIR"_s, support.path());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    const qint64 programPid = process.processId();

    qint64 worker = 0;
    QElapsedTimer clock;
    clock.start();
    while (!worker && clock.elapsed() < 60'000 && process.state() == QProcess::Running) {
        QTest::qWait(50);
        worker = busyWorkerOf(programPid);
    }
    QVERIFY2(worker, "the program's worker never got busy");

    ::kill(pid_t(programPid), signal);
    QVERIFY(process.waitForFinished(5'000));
    QTest::qWait(1'000);
    QVERIFY2(isGone(worker), "the worker outlived its program");
}

QTEST_GUILESS_MAIN(tst_WorkerLifetime)
#include "tst_worker_lifetime.moc"

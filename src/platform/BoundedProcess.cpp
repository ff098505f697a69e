#include "platform/BoundedProcess.h"

#include "common/Failure.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <QPromise>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace ostrevan {
namespace {

// Appends what the stream has, up to the cap; reports whether the cap was passed.
bool takeOutput(QByteArray &collected, const QByteArray &piece, std::size_t cap)
{
    const std::size_t room = cap > std::size_t(collected.size()) ? cap - collected.size() : 0;
    collected.append(piece.left(qsizetype(std::min<std::size_t>(room, piece.size()))));
    return std::size_t(piece.size()) > room;
}

// The program and everything in its group. `group` is the program's id, which is the group's.
void killGroup(QProcess &process, qint64 group)
{
#ifdef Q_OS_UNIX
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL);
#else
    Q_UNUSED(group);
#endif
    if (process.state() != QProcess::NotRunning)
        process.kill();
}

std::string decoded(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes).toStdString();
}

} // namespace

QCoro::Task<ProcessOutcome> runBoundedProcess(std::string executable,
                                              std::vector<std::string> arguments,
                                              std::chrono::milliseconds timeout,
                                              std::size_t outputCap)
{
    // Declared before the process: its destructor may still deliver output to the handlers.
    QByteArray out;
    QByteArray err;
    bool outCut = false;
    bool errCut = false;
    bool timedOut = false;
    qint64 group = 0;
    auto process = std::make_unique<QProcess>();
    QStringList argumentList;
    for (const std::string &argument : arguments)
        argumentList << QString::fromStdString(argument);
    process->setProgram(QString::fromStdString(executable));
    process->setArguments(argumentList);
    process->setInputChannelMode(QProcess::ManagedInputChannel);
#ifdef Q_OS_UNIX
    // A group of its own, so the time-out reaches what the program started too.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    QProcess *raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [&, raw] {
        if (takeOutput(out, raw->readAllStandardOutput(), outputCap) && !outCut) {
            outCut = true;
            killGroup(*raw, group);
        }
    });
    QObject::connect(raw, &QProcess::readyReadStandardError, raw, [&, raw] {
        if (takeOutput(err, raw->readAllStandardError(), outputCap) && !errCut) {
            errCut = true;
            killGroup(*raw, group);
        }
    });
    QObject::connect(raw, &QProcess::started, raw, [&, raw] { group = raw->processId(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, raw, [&, raw] {
        timedOut = true;
        killGroup(*raw, group);
    });

    auto startOutcome = std::make_shared<QPromise<bool>>();
    startOutcome->start();
    const auto settle = [startOutcome](bool ok) {
        if (!startOutcome->future().isFinished()) {
            startOutcome->addResult(ok);
            startOutcome->finish();
        }
    };
    QObject::connect(raw, &QProcess::started, raw, [settle] { settle(true); });
    QObject::connect(raw, &QProcess::errorOccurred, raw, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(false);
    });
    QTimer startLimit;
    startLimit.setSingleShot(true);
    QObject::connect(&startLimit, &QTimer::timeout, raw, [settle] { settle(false); });
    process->start(QIODevice::ReadOnly);
    startLimit.start(std::chrono::seconds(10));
    QFuture<bool> startAnswer = startOutcome->future();
    co_await startAnswer;
    startLimit.stop();
    const bool started = startAnswer.result();
    if (!started) {
        const std::string why = process->errorString().toStdString();
        killGroup(*process, process->processId());
        process->waitForFinished(1000);
        throw Failure("Cannot start " + executable + ": " + why);
    }
    limit.start(timeout);
    // Ends by itself, by the time-out or by the output cap; a killed group ends at once, and
    // the wait reaps it.
    co_await qCoro(*process).waitForFinished(timeout + std::chrono::seconds(10));
    limit.stop();
    if (process->state() != QProcess::NotRunning) {
        killGroup(*process, group);
        process->waitForFinished(1000);
    }
    takeOutput(out, process->readAllStandardOutput(), outputCap);
    takeOutput(err, process->readAllStandardError(), outputCap);
    // Whatever the program left running in its group does not outlive the run.
    killGroup(*process, group);
    if (timedOut)
        throw ProcessTimeout(executable + " did not finish in time and was stopped.");
    ProcessOutcome outcome;
    outcome.truncated = outCut || errCut;
    outcome.exitCode = process->exitStatus() == QProcess::NormalExit && !outcome.truncated
                           ? process->exitCode()
                           : -1;
    outcome.standardOutput = decoded(out) + (outCut ? outputTruncatedMark : "");
    outcome.standardError = decoded(err) + (errCut ? outputTruncatedMark : "");
    co_return outcome;
}

} // namespace ostrevan

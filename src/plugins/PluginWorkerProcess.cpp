/*
 * Runs the plugin worker as a child process and turns its output into Qt signals. The post
 * functions encode requests and texts as frames and queue them on the child's standard input in
 * call order; its standard output goes through the frame reader, and complete frames coming from
 * the worker become signals that carry the generation. start() has to come before the posts, since
 * it opens the pipe they write to. The abandoned flag is shared by the handlers: once it is set
 * they send nothing more, even if the child still writes or ends.
 */
#include "plugins/PluginWorkerProcess.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifndef OSTREVAN_PLUGIN_WORKER_BUILD_PATH
#define OSTREVAN_PLUGIN_WORKER_BUILD_PATH ""
#endif

namespace ostrevan {
namespace {

constexpr const char *programName = "ostrevan-plugin-worker";

} // namespace

PluginWorkerProcess::PluginWorkerProcess(std::uint64_t generation, PluginScriptLimits limits,
                                         QObject *parent)
    : QObject(parent), generation(generation), limits(limits)
{
    // The engine writes nothing of its own; a crash report of the child still reaches the log.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // These connections are in place before start(), so a failed launch or a quick end of the
    // child still finds its handler.
    connect(&process, &QProcess::readyReadStandardOutput, this,
            &PluginWorkerProcess::readReplies);
    connect(&process, &QProcess::finished, this, &PluginWorkerProcess::handleFinished);
    connect(&process, &QProcess::errorOccurred, this, &PluginWorkerProcess::handleError);
}

PluginWorkerProcess::~PluginWorkerProcess()
{
    // kill() and waitForFinished() can deliver signals of the process while this object is being
    // taken apart. Members also go in reverse order, so the reader is gone before the process is;
    // without this line readReplies() could run on a destroyed reader.
    disconnect(&process, nullptr, this, nullptr);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // The wait is bounded at one second, so a child that is slow to go cannot hold up the
        // owner's destruction for longer here.
        process.waitForFinished(1000);
    }
}

QString PluginWorkerProcess::programPath()
{
    // applicationDirPath() needs an application object; without one only the build path is
    // considered.
    if (QCoreApplication::instance()) {
        const QString beside =
            QCoreApplication::applicationDirPath() + u'/' + QLatin1String(programName);
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QString::fromUtf8(OSTREVAN_PLUGIN_WORKER_BUILD_PATH);
}

void PluginWorkerProcess::start()
{
    const QString program = programPath();
    // programPath() hands back the build path unchecked, so the test for an executable file
    // happens here. The signal goes out from within this call, so receivers must be connected
    // before start() is called.
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        Q_EMIT startFailed(generation, "The plugin worker program " +
                                           std::string(programName) + " was not found.");
        return;
    }
    // The worker checks that its parent is still this process before it binds its end to ours.
    process.start(program, {QString::number(qulonglong(limits.memoryBytes)),
                            QString::number(qulonglong(limits.stackBytes)),
                            QString::number(QCoreApplication::applicationPid())});
}

void PluginWorkerProcess::post(std::int64_t id, const PluginRealm &realm, const std::string &code)
{
    // The write is buffered and returns without waiting for the child; the result comes back later
    // as begun and replied with the same id.
    const std::string frame = encodePluginWorkerRequest(id, realm.name, realm.version, code);
    process.write(frame.data(), qint64(frame.size()));
}

void PluginWorkerProcess::postChainStep(std::int64_t id, const PluginRealm &realm,
                                        const std::string &slot, const std::string &code)
{
    const std::string frame =
        encodePluginWorkerChainStep(id, realm.name, realm.version, slot, code);
    process.write(frame.data(), qint64(frame.size()));
}

void PluginWorkerProcess::postSharedText(const std::string &name, const std::string &text,
                                         bool asString)
{
    // The head already states the length of the text, so the two writes form one frame and no
    // other write may come between them. Writing the text separately saves building a second copy
    // of a large text just to put the head in front.
    const std::string head = encodePluginWorkerSharedTextHead(name, text.size(), asString);
    process.write(head.data(), qint64(head.size()));
    process.write(text.data(), qint64(text.size()));
}

void PluginWorkerProcess::postSharedTextAlias(const std::string &name, const std::string &heldUnder)
{
    // Only the two names cross. The worker looks up the held text when it handles the frame, so
    // that text must have been posted earlier.
    const std::string frame = encodePluginWorkerSharedTextAlias(name, heldUnder);
    process.write(frame.data(), qint64(frame.size()));
}

void PluginWorkerProcess::abandon()
{
    // The disconnect below cuts only what this object emits. The process still calls the handlers
    // here, and the flag is what keeps them quiet.
    abandoned = true;
    disconnect(this, nullptr, nullptr, nullptr);
    // A process that is not running sends no further finished signal to wait for, so deletion is
    // scheduled directly.
    if (process.state() == QProcess::NotRunning) {
        deleteLater();
        return;
    }
    connect(&process, &QProcess::finished, this, &QObject::deleteLater);
    process.kill();
}

void PluginWorkerProcess::readReplies()
{
    // A chunk may hold several frames or only part of one. The loop takes each complete frame, and
    // the rest stays in the reader until more bytes arrive.
    const QByteArray bytes = process.readAllStandardOutput();
    reader.append(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    try {
        while (std::optional<PluginWorkerFrame> frame = reader.next()) {
            // A receiver of one of the signals below may call abandon(), so the flag is tested
            // again for each frame.
            if (abandoned)
                return;
            switch (frame->kind) {
            case PluginWorkerFrameKind::Announcement:
                Q_EMIT announced(generation);
                break;
            case PluginWorkerFrameKind::StartFailure:
                Q_EMIT startFailed(generation, frame->text);
                break;
            case PluginWorkerFrameKind::Reply:
                Q_EMIT replied(generation, std::move(frame->reply));
                break;
            case PluginWorkerFrameKind::Begun:
                Q_EMIT begun(generation, frame->id);
                break;
            // These kinds travel from host to worker only; one that arrives here is dropped
            // without a signal.
            case PluginWorkerFrameKind::Request:
            case PluginWorkerFrameKind::ChainStep:
            case PluginWorkerFrameKind::SharedText:
            case PluginWorkerFrameKind::SharedString:
            case PluginWorkerFrameKind::SharedTextAlias:
                break;
            }
        }
    } catch (const std::exception &error) {
        // A child that speaks nonsense is ended like one that crashed.
        const std::string reason = failureText(error);
        // Disconnected before the kill, so that the end it causes does not come back through
        // handleFinished() with a crash text in place of this reason.
        disconnect(&process, nullptr, this, nullptr);
        process.kill();
        if (!abandoned)
            Q_EMIT ended(generation, reason);
    }
}

void PluginWorkerProcess::handleFinished()
{
    if (abandoned)
        return;
    // Output that arrived just before the end may still be unread. Reading it first lets those
    // replies go out ahead of ended, and a receiver may abandon this object meanwhile, hence the
    // second test.
    readReplies();
    if (abandoned)
        return;
    const std::string reason =
        process.exitStatus() == QProcess::CrashExit
            ? std::string("The plugin worker crashed.")
            : "The plugin worker ended with code " + std::to_string(process.exitCode()) + ".";
    Q_EMIT ended(generation, reason);
}

void PluginWorkerProcess::handleError(QProcess::ProcessError error)
{
    // QProcess sends no finished signal for a program that failed to start, so it is reported
    // here. A crash does bring finished and is left to handleFinished().
    if (abandoned || error != QProcess::FailedToStart)
        return;
    Q_EMIT startFailed(generation,
                       "The plugin worker could not be started: " +
                           process.errorString().toStdString());
}

} // namespace ostrevan

#pragma once

#include "plugins/PluginScriptEvaluator.h"
#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginWorkerProtocol.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <string>

namespace ostrevan {

// The process of the plugin command worker; only PluginCommandWorker uses it. The child owns one
// script runtime and evaluates the requests written to it one at a time in arrival order. Only
// text crosses: {id, code} in, replies out. Ending it kills the process, so a script that the
// engine cannot interrupt ends with it, and a crash of the engine ends only the child. Signals
// carry the generation the UI side gave the process, so that an ended one can be told apart.
// Its owner is its parent: an abandoned process whose end has not arrived yet goes with it, as
// no event loop may run again to delete it (the application is quitting).
class PluginWorkerProcess : public QObject
{
    Q_OBJECT

public:
    PluginWorkerProcess(std::uint64_t generation, PluginScriptLimits limits, QObject *parent);
    ~PluginWorkerProcess() override;

    // Starts the child; the outcome arrives as announced or startFailed.
    void start();
    // Writes a request to the child, to run in the realm named so.
    void post(std::int64_t id, const PluginRealm &realm, const std::string &code);
    // One step of a chain over the text held under `slot` (see PluginWorkerFrameKind::ChainStep).
    void postChainStep(std::int64_t id, const PluginRealm &realm, const std::string &slot,
                       const std::string &code);
    // Sends a text that the scripts posted after it read under `name`.
    // With `asString`, scripts read `text` as a string (see PluginWorkerFrameKind::SharedString).
    void postSharedText(const std::string &name, const std::string &text, bool asString = false);
    // From now on the worker holds under `name` the text it holds under `heldUnder`.
    void postSharedTextAlias(const std::string &name, const std::string &heldUnder);
    // Kills the child and lets this object go once the process has ended (or with its parent,
    // whichever comes first). No signal is sent afterwards; there is no way back.
    void abandon();

    // The helper program: beside the running program, else where the build put it.
    static QString programPath();

Q_SIGNALS:
    void announced(std::uint64_t generation);
    void startFailed(std::uint64_t generation, std::string error);
    void replied(std::uint64_t generation, ostrevan::PluginWorkerReply reply);
    // The child began to evaluate the request `id`.
    void begun(std::uint64_t generation, std::int64_t id);
    // The child ended, or could not be run, without being abandoned.
    void ended(std::uint64_t generation, std::string reason);

private:
    void readReplies();
    void handleFinished();
    void handleError(QProcess::ProcessError error);

    const std::uint64_t generation;
    const PluginScriptLimits limits;
    QProcess process;
    PluginWorkerFrameReader reader;
    bool abandoned = false;
};

} // namespace ostrevan

// The program as bench_startup starts it: main.cpp's own steps (prepareWebEngine,
// SafeApplication, AppBootstrap, show) in a program that links what the program links, and no
// more. It writes when the Send button was first painted and, once the program and its plugin
// worker are at rest, their resident memory.

#include "BenchProcesses.h"
#include "app/widgets/AppBootstrap.h"
#include "app/widgets/PluginDrivenApp.h"
#include "app/widgets/SafeApplication.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "runtime/widgets/RuntimeWidgetHost.h"
#include "runtime/widgets/WebEngineSetup.h"
#include "shell/widgets/RuntimeShell.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace ostrevan;

namespace {

// Runs the event loop until this process and its children use (almost) no CPU for half a
// second, 20 s at most.
void waitUntilAtRest()
{
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 20000) {
        const double cpuBefore = processTreeCpuMs();
        QEventLoop loop;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        if (processTreeCpuMs() - cpuBefore <= 0.05 * 500)
            return;
    }
}

// The Send button's push button, once the program runs and shows it.
QWidget *sendButtonOf(const AppBootstrap &bootstrap)
{
    if (bootstrap.stage() != AppBootstrap::Stage::Running || !bootstrap.app()->shell())
        return nullptr;
    RuntimeRenderer *renderer = bootstrap.app()->shell()->renderer();
    QWidget *target = renderer ? renderer->host().widgetForTarget("sendButton") : nullptr;
    if (!target || qobject_cast<QPushButton *>(target))
        return target;
    return target->findChild<QPushButton *>();
}

// Sees the first paint of one push button and when it came.
class FirstButtonPaint : public QObject
{
public:
    std::function<QWidget *()> button;
    std::function<void()> painted;
    std::int64_t paintedAt = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!paintedAt && event->type() == QEvent::Paint &&
            qobject_cast<QPushButton *>(watched) && watched == button()) {
            paintedAt = monotonicNs();
            painted();
        }
        return false;
    }
};

} // namespace

// Runs the program's own main steps. Writes "painted <ns>" at the Send button's first paint and
// "resting <kB> <kB>" (itself, its plugin worker) once at rest, then ends.
int main(int argc, char **argv)
{
    prepareWebEngine();
    SafeApplication app(argc, argv);
    FirstButtonPaint paint;
    app.installEventFilter(&paint);
    QApplication::setApplicationName(QStringLiteral("Ostrevan"));
    QApplication::setOrganizationName(QStringLiteral("Ostrevan"));
    AppBootstrap program;
    // The program's own event loop, which sleeps while it waits (for its plugin worker, say).
    QEventLoop starting;
    paint.button = [&program] { return sendButtonOf(program); };
    paint.painted = [&starting] { starting.quit(); };
    QObject::connect(&program, &AppBootstrap::stageChanged, &starting,
                     [&starting](AppBootstrap::Stage stage) {
                         if (stage == AppBootstrap::Stage::Failed)
                             starting.quit();
                     });
    QTimer::singleShot(60000, &starting, &QEventLoop::quit);
    program.show();
    // A start that failed inside the constructor has nothing left to wait for.
    if (program.stage() != AppBootstrap::Stage::Failed)
        starting.exec();
    app.removeEventFilter(&paint);
    if (!paint.paintedAt) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("painted %lld\n", static_cast<long long>(paint.paintedAt));
    std::fflush(stdout);
    waitUntilAtRest();
    const std::string worker = workerPid();
    std::printf("resting %.0f %.0f\n", statusKb("self", "VmRSS"),
                worker.empty() ? 0.0 : statusKb(worker, "VmRSS"));
    std::fflush(stdout);
    return 0;
}


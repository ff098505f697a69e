// The baseline of bench_startup's process benchmarks: a Qt Widgets window with one button and
// nothing else, started and measured the way the program is. Writes "painted <ns>" (steady clock)
// at the button's first paint and "resting <kB> 0" once it has used no CPU for half a second.

#include "BenchProcesses.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QObject *button) : button(button) {}
    std::int64_t paintedAt = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!paintedAt && watched == button && event->type() == QEvent::Paint)
            paintedAt = monotonicNs();
        return false;
    }

private:
    QObject *button;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Send"), &window);
    FirstPaint paint(button);
    app.installEventFilter(&paint);
    window.show();
    QElapsedTimer giveUp;
    giveUp.start();
    while (!paint.paintedAt && giveUp.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!paint.paintedAt)
        return 1;
    std::printf("painted %lld\n", static_cast<long long>(paint.paintedAt));
    std::fflush(stdout);
    for (int round = 0; round < 40; ++round) {
        const double before = processCpuMs("self");
        QEventLoop loop;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        if (processCpuMs("self") - before <= 0.05 * 500)
            break;
    }
    std::printf("resting %.0f 0\n", statusKb("self", "VmRSS"));
    std::fflush(stdout);
    return 0;
}

#pragma once

#include "runtime/widgets/RuntimeRenderer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>

// Timing of "from an input event to the next painted frame" in a shown renderer.

namespace ostrevan::benchkit {

// Notes the first paint of any widget after the render that an input caused.
class FrameWatch : public QObject
{
public:
    explicit FrameWatch(RuntimeRenderer &renderer)
    {
        QObject::connect(&renderer, &RuntimeRenderer::rendered, this, [this] { rendered = true; });
        qApp->installEventFilter(this);
    }
    ~FrameWatch() override { qApp->removeEventFilter(this); }

    // Runs `input`, then the event loop until a frame was painted after a render (at most five
    // seconds); the time taken in milliseconds, or a negative value when nothing was painted.
    double timeToFrame(const std::function<void()> &input)
    {
        rendered = false;
        painted = false;
        QElapsedTimer since;
        since.start();
        input();
        while (!painted && since.elapsed() < 5000)
            QApplication::processEvents();
        return painted ? since.nsecsElapsed() / 1e6 : -1;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (rendered && event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    bool rendered = false;
    bool painted = false;
};

// The frame times of a run: each one is the iteration's time; the worst and the mean are
// reported as counters.
struct FrameTimes
{
    double worst = 0;
    double total = 0;
    std::int64_t count = 0;

    void add(benchmark::State &bench, double millis)
    {
        ++count;
        worst = std::max(worst, millis);
        total += millis;
        bench.SetIterationTime(millis / 1000);
    }
    void report(benchmark::State &bench) const
    {
        bench.counters["worstMs"] = worst;
        bench.counters["meanMs"] = count ? total / double(count) : 0;
    }
};

// Runs the event loop until the renderer has no render pending.
inline void settle(RuntimeRenderer &renderer)
{
    for (int i = 0; i < 10 || renderer.renderPending(); ++i)
        QApplication::processEvents();
}

} // namespace ostrevan::benchkit

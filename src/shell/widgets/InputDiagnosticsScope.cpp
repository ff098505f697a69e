#include "shell/widgets/InputDiagnosticsScope.h"

#include "common/EventTiming.h"
#include "shell/InputDiagnostics.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QWindow>

namespace ostrevan {
namespace {

constexpr int heartbeatMs = 16;
// Heartbeat ticks without any event before it stops.
constexpr int idleTicksBeforeRest = 30;

std::string pointerKind(const QPointingDevice *device)
{
    if (!device)
        return "unknown";
    if (device->pointerType() == QPointingDevice::PointerType::Eraser)
        return "invertedStylus";
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
        return "mouse";
    case QInputDevice::DeviceType::TouchScreen:
        return "touch";
    case QInputDevice::DeviceType::TouchPad:
        return "trackpad";
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
        return "stylus";
    default:
        return "unknown";
    }
}

// Mouse events that Qt makes up from touch or tablet input: the original event is recorded.
bool isSynthesizedMouse(const QPointerEvent *event)
{
    const QPointingDevice *device = event->pointingDevice();
    return device && device->type() != QInputDevice::DeviceType::Mouse &&
           device->type() != QInputDevice::DeviceType::TouchPad;
}

bool isRasterEvent(QEvent::Type type)
{
    return type == QEvent::UpdateRequest || type == QEvent::Paint || type == QEvent::UpdateLater ||
           type == QEvent::Expose;
}

// What the focused control hides (a password field) is never logged.
bool focusHidesInput()
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (const auto *line = qobject_cast<const QLineEdit *>(focus);
        line && line->echoMode() != QLineEdit::Normal)
        return true;
    return focus->inputMethodHints() & (Qt::ImhHiddenText | Qt::ImhSensitiveData);
}

} // namespace

InputDiagnosticsScope::InputDiagnosticsScope(AppState &appState, QWidget *child, QWidget *parent)
    : QWidget(parent), appState(appState), core(std::make_unique<InputDiagnostics>(appState))
{
    setObjectName(QStringLiteral("inputDiagnosticsScope"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);

    monotonic.start();
    heartbeat.setInterval(heartbeatMs);
    heartbeat.setTimerType(Qt::PreciseTimer);
    connect(&heartbeat, &QTimer::timeout, this, [this] { heartbeatTick(); });

    core->start();
    qApp->installEventFilter(this);
    setEventTimingObserver(this, [this](QObject *receiver, QEvent::Type type, std::int64_t micros) {
        eventHandled(receiver, type, micros);
    });
}

InputDiagnosticsScope::~InputDiagnosticsScope()
{
    clearEventTimingObserver(this);
    qApp->removeEventFilter(this);
    heartbeat.stop();
    core->dispose();
}

bool InputDiagnosticsScope::eventFilter(QObject *watched, QEvent *event)
{
    // Input reaches a window once, before the widget it is meant for.
    if (!qobject_cast<QWindow *>(watched))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        recordPointerEvent(static_cast<QPointerEvent *>(event));
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        handleKeyEvent(event);
        break;
    default:
        break;
    }
    return false;
}

void InputDiagnosticsScope::recordPointerEvent(QPointerEvent *event)
{
    const std::string kind = pointerKind(event->pointingDevice());
    auto pointerOf = [&](const QEventPoint &point, int buttons) {
        return InputDiagnostics::Pointer{point.id(), kind, point.scenePosition().x(),
                                         point.scenePosition().y(), buttons};
    };
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
        type == QEvent::Wheel) {
        if (type != QEvent::Wheel && isSynthesizedMouse(event))
            return;
        auto *single = static_cast<QSinglePointEvent *>(event);
        const char *name = type == QEvent::MouseButtonPress   ? "pointer.down"
                           : type == QEvent::MouseButtonRelease ? "pointer.up"
                                                                : "pointer.signal";
        core->recordPointerEvent(name, pointerOf(single->point(0), int(single->buttons())));
        return;
    }
    if (type == QEvent::TabletPress || type == QEvent::TabletRelease) {
        auto *single = static_cast<QSinglePointEvent *>(event);
        core->recordPointerEvent(type == QEvent::TabletPress ? "pointer.down" : "pointer.up",
                                  pointerOf(single->point(0), int(single->buttons())));
        return;
    }
    // Touch: each point that went down, came up or was cancelled.
    for (const QEventPoint &point : event->points()) {
        if (type == QEvent::TouchCancel)
            core->recordPointerEvent("pointer.cancel", pointerOf(point, 0));
        else if (point.state() == QEventPoint::Pressed)
            core->recordPointerEvent("pointer.down", pointerOf(point, 1));
        else if (point.state() == QEventPoint::Released)
            core->recordPointerEvent("pointer.up", pointerOf(point, 0));
    }
}

void InputDiagnosticsScope::handleKeyEvent(QEvent *event)
{
    const auto *key = static_cast<QKeyEvent *>(event);
    // An auto-repeat arrives as a release and a press; the release is no key going up.
    if (event->type() == QEvent::KeyRelease && key->isAutoRepeat())
        return;
    const char *type = event->type() == QEvent::KeyRelease ? "key.up"
                       : key->isAutoRepeat()                ? "key.repeat"
                                                            : "key.down";
    std::optional<std::string> label;
    if (!focusHidesInput()) {
        std::optional<std::string> name;
        if (key->key() != 0 && key->key() != Qt::Key_unknown)
            name = QKeySequence(key->key()).toString(QKeySequence::PortableText).toStdString();
        label = InputDiagnostics::loggedKeyLabel(name, key->text());
    }
    // The toolkit never makes key events up to reconcile key states.
    core->handleKeyEvent(type, label, false);
}

void InputDiagnosticsScope::eventHandled(QObject *receiver, QEvent::Type type,
                                          std::int64_t micros)
{
    if (receiver == &heartbeat)
        return;
    if (!frameOpen) {
        // A frame begins with the event that ended the rest.
        frameOpen = true;
        frameStartNanos = monotonic.nsecsElapsed() - micros * 1000;
    }
    std::int64_t &longest = isRasterEvent(type) ? longestRasterMicros : longestBuildMicros;
    longest = std::max(longest, micros);
    eventsSinceTick = true;
    if (!heartbeat.isActive())
        heartbeat.start();
}

void InputDiagnosticsScope::heartbeatTick()
{
    const std::int64_t now = monotonic.nsecsElapsed();
    if (frameOpen)
        core->handleFrameTimings((now - frameStartNanos) / 1000, longestBuildMicros,
                                  longestRasterMicros);
    frameStartNanos = now;
    longestBuildMicros = 0;
    longestRasterMicros = 0;
    idleTicks = eventsSinceTick ? 0 : idleTicks + 1;
    eventsSinceTick = false;
    if (idleTicks >= idleTicksBeforeRest) {
        heartbeat.stop();
        frameOpen = false;
        idleTicks = 0;
    }
}

} // namespace ostrevan

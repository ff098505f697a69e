#pragma once

#include "common/Json.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <string>

namespace ostrevan {

class PluginCommandContext;
class RuntimeRendererState;
struct ActionRuntimePorts;

// Presses a UI target by its id without a pointer, as a click on it would: the built-in core
// behaviours (new request tab, send, add header, add body field), the toggle of an accordion or
// collapsible section, the target's action map or its plugin command through the renderer's
// queue. Ids other than the new-tab and add-body spellings are looked up exactly in the target
// registry of the UI context, built afresh for each press. Also moves the keyboard focus to an
// input once it is drawn.
//
// One per renderer; it changes that renderer's state and the workspace, and redraws only through
// a runtime rebuild, the redraw mark of a toggle or the workspace's notifications.
class UiTargetTriggering : public QObject
{
public:
    UiTargetTriggering(RuntimeRendererState &state, ActionRuntimePorts &ports,
                       PluginCommandContext &context);
    ~UiTargetTriggering() override;

    // Performs the target; completes once the core behaviour, the override store, the node action
    // runner and the rebuild are done (not queued commands or the send). Fails with "Could not
    // create a new request tab.", "UI target not found: <id>" or "UI target is not triggerable:
    // <id>".
    QCoro::Task<> triggerUiTargetById(std::string targetId);
    // The built-in behaviour of a core target id (compared exactly); true when it handled it.
    QCoro::Task<bool> triggerCoreUiTarget(std::string targetId);
    // Starts a trigger without waiting; a failure goes to the debug log.
    void triggerUiTargetByIdInBackground(std::string targetId);
    // Focuses the input `targetId` after the next frame, trying once per frame while it is not
    // drawn yet, at most `attempts` frames; then the request is dropped.
    void focusTargetAfterFrame(std::string targetId, int attempts = 6);

    // For the plugin host, which hands presses on by id: presses the target when this renderer
    // knows it (a new-tab or add-body spelling, or a key of its UI context's registry) and
    // answers true; answers false, having done nothing, otherwise.
    QCoro::Task<bool> pressKnownTarget(std::string targetId);

    // Runs a step after the next drawn frame. By default: on the next turn of the event loop,
    // after the render that a change posted before it. Tests drive frames by hand.
    using FrameScheduler = std::function<void(std::function<void()> step)>;
    void setFrameScheduler(FrameScheduler scheduler) { afterNextFrame = std::move(scheduler); }

private:
    // The new-tab and add-body spellings (key: the id trimmed and lower-cased); true when the
    // key is one of them and was handled.
    QCoro::Task<bool> triggerSpelling(std::string key);
    // Steps 5 to 9 of a press: the entry found in the registry under `targetId`.
    QCoro::Task<> triggerRegistryEntry(std::string targetId, Json entry);
    QCoro::Task<bool> addPendingOrDialogHeader();
    bool addBodyField();
    // `collapsible` or `expanded` of a container target: the entry's, else the drawn record's,
    // else the definition node's; false when none has it.
    bool containerFlag(const std::string &targetId, const Json &entry, const char *key);
    // Tells the workspace's listeners on the next turn of the event loop, while mounted.
    void notifyListenersOnNextTurn();
    bool mounted() const;

    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
    PluginCommandContext &context;
    FrameScheduler afterNextFrame;
};

} // namespace ostrevan

#pragma once

#include "uikit/ActionNavigator.h"
#include "common/Json.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ostrevan {

class PluginForm;

// What the action runtime of one renderer reaches in the parts of the window that draw dialogs,
// press and focus targets, keep request tabs and record workflows. The renderer installs what
// exists (the showModal normalisation is real from the start); a port that nothing has installed
// fails with "<what> is not available in this view" when an action needs it (the command queue
// then records that failure), except the recorder and the request-tab sync, which have nothing
// to keep until their parts exist.
struct ActionRuntimePorts
{
    // The older interpreter that applies every action name the main interpreter does not list.
    std::function<QCoro::Task<>(Json action)> handleOtherAction;
    // The message dialog {title, message}; completes when it is closed.
    std::function<QCoro::Task<>(Json action)> showMessage;
    // The plugin modal of an action; completes when it is closed.
    std::function<QCoro::Task<>(Json action)> showPluginModal;
    // Gives a showModal action without a map `content` one built from its other fields.
    std::function<Json(Json action)> normalizePluginModalAction;
    // Presses the target with this id; fails for an unknown or untriggerable one.
    std::function<QCoro::Task<>(std::string targetId)> triggerUiTargetById;
    // Presses a core target by its id; true when it did something.
    std::function<QCoro::Task<bool>(std::string targetId)> triggerCoreUiTarget;
    // Focuses the target's input once it is drawn (trying over a few frames).
    std::function<void(std::string targetId)> focusTargetAfterFrame;
    // Adds and activates a blank request tab; true when a tab was added.
    std::function<QCoro::Task<bool>()> newRequestTabFast;
    // The "Add Header" dialog of the active request; completes when it is closed.
    std::function<QCoro::Task<>()> showAddHeaderDialog;
    // Appends a copy of the active request to the first collection.
    std::function<QCoro::Task<>()> saveActiveRequestToCollection;
    // The dialog that names and creates a collection; completes when it is closed.
    std::function<QCoro::Task<>()> createCollectionWithNameDialog;
    // The dialog that saves the active request into a chosen collection.
    std::function<QCoro::Task<>()> saveRequestToCollectionDialog;
    // The dialog that moves the stored request with this id to another collection or folder;
    // completes when it has closed and its choice is applied.
    std::function<QCoro::Task<>(std::string requestId)> moveRequestDialog;
    // Stores the active request into the active request tab.
    std::function<void()> syncActiveRequestIntoFastTab;
    // The UI robot's actions (uiRobot.run, .move, .click, .type, .setValue and their aliases).
    // Only development builds install it; without it every robot action name fails with
    // "UI robot driver is disabled in release builds.".
    std::function<QCoro::Task<>(Json action)> runUiRobotAction;
    // The transient message at the bottom of the window.
    std::function<void(std::string text, std::chrono::milliseconds duration)> showTransientMessage;

    // The route stack nearest to the renderer's own widget; none while it is not shown.
    std::function<ActionNavigatorPtr()> nearestNavigator;
    // The layout the renderer was given (without its runtime mutations).
    std::function<Json()> rendererLayout;
    // The JSON modal of a button's action map (`type` "modal"); completes when it is gone.
    std::function<QCoro::Task<>(Json modal)> showJsonModal;
    // The plugin data editor of an editPluginData action; completes when it is closed.
    std::function<QCoro::Task<>(Json action)> editPluginDataDialog;
    // The collection actions ("collection.create", ".addRequest", ".rename", ".delete").
    std::function<QCoro::Task<>(Json action)> runCollectionAction;
    // Applies the result of a command that a node action, a form or a directory scan ran: the
    // older interpreter.
    std::function<QCoro::Task<>(Json result)> handlePluginActionResult;
    // Starts a new workflow recording.
    std::function<void()> startWorkflowRecording;
    // Stops the recording and shows the recorded workflow; completes when that dialog is closed.
    std::function<QCoro::Task<>()> stopWorkflowRecordingAndShowPrompt;
    // Shows a plugin form's dialog over its working state; completes with true when the user
    // saved, false after Cancel or a dismissal.
    std::function<QCoro::Task<bool>(std::shared_ptr<PluginForm> form)> showPluginForm;
};

// Ports that fail with "<what> is not available in this view" (or do nothing, for the recorder
// and the request-tab sync), for a renderer that has not installed its own.
ActionRuntimePorts unavailableActionRuntimePorts();

} // namespace ostrevan

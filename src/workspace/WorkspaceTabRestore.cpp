#include "workspace/WorkspaceTabRestore.h"

#include "common/DebugLog.h"
#include "common/Failure.h"

#include <QPointer>
#include <QTimer>

namespace ostrevan {
namespace {

// The slot; the timer deletes itself once it has fired or been cancelled.
QPointer<QTimer> &pendingRestore()
{
    static QPointer<QTimer> timer;
    return timer;
}

std::optional<std::string> &contentTab()
{
    static std::optional<std::string> id;
    return id;
}

} // namespace

void armPendingRuntimeAppStateTabRestore(std::chrono::milliseconds delay,
                                          std::function<void()> restore)
{
    cancelPendingRuntimeAppStateTabRestore();
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, restore = std::move(restore)] {
        if (pendingRestore() == timer)
            pendingRestore().clear();
        timer->deleteLater();
        try {
            restore();
        } catch (const std::exception &error) {
            debugPrint("Restoring the workspace tab failed: " + failureText(error));
        }
    });
    pendingRestore() = timer;
    timer->start(delay);
}

void cancelPendingRuntimeAppStateTabRestore()
{
    QPointer<QTimer> &slot = pendingRestore();
    if (!slot)
        return;
    slot->stop();
    slot->deleteLater();
    slot.clear();
}

bool hasPendingRuntimeAppStateTabRestore()
{
    return !pendingRestore().isNull();
}

std::optional<std::string> workspaceContentTabId()
{
    return contentTab();
}

void setWorkspaceContentTabId(std::optional<std::string> id)
{
    contentTab() = std::move(id);
}

} // namespace ostrevan

#pragma once

#include "workspace/AppState.h"

#include <QStringList>

namespace ostrevan::testing {

// An AppState whose saves are counted instead of written. Saves, scheduled saves and change
// notifications are recorded in one list, in the order they happen, so tests can check whether
// an operation notifies before or after it starts its save.
class CountingAppState : public AppState
{
    Q_OBJECT

public:
    CountingAppState();

    QCoro::Task<> save() override;
    void scheduleSave(std::chrono::milliseconds delay) override;

    // Saves started while held wait until release(); failNextSave makes the next save fail.
    void holdSaves() { held = true; }
    void release();
    bool failNextSave = false;

    // "save", "save done", "schedule <ms>", "notify".
    QStringList events;
    int saves() const { return int(events.count(QStringLiteral("save"))); }
    int notifications() const { return int(events.count(QStringLiteral("notify"))); }

Q_SIGNALS:
    void released();

private:
    bool held = false;
};

} // namespace ostrevan::testing

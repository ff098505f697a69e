#pragma once

#include "workspace/PreferencesStore.h"

#include <QObject>
#include <QStringList>

#include <map>

namespace ostrevan::testing {

// Preferences held in memory. Writes can be held open (they wait until release()) so that a
// test can act while a writer is in the middle of its work; reads and writes can be made to fail.
class FakePreferencesStore : public QObject, public PreferencesStore
{
    Q_OBJECT

public:
    QCoro::Task<std::optional<Json>> read(std::string key) override;
    QCoro::Task<> write(std::string key, Json value) override;
    QCoro::Task<> writeAll(std::vector<std::pair<std::string, Json>> entries) override;
    QCoro::Task<> remove(std::string key) override;
    QCoro::Task<std::vector<std::string>> keys() override;

    void hold() { held = true; }
    void release();

    bool failReads = false;
    bool failWrites = false;

    std::map<std::string, Json> values;
    // Keys in the order their writes started.
    QStringList writes;
    // The keys of each write, one list per write (writeAll gives one list for all its keys).
    QList<QStringList> batches;
    // Writes waiting for release().
    int waiting = 0;

Q_SIGNALS:
    void released();

private:
    bool held = false;
};

} // namespace ostrevan::testing

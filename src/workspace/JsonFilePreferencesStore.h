#pragma once

#include "workspace/PreferencesStore.h"

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {

// Preferences kept as one JSON object in a file ("preferences.json" beside the state file).
// The file is read once, on first use; every change rewrites it through a temporary file, on a
// writer thread of the store's own, in the order the changes were made. Reads see a change from
// the moment it is made (and lose it again if its write fails). A file that cannot be read makes
// reads fail; the first change then copies it aside and starts afresh, so a damaged file is never
// overwritten without a copy.
class JsonFilePreferencesStore final : public PreferencesStore
{
public:
    explicit JsonFilePreferencesStore(QString path);
    // Waits for the file replacements still running.
    ~JsonFilePreferencesStore() override;

    // The store in the support directory, or in the documents directory when the support
    // directory cannot be had (as for the state file and the plugin store); throws Failure when
    // neither can be used.
    static std::shared_ptr<JsonFilePreferencesStore> inDataDirectory();

    QCoro::Task<std::optional<Json>> read(std::string key) override;
    QCoro::Task<> write(std::string key, Json value) override;
    // One replacement of the file for all the entries.
    QCoro::Task<> writeAll(std::vector<std::pair<std::string, Json>> entries) override;
    QCoro::Task<> remove(std::string key) override;
    QCoro::Task<std::vector<std::string>> keys() override;

    const QString &path() const { return filePath; }
    // How many times this store has replaced its file.
    int fileReplacements() const { return replacements; }

private:
    enum class Loaded { No, Yes, Unreadable };
    // A new JSON text for an entry, or none when the entry is removed.
    struct Change
    {
        std::string key;
        std::shared_ptr<const std::string> text;
    };

    void loadOnce();
    void ensureWritable();
    // A change whose text is made where the file is written.
    struct PendingChange
    {
        std::string key;
        Json value;
        bool removed = false;
        // The value's JSON text, made by the writer (and read here only once it is done).
        std::shared_ptr<const std::string> text;
    };
    // The changes of one call, from the moment it hands them to the writer until the values take
    // them (or drop them when the file could not be written).
    struct PendingBatch
    {
        std::vector<PendingChange> changes;
        bool finished = false;
        bool stored = false;
    };

    // The value a read gives: the latest change handed to the writer, else the stored value;
    // none when the key is absent or being removed.
    std::optional<Json> latestValue(const std::string &key) const;
    // Whether a read would give a value, found without reading it.
    bool holdsValue(const std::string &key) const;
    // Moves the oldest finished batches out of `pending`, the written ones into the values.
    void takeFinishedBatches();
    // Writes the file from the entries' texts with the changes applied (keys unique); the store
    // changes only when the file was written, and then takes the changes' texts. Runs on the
    // writer thread, where alone the entries' texts are touched once loaded.
    void store(std::vector<Change> &changes);
    // Encodes the batch and replaces the file on the writer thread; then, back here, the values
    // take it. A large workspace copy would otherwise hold the window for its encoding and its
    // write to disk.
    QCoro::Task<> storeOnWriter(std::shared_ptr<PendingBatch> batch);

    QString filePath;
    Loaded loaded = Loaded::No;
    std::string loadFailure;
    Json values = Json::object();
    // The entries written with a large value (a copy of the workspace) keep only their JSON
    // text, shared with the writer's: their value is null in `values`, and a read parses the
    // text. The value and its text would be two copies of megabytes, and these are read rarely.
    static constexpr std::size_t largeValueText = std::size_t(1) << 20;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> largeValueTexts;
    // Each entry's JSON text, in file order, so a change re-encodes only the entry it changes.
    // The texts never change once made: the values side may hold one too.
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> texts;
    std::atomic<int> replacements = 0;
    // Handed to the writer and not yet taken by the values, oldest first. Only the UI thread
    // changes it; the writer only reads the changes of the batch it writes.
    std::deque<std::shared_ptr<PendingBatch>> pending;
    // Expires with the store: a call resumed after the store is gone must not touch it.
    std::shared_ptr<char> lifetime = std::make_shared<char>();
    // One thread: the file is replaced in the order of the calls.
    std::unique_ptr<QThreadPool> writer;
};

} // namespace ostrevan

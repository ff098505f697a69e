#pragma once

#include "workspace/PreferencesStore.h"

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostrevan {

// Preferences kept as one JSON object in a file ("preferences.json" beside the state file).
// The file is read once, on first use; every change rewrites it through a temporary file, on a
// writer thread of the store's own, in the order the changes were made. Reads see a change from
// the moment it is made (and lose it again if its write fails). A file that cannot be read makes
// reads fail; the first change then copies it aside and starts afresh, so a damaged file is never
// overwritten without a copy.
//
// A value whose JSON text is large (a copy of the workspace) is held neither as a value nor as a
// text once it is written: its text stands in the file, and the store remembers where and a
// digest of it. A read, or a replacement of the file for another change, reads it back there on
// the writer thread. When the file no longer holds that text (it was changed behind the store's
// back), the entry is what the file says now: its value when the file has the key, else none.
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
    // How many bytes of entry texts the store holds in memory (the large ones stand in the file
    // only). Up to date once the calls handed to the writer have completed.
    std::size_t heldTextBytes() const { return heldBytes; }

private:
    enum class Loaded { No, Yes, Unreadable };
    // A new JSON text for an entry, or none when the entry is removed.
    struct Change
    {
        std::string key;
        std::shared_ptr<const std::string> text;
    };

    // An entry's JSON text: held here, or (a large one) only in the file the store wrote last.
    struct StoredText
    {
        // Null when the text stands in the file only.
        std::shared_ptr<const std::string> text;
        // Where the file holds the text, and its digest, which tells whether it still does.
        qint64 offset = 0;
        std::size_t length = 0;
        std::uint64_t digest = 0;
    };
    // An entry whose text a replacement of the file did not find there as the store wrote it,
    // as the store took it from the file instead.
    struct RecoveredEntry
    {
        std::string key;
        // None when the file lacks the key; null for a large value (its text is in the file).
        std::optional<Json> value;
        bool large = false;
    };

    void loadOnce();
    void ensureWritable();
    // A change whose text is made where the file is written.
    struct PendingChange
    {
        std::string key;
        Json value;
        bool removed = false;
        // Whether the value's JSON text is large, found by the writer (and read here only once
        // it is done): the values then keep no copy of it.
        bool largeText = false;
    };
    // The changes of one call, from the moment it hands them to the writer until the values take
    // them (or drop them when the file could not be written).
    struct PendingBatch
    {
        std::vector<PendingChange> changes;
        // The entries the writer took from the file again; set by the writer like `largeText`.
        std::vector<RecoveredEntry> recovered;
        bool finished = false;
        bool stored = false;
    };

    // The latest change of the key handed to the writer, or null when there is none.
    const PendingChange *latestChange(const std::string &key) const;
    // Whether a read would give a value, found without reading it.
    bool holdsValue(const std::string &key) const;
    // Moves the oldest finished batches out of `pending`, the written ones into the values.
    void takeFinishedBatches();
    // Writes the file from the entries' texts with the changes applied (keys unique); the store
    // changes only when the file was written, and then takes the changes' texts, the large ones
    // by their place in the new file. Gives the entries it had to take from the file again. Runs
    // on the writer thread, where alone the entries' texts are touched once loaded.
    std::vector<RecoveredEntry> store(std::vector<Change> &changes);
    // The text of an entry that stands in the file, when the file still holds it as written.
    std::optional<std::string> textInFile(const StoredText &stored) const;
    // The value of a large entry, read from its text; null when the entry is gone. Runs on the
    // writer thread.
    std::shared_ptr<Json> storedLargeValue(const std::string &key) const;
    // Encodes the batch and replaces the file on the writer thread; then, back here, the values
    // take it. A large workspace copy would otherwise hold the window for its encoding and its
    // write to disk.
    QCoro::Task<> storeOnWriter(std::shared_ptr<PendingBatch> batch);

    QString filePath;
    Loaded loaded = Loaded::No;
    std::string loadFailure;
    Json values = Json::object();
    // The entries with a large value (a copy of the workspace): their value is null in `values`,
    // and a read has the writer parse their text from the file. Megabytes held for the whole run
    // would serve only reads, and these are rare.
    static constexpr std::size_t largeValueText = std::size_t(1) << 20;
    std::unordered_set<std::string> largeValueKeys;
    // Each entry's JSON text, in file order, so a change re-encodes only the entry it changes.
    // The texts never change once made.
    std::vector<std::pair<std::string, StoredText>> texts;
    std::atomic<int> replacements = 0;
    std::atomic<std::size_t> heldBytes = 0;
    // Handed to the writer and not yet taken by the values, oldest first. Only the UI thread
    // changes it; the writer only reads the changes of the batch it writes.
    std::deque<std::shared_ptr<PendingBatch>> pending;
    // Expires with the store: a call resumed after the store is gone must not touch it.
    std::shared_ptr<char> lifetime = std::make_shared<char>();
    // One thread: the file is replaced in the order of the calls.
    std::unique_ptr<QThreadPool> writer;
};

} // namespace ostrevan

#pragma once

#include "workspace/PreferencesStore.h"

#include <QString>

#include <utility>
#include <vector>

namespace ostrevan {

// Preferences kept as one JSON object in a file ("preferences.json" beside the state file).
// The file is read once, on first use; every change rewrites it through a temporary file. A file
// that cannot be read makes reads fail; the first change then copies it aside and starts afresh,
// so a damaged file is never overwritten without a copy.
class JsonFilePreferencesStore final : public PreferencesStore
{
public:
    explicit JsonFilePreferencesStore(QString path);

    // The store in the support directory, or in the documents directory when the support
    // directory cannot be had (as for the state file and the plugin store); throws Failure when
    // neither can be used.
    static std::shared_ptr<JsonFilePreferencesStore> inDataDirectory();

    QCoro::Task<std::optional<Json>> read(std::string key) override;
    QCoro::Task<> write(std::string key, Json value) override;
    // One replacement of the file for all the entries.
    QCoro::Task<> writeAll(std::vector<std::pair<std::string, Json>> entries) override;
    QCoro::Task<> remove(std::string key) override;

    const QString &path() const { return filePath; }
    // How many times this store has replaced its file.
    int fileReplacements() const { return replacements; }

private:
    enum class Loaded { No, Yes, Unreadable };
    // A new JSON text for an entry, or nullopt when the entry is removed.
    struct Change
    {
        std::string key;
        std::optional<std::string> text;
    };

    void loadOnce();
    void ensureWritable();
    // Writes the file from the entries' texts with the changes applied (keys unique); the store
    // changes only when the file was written, and then takes the changes' texts.
    void store(std::vector<Change> &changes);

    QString filePath;
    Loaded loaded = Loaded::No;
    std::string loadFailure;
    Json values = Json::object();
    // Each entry's JSON text, in file order, so a change re-encodes only the entry it changes.
    std::vector<std::pair<std::string, std::string>> texts;
    int replacements = 0;
};

} // namespace ostrevan

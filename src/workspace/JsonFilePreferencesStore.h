#pragma once

#include "workspace/PreferencesStore.h"

#include <QString>

namespace ostrevan {

// Preferences kept as one JSON object in a file ("preferences.json" in the support directory).
// The file is read once, on first use; every change rewrites it through a temporary file. A file
// that cannot be read makes reads fail; the first change then copies it aside and starts afresh,
// so a damaged file is never overwritten without a copy.
class JsonFilePreferencesStore final : public PreferencesStore
{
public:
    explicit JsonFilePreferencesStore(QString path);

    // The store in the support directory; throws Failure when that directory cannot be had.
    static std::shared_ptr<JsonFilePreferencesStore> inSupportDirectory();

    QCoro::Task<std::optional<Json>> read(std::string key) override;
    QCoro::Task<> write(std::string key, Json value) override;
    QCoro::Task<> remove(std::string key) override;

    const QString &path() const { return filePath; }

private:
    enum class Loaded { No, Yes, Unreadable };

    void loadOnce();
    void ensureWritable();
    void store();

    QString filePath;
    Loaded loaded = Loaded::No;
    std::string loadFailure;
    Json values = Json::object();
};

} // namespace ostrevan

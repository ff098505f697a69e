#include "workspace/JsonFilePreferencesStore.h"

#include "common/FileWrites.h"
#include "common/Failure.h"
#include "workspace/SupportDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrevan {

JsonFilePreferencesStore::JsonFilePreferencesStore(QString path) : filePath(std::move(path)) {}

std::shared_ptr<JsonFilePreferencesStore> JsonFilePreferencesStore::inSupportDirectory()
{
    return std::make_shared<JsonFilePreferencesStore>(appSupportDirectory() +
                                                      QStringLiteral("/preferences.json"));
}

void JsonFilePreferencesStore::loadOnce()
{
    if (loaded != Loaded::No)
        return;
    QFile file(filePath);
    if (!file.exists()) {
        loaded = Loaded::Yes;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        loaded = Loaded::Unreadable;
        loadFailure = file.errorString().toStdString();
        return;
    }
    const QByteArray bytes = file.readAll();
    auto parsed = tryParseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) {
        loaded = Loaded::Unreadable;
        loadFailure = "not a JSON object";
        return;
    }
    values = std::move(*parsed);
    loaded = Loaded::Yes;
}

void JsonFilePreferencesStore::ensureWritable()
{
    loadOnce();
    if (loaded != Loaded::Unreadable)
        return;
    if (QFileInfo::exists(filePath))
        copyUnreadableFileAside(filePath);
    values = Json::object();
    loaded = Loaded::Yes;
}

void JsonFilePreferencesStore::store()
{
    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    replaceFileContent(filePath, QByteArray::fromStdString(dumpJson(values)));
}

QCoro::Task<std::optional<Json>> JsonFilePreferencesStore::read(std::string key)
{
    loadOnce();
    if (loaded == Loaded::Unreadable)
        throw Failure("Cannot read the preferences " + filePath.toStdString() + ": " + loadFailure);
    if (const Json *value = findMember(values, key))
        co_return *value;
    co_return std::nullopt;
}

QCoro::Task<> JsonFilePreferencesStore::write(std::string key, Json value)
{
    ensureWritable();
    const Json *previous = findMember(values, key);
    std::optional<Json> restore = previous ? std::optional<Json>(*previous) : std::nullopt;
    values[key] = std::move(value);
    try {
        store();
    } catch (...) {
        // What the store holds stays what the file holds.
        if (restore)
            values[key] = std::move(*restore);
        else
            values.erase(key);
        throw;
    }
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::remove(std::string key)
{
    ensureWritable();
    const Json *previous = findMember(values, key);
    if (!previous)
        co_return;
    Json restore = *previous;
    values.erase(key);
    try {
        store();
    } catch (...) {
        values[key] = std::move(restore);
        throw;
    }
}

} // namespace ostrevan

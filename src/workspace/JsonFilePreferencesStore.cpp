#include "workspace/JsonFilePreferencesStore.h"

#include "common/FileWrites.h"
#include "common/Failure.h"
#include "workspace/SupportDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ostrevan {

JsonFilePreferencesStore::JsonFilePreferencesStore(QString path) : filePath(std::move(path)) {}

std::shared_ptr<JsonFilePreferencesStore> JsonFilePreferencesStore::inDataDirectory()
{
    return std::make_shared<JsonFilePreferencesStore>(appDataDirectory() +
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
    auto parsed = tryParseJson(std::string_view(bytes.constData(), size_t(bytes.size())),
                               storedFileDepthLimit);
    if (!parsed || !parsed->is_object()) {
        loaded = Loaded::Unreadable;
        loadFailure = "not a JSON object";
        return;
    }
    values = std::move(*parsed);
    for (const auto &[key, value] : values.items())
        texts.emplace_back(key, dumpJson(value));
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
    texts.clear();
    loaded = Loaded::Yes;
}

void JsonFilePreferencesStore::store(std::vector<Change> &changes)
{
    auto changeOf = [&](const std::string &key) -> Change * {
        for (auto &change : changes) {
            if (change.key == key)
                return &change;
        }
        return nullptr;
    };
    auto isStored = [&](const std::string &key) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const auto &pair) { return pair.first == key; });
    };

    std::size_t size = 2;
    for (const auto &[name, valueText] : texts)
        size += name.size() + valueText.size() + 4;
    for (const auto &change : changes)
        size += change.key.size() + (change.text ? change.text->size() : 0) + 4;
    std::string content;
    content.reserve(size + 16);
    content += '{';
    auto append = [&](const std::string &name, const std::string &valueText) {
        if (content.size() > 1)
            content += ',';
        content += dumpJson(Json(name));
        content += ':';
        content += valueText;
    };
    // Stored entries keep their place; new ones follow in the order given.
    for (const auto &[name, valueText] : texts) {
        if (const Change *change = changeOf(name)) {
            if (change->text)
                append(name, *change->text);
        } else {
            append(name, valueText);
        }
    }
    for (const auto &change : changes) {
        if (change.text && !isStored(change.key))
            append(change.key, *change.text);
    }
    content += '}';

    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    replaceFileContent(filePath, content);
    ++replacements;

    for (auto &change : changes) {
        auto entry = std::find_if(texts.begin(), texts.end(),
                                  [&](const auto &pair) { return pair.first == change.key; });
        if (!change.text) {
            if (entry != texts.end())
                texts.erase(entry);
        } else if (entry != texts.end()) {
            entry->second = std::move(*change.text);
        } else {
            texts.emplace_back(change.key, std::move(*change.text));
        }
    }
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
    std::vector<Change> changes;
    changes.push_back({key, dumpJson(value)});
    store(changes);
    values[key] = std::move(value);
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::writeAll(std::vector<std::pair<std::string, Json>> entries)
{
    ensureWritable();
    // A key given twice takes its last value, at the place of its first.
    std::vector<Change> changes;
    std::vector<Json *> stored;
    for (auto &[key, value] : entries) {
        auto same = std::find_if(changes.begin(), changes.end(),
                                 [&](const Change &change) { return change.key == key; });
        if (same == changes.end()) {
            changes.push_back({key, dumpJson(value)});
            stored.push_back(&value);
        } else {
            same->text = dumpJson(value);
            stored[std::size_t(same - changes.begin())] = &value;
        }
    }
    store(changes);
    for (std::size_t i = 0; i < changes.size(); ++i)
        values[changes[i].key] = std::move(*stored[i]);
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::remove(std::string key)
{
    ensureWritable();
    if (!findMember(values, key))
        co_return;
    std::vector<Change> changes;
    changes.push_back({key, std::nullopt});
    store(changes);
    values.erase(key);
}

} // namespace ostrevan

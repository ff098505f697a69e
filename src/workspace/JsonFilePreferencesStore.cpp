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
    auto parsed = tryParseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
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

void JsonFilePreferencesStore::store(const std::string &key, std::optional<std::string> text)
{
    auto entry = std::find_if(texts.begin(), texts.end(),
                              [&](const auto &pair) { return pair.first == key; });
    std::size_t size = 2 + key.size() + (text ? text->size() : 0);
    for (const auto &[name, valueText] : texts)
        size += name.size() + valueText.size() + 4;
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
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        if (it != entry)
            append(it->first, it->second);
        else if (text)
            append(key, *text);
    }
    if (entry == texts.end() && text)
        append(key, *text);
    content += '}';

    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    replaceFileContent(filePath, content);

    if (!text)
        texts.erase(entry);
    else if (entry != texts.end())
        entry->second = std::move(*text);
    else
        texts.emplace_back(key, std::move(*text));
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
    store(key, dumpJson(value));
    values[key] = std::move(value);
    co_return;
}

QCoro::Task<> JsonFilePreferencesStore::remove(std::string key)
{
    ensureWritable();
    if (!findMember(values, key))
        co_return;
    store(key, std::nullopt);
    values.erase(key);
}

} // namespace ostrevan

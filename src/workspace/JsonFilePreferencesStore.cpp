#include "workspace/JsonFilePreferencesStore.h"

#include "common/Background.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "workspace/SupportDirectory.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <set>

namespace ostrevan {

JsonFilePreferencesStore::JsonFilePreferencesStore(QString path)
    : filePath(std::move(path)), writer(std::make_unique<QThreadPool>())
{
    writer->setMaxThreadCount(1);
}

JsonFilePreferencesStore::~JsonFilePreferencesStore()
{
    writer->waitForDone();
}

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
        texts.emplace_back(key, std::make_shared<const std::string>(dumpJson(value)));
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
    largeValueTexts.clear();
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

    // The file is written in pieces, each entry's text where it is: a stored value may be
    // megabytes (the workspace's plugin data), and the whole file put together would be one
    // more copy of it.
    // (A deque: the pieces point into the names, which stay where they are as more are added.)
    std::deque<std::string> names;
    std::vector<std::string_view> pieces;
    pieces.reserve(2 + 3 * (texts.size() + changes.size()));
    pieces.emplace_back("{");
    auto append = [&](const std::string &name, const std::shared_ptr<const std::string> &valueText) {
        // The first piece after the opening brace has none before it.
        names.push_back((pieces.size() > 1 ? "," : "") + dumpJson(Json(name)) + ":");
        pieces.emplace_back(names.back());
        pieces.emplace_back(*valueText);
    };
    // Stored entries keep their place; new ones follow in the order given.
    for (const auto &[name, valueText] : texts) {
        if (const Change *change = changeOf(name)) {
            if (change->text)
                append(name, change->text);
        } else {
            append(name, valueText);
        }
    }
    for (const auto &change : changes) {
        if (change.text && !isStored(change.key))
            append(change.key, change.text);
    }
    pieces.emplace_back("}");

    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    replaceFileContent(filePath, pieces);
    ++replacements;

    for (auto &change : changes) {
        auto entry = std::find_if(texts.begin(), texts.end(),
                                  [&](const auto &pair) { return pair.first == change.key; });
        if (!change.text) {
            if (entry != texts.end())
                texts.erase(entry);
        } else if (entry != texts.end()) {
            entry->second = change.text;
        } else {
            texts.emplace_back(change.key, change.text);
        }
    }
}

std::optional<Json> JsonFilePreferencesStore::latestValue(const std::string &key) const
{
    for (auto batch = pending.rbegin(); batch != pending.rend(); ++batch) {
        const auto &changes = (*batch)->changes;
        for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
            if (change->key == key) {
                if (change->removed)
                    return std::nullopt;
                return change->value;
            }
        }
    }
    if (const auto large = largeValueTexts.find(key); large != largeValueTexts.end()) {
        // Written by this store from a value, so it parses; a failure here is a fault of ours.
        if (auto parsed = tryParseJson(*large->second, storedFileDepthLimit))
            return std::move(*parsed);
        throw Failure("Cannot read the preference " + key + " back from its text");
    }
    if (const Json *value = findMember(values, key))
        return *value;
    return std::nullopt;
}

bool JsonFilePreferencesStore::holdsValue(const std::string &key) const
{
    for (auto batch = pending.rbegin(); batch != pending.rend(); ++batch) {
        const auto &changes = (*batch)->changes;
        for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
            if (change->key == key)
                return !change->removed;
        }
    }
    return findMember(values, key) != nullptr;
}

QCoro::Task<std::optional<Json>> JsonFilePreferencesStore::read(std::string key)
{
    loadOnce();
    if (loaded == Loaded::Unreadable)
        throw Failure("Cannot read the preferences " + filePath.toStdString() + ": " + loadFailure);
    co_return latestValue(key);
}

void JsonFilePreferencesStore::takeFinishedBatches()
{
    // The values take the batches in the order they were written, whatever order the calls
    // resume in, so an older value never replaces a newer one.
    while (!pending.empty() && pending.front()->finished) {
        std::shared_ptr<PendingBatch> done = std::move(pending.front());
        pending.pop_front();
        if (!done->stored)
            continue;
        for (PendingChange &change : done->changes) {
            largeValueTexts.erase(change.key);
            if (change.removed) {
                values.erase(change.key);
            } else if (change.text && change.text->size() >= largeValueText) {
                values[change.key] = nullptr;
                largeValueTexts.emplace(change.key, std::move(change.text));
                change.value = Json();
            } else {
                values[change.key] = std::move(change.value);
            }
        }
    }
}

QCoro::Task<> JsonFilePreferencesStore::storeOnWriter(std::shared_ptr<PendingBatch> batch)
{
    pending.push_back(batch);
    const std::weak_ptr<char> alive = lifetime;
    // The destructor waits for the writer, so the work may use the store. While it runs, the
    // batch's changes are only read, here and there, apart from their texts, which only the
    // writer sets and only the values read once it is done.
    std::function<void()> work = [this, batch] {
        std::vector<Change> encoded;
        encoded.reserve(batch->changes.size());
        for (PendingChange &change : batch->changes) {
            Change next;
            next.key = change.key;
            if (!change.removed) {
                next.text = std::make_shared<const std::string>(dumpJson(change.value));
                // Taken by the values once the batch is done (the UI thread does not look at
                // the batch's texts before then).
                change.text = next.text;
            }
            encoded.push_back(std::move(next));
        }
        store(encoded);
    };
    const QFuture<void> written = runInBackground<void>(std::move(work), writer.get());
    std::exception_ptr failure;
    try {
        co_await written;
        batch->stored = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired()) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    batch->finished = true;
    takeFinishedBatches();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> JsonFilePreferencesStore::write(std::string key, Json value)
{
    ensureWritable();
    auto batch = std::make_shared<PendingBatch>();
    batch->changes.push_back({std::move(key), std::move(value), false, nullptr});
    co_await storeOnWriter(std::move(batch));
}

QCoro::Task<> JsonFilePreferencesStore::writeAll(std::vector<std::pair<std::string, Json>> entries)
{
    ensureWritable();
    // A key given twice takes its last value, at the place of its first.
    auto batch = std::make_shared<PendingBatch>();
    auto &changes = batch->changes;
    for (auto &[key, value] : entries) {
        auto same = std::find_if(changes.begin(), changes.end(),
                                 [&](const PendingChange &change) { return change.key == key; });
        if (same == changes.end())
            changes.push_back({key, std::move(value), false, nullptr});
        else
            same->value = std::move(value);
    }
    co_await storeOnWriter(std::move(batch));
}

QCoro::Task<> JsonFilePreferencesStore::remove(std::string key)
{
    ensureWritable();
    if (!holdsValue(key))
        co_return;
    auto batch = std::make_shared<PendingBatch>();
    batch->changes.push_back({std::move(key), Json(), true, nullptr});
    co_await storeOnWriter(std::move(batch));
}

QCoro::Task<std::vector<std::string>> JsonFilePreferencesStore::keys()
{
    loadOnce();
    if (loaded == Loaded::Unreadable)
        throw Failure("Cannot read the preferences " + filePath.toStdString() + ": " + loadFailure);
    std::set<std::string> names;
    for (const auto &[key, value] : values.items())
        names.insert(key);
    // The changes handed to the writer count as made, oldest first, as for reads.
    for (const auto &batch : pending) {
        for (const PendingChange &change : batch->changes) {
            if (change.removed)
                names.erase(change.key);
            else
                names.insert(change.key);
        }
    }
    co_return std::vector<std::string>(names.begin(), names.end());
}

} // namespace ostrevan

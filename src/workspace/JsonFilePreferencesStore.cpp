#include "workspace/JsonFilePreferencesStore.h"

#include "common/Background.h"
#include "common/ContentDigest.h"
#include "common/DebugLog.h"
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

namespace {

// The file as a load reads it.
struct StoreFile
{
    enum class State
    {
        Missing,
        Unreadable,
        Read
    };
    State state = State::Missing;
    std::string failure;
    QByteArray bytes;
    Json object;
};

StoreFile readStoreFile(const QString &path)
{
    StoreFile read;
    QFile file(path);
    if (!file.exists())
        return read;
    read.state = StoreFile::State::Unreadable;
    if (!file.open(QIODevice::ReadOnly)) {
        read.failure = file.errorString().toStdString();
        return read;
    }
    read.bytes = file.readAll();
    auto parsed = tryParseJson(std::string_view(read.bytes.constData(), size_t(read.bytes.size())),
                               storedFileDepthLimit);
    if (!parsed || !parsed->is_object()) {
        read.failure = "not a JSON object";
        return read;
    }
    read.object = std::move(*parsed);
    read.state = StoreFile::State::Read;
    return read;
}

// What the file holds before an entry's value: its name and, unless it is the first, a comma.
std::string memberNameText(const std::string &name, bool first)
{
    return (first ? "" : ",") + dumpJson(Json(name)) + ":";
}

} // namespace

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
    StoreFile file = readStoreFile(filePath);
    if (file.state == StoreFile::State::Missing) {
        loaded = Loaded::Yes;
        return;
    }
    if (file.state == StoreFile::State::Unreadable) {
        loaded = Loaded::Unreadable;
        loadFailure = std::move(file.failure);
        return;
    }
    values = std::move(file.object);
    const std::string_view bytes(file.bytes.constData(), std::size_t(file.bytes.size()));
    // Where each text would stand in a file that store() wrote: a large text found there is
    // left in the file. One laid out otherwise (a file written by hand) is held until the store
    // first replaces the file.
    std::size_t position = 1;
    std::size_t held = 0;
    for (auto member : values.items()) {
        position += memberNameText(member.key(), texts.empty()).size();
        std::string text = dumpJson(member.value());
        const std::size_t length = text.size();
        StoredText stored;
        if (length >= largeValueText) {
            member.value() = nullptr;
            largeValueKeys.insert(member.key());
        }
        if (length >= largeValueText && position <= bytes.size() &&
            bytes.substr(position, length) == text) {
            stored.offset = qint64(position);
            stored.length = length;
            stored.digest = contentDigest(text);
        } else {
            held += length;
            stored.text = std::make_shared<const std::string>(std::move(text));
        }
        texts.emplace_back(member.key(), std::move(stored));
        position += length;
    }
    heldBytes = held;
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
    largeValueKeys.clear();
    texts.clear();
    heldBytes = 0;
    loaded = Loaded::Yes;
}

std::vector<JsonFilePreferencesStore::RecoveredEntry>
JsonFilePreferencesStore::store(std::vector<Change> &changes)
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
    // more copy of it. A text that stands in the file only is read back for the moment of the
    // write.
    // (A deque: the pieces point into the names, which stay where they are as more are added.)
    std::deque<std::string> names;
    std::vector<std::string_view> pieces;
    pieces.reserve(2 + 3 * (texts.size() + changes.size()));
    // The entries of the new file, with the place of each text in it.
    struct Written
    {
        std::string key;
        std::shared_ptr<const std::string> text;
        qint64 offset = 0;
        std::optional<std::uint64_t> digest;
    };
    std::vector<Written> written;
    written.reserve(texts.size() + changes.size());
    qint64 position = 0;
    auto add = [&](std::string_view bytes) {
        pieces.push_back(bytes);
        position += qint64(bytes.size());
    };
    add("{");
    auto append = [&](const std::string &name, std::shared_ptr<const std::string> valueText,
                      std::optional<std::uint64_t> digest = std::nullopt) {
        names.push_back(memberNameText(name, written.empty()));
        add(names.back());
        written.push_back({name, std::move(valueText), position, digest});
        add(*written.back().text);
    };

    // A text that the file no longer holds as it was written is taken from the file as it is
    // now: the store has no other copy of it, and anything else written in its place would lose
    // the entry or corrupt the file. A file that cannot be read is copied aside first, as at the
    // first change after a load that failed.
    std::vector<RecoveredEntry> recovered;
    std::optional<StoreFile> current;
    auto recover = [&](const std::string &name) {
        if (!current) {
            current = readStoreFile(filePath);
            if (current->state == StoreFile::State::Unreadable)
                copyUnreadableFileAside(filePath);
        }
        const Json *value =
            current->state == StoreFile::State::Read ? findMember(current->object, name) : nullptr;
        if (!value) {
            debugPrint("The preferences file " + filePath.toStdString() +
                       " was changed by someone else and no longer holds " + name +
                       "; the entry is gone");
            recovered.push_back({name, std::nullopt, false});
            return;
        }
        debugPrint("The preferences file " + filePath.toStdString() +
                   " was changed by someone else; " + name + " is taken from it as it is now");
        auto valueText = std::make_shared<const std::string>(dumpJson(*value));
        const bool large = valueText->size() >= largeValueText;
        recovered.push_back({name, large ? Json() : *value, large});
        append(name, std::move(valueText));
    };

    // Stored entries keep their place; new ones follow in the order given.
    for (const auto &[name, stored] : texts) {
        if (const Change *change = changeOf(name)) {
            if (change->text)
                append(name, change->text);
        } else if (stored.text) {
            append(name, stored.text);
        } else if (std::optional<std::string> text = textInFile(stored)) {
            append(name, std::make_shared<const std::string>(std::move(*text)), stored.digest);
        } else {
            recover(name);
        }
    }
    current.reset();
    for (const auto &change : changes) {
        if (change.text && !isStored(change.key))
            append(change.key, change.text);
    }
    add("}");

    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory))
        throw Failure("Cannot create the directory " + directory.toStdString());
    replaceFileContent(filePath, pieces);
    ++replacements;

    // The entries are now what the file holds, in its order; the large texts are left in it.
    std::vector<std::pair<std::string, StoredText>> next;
    next.reserve(written.size());
    std::size_t held = 0;
    for (Written &entry : written) {
        StoredText stored;
        if (entry.text->size() >= largeValueText) {
            stored.offset = entry.offset;
            stored.length = entry.text->size();
            stored.digest = entry.digest ? *entry.digest : contentDigest(*entry.text);
        } else {
            held += entry.text->size();
            stored.text = std::move(entry.text);
        }
        next.emplace_back(std::move(entry.key), std::move(stored));
    }
    texts = std::move(next);
    heldBytes = held;
    return recovered;
}

std::optional<std::string> JsonFilePreferencesStore::textInFile(const StoredText &stored) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() < stored.offset + qint64(stored.length) ||
        !file.seek(stored.offset))
        return std::nullopt;
    std::string text(stored.length, '\0');
    if (file.read(text.data(), qint64(stored.length)) != qint64(stored.length) ||
        contentDigest(text) != stored.digest)
        return std::nullopt;
    return text;
}

std::shared_ptr<Json> JsonFilePreferencesStore::storedLargeValue(const std::string &key) const
{
    const auto entry = std::find_if(texts.begin(), texts.end(),
                                    [&](const auto &pair) { return pair.first == key; });
    // Found gone from the file by a replacement that ran before this read.
    if (entry == texts.end())
        return nullptr;
    const StoredText &stored = entry->second;
    std::optional<std::string> readBack;
    if (!stored.text)
        readBack = textInFile(stored);
    if (stored.text || readBack) {
        // Written by this store from a value, so it parses; a failure here is a fault of ours.
        if (auto parsed =
                tryParseJson(stored.text ? *stored.text : *readBack, storedFileDepthLimit))
            return std::make_shared<Json>(std::move(*parsed));
        throw Failure("Cannot read the preference " + key + " back from its text");
    }
    // The file was changed behind the store's back: the read gives what it says now, as a load
    // would. The entries stay as they are until the next replacement takes the entry from the
    // file, so that the values learn of it in the order of the changes.
    StoreFile current = readStoreFile(filePath);
    if (current.state == StoreFile::State::Unreadable)
        throw Failure("Cannot read the preferences " + filePath.toStdString() + ": " +
                      current.failure);
    const auto value = current.object.find(key);
    if (current.state == StoreFile::State::Missing || value == current.object.end()) {
        debugPrint("The preferences file " + filePath.toStdString() +
                   " was changed by someone else and no longer holds " + key);
        return nullptr;
    }
    debugPrint("The preferences file " + filePath.toStdString() + " was changed by someone else; " +
               key + " is read from it as it is now");
    return std::make_shared<Json>(std::move(*value));
}

const JsonFilePreferencesStore::PendingChange *
JsonFilePreferencesStore::latestChange(const std::string &key) const
{
    for (auto batch = pending.rbegin(); batch != pending.rend(); ++batch) {
        const auto &changes = (*batch)->changes;
        for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
            if (change->key == key)
                return &*change;
        }
    }
    return nullptr;
}

bool JsonFilePreferencesStore::holdsValue(const std::string &key) const
{
    if (const PendingChange *change = latestChange(key))
        return !change->removed;
    return findMember(values, key) != nullptr;
}

QCoro::Task<std::optional<Json>> JsonFilePreferencesStore::read(std::string key)
{
    loadOnce();
    if (loaded == Loaded::Unreadable)
        throw Failure("Cannot read the preferences " + filePath.toStdString() + ": " + loadFailure);
    // The latest change handed to the writer, else the stored value.
    if (const PendingChange *change = latestChange(key)) {
        if (change->removed)
            co_return std::nullopt;
        co_return change->value;
    }
    if (!largeValueKeys.contains(key)) {
        if (const Json *value = findMember(values, key))
            co_return *value;
        co_return std::nullopt;
    }
    // The writer reads the text from the file after the replacements handed to it before, none
    // of which changes this key: so the file it reads holds the stored value, and no replacement
    // runs meanwhile. The parse of megabytes stays off the UI thread too.
    // (Shared: a future hands out a copy of its result.)
    std::function<std::shared_ptr<Json>()> work = [this, key] { return storedLargeValue(key); };
    const QFuture<std::shared_ptr<Json>> parsed =
        runInBackground<std::shared_ptr<Json>>(std::move(work), writer.get());
    const std::shared_ptr<Json> value = co_await parsed;
    if (!value)
        co_return std::nullopt;
    co_return std::move(*value);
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
        for (RecoveredEntry &entry : done->recovered) {
            if (!entry.value) {
                values.erase(entry.key);
                largeValueKeys.erase(entry.key);
            } else if (entry.large) {
                values[entry.key] = nullptr;
                largeValueKeys.insert(entry.key);
            } else {
                values[entry.key] = std::move(*entry.value);
                largeValueKeys.erase(entry.key);
            }
        }
        for (PendingChange &change : done->changes) {
            largeValueKeys.erase(change.key);
            if (change.removed) {
                values.erase(change.key);
            } else if (change.largeText) {
                values[change.key] = nullptr;
                largeValueKeys.insert(change.key);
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
    // batch's changes are only read, here and there, apart from what only the writer sets (the
    // texts' sizes, the entries taken from the file again), which the values read only once it
    // is done.
    std::function<void()> work = [this, batch] {
        std::vector<Change> encoded;
        encoded.reserve(batch->changes.size());
        for (PendingChange &change : batch->changes) {
            Change next;
            next.key = change.key;
            if (!change.removed) {
                next.text = std::make_shared<const std::string>(dumpJson(change.value));
                change.largeText = next.text->size() >= largeValueText;
            }
            encoded.push_back(std::move(next));
        }
        batch->recovered = store(encoded);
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
    batch->changes.push_back({std::move(key), std::move(value), false, false});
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
            changes.push_back({key, std::move(value), false, false});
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
    batch->changes.push_back({std::move(key), Json(), true, false});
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

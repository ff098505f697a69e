#include "shell/TargetVisibility.h"

#include "common/Text.h"
#include "runtime/ShellTargets.h"
#include "workspace/PluginDataKeys.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <map>
#include <set>

namespace ostrevan {
namespace {

void addClassValue(const Json &value, std::set<std::string> &classes)
{
    std::vector<const Json *> pending{&value};
    while (!pending.empty()) {
        const Json *current = pending.back();
        pending.pop_back();
        if (current->is_array()) {
            for (auto it = current->rbegin(); it != current->rend(); ++it)
                pending.push_back(&*it);
            continue;
        }
        const auto text = textFormOf(*current);
        if (!text)
            continue;
        const QStringList pieces =
            QString::fromStdString(*text).split(QRegularExpression(QStringLiteral("\\s+")),
                                                Qt::SkipEmptyParts);
        for (const QString &piece : pieces)
            classes.insert(piece.trimmed().toStdString());
    }
}

using ClassesById = std::map<std::string, std::set<std::string>>;

void addEntry(ClassesById &classesById, const Json *raw, const Json *node)
{
    if (!raw || raw->is_null())
        return;
    const auto text = textFormOf(*raw);
    if (!text)
        return;
    const std::string id = trimmedText(*text);
    if (id.empty())
        return;
    auto &classes = classesById[canonicalTargetId(id)];
    if (node) {
        for (std::string &name : targetClassesOf(*node))
            classes.insert(std::move(name));
    }
}

} // namespace

std::vector<std::string> targetClassesOf(const Json &node)
{
    std::set<std::string> classes;
    for (const char *key : {"class", "className", "classes"}) {
        if (const Json *value = findMember(node, key))
            addClassValue(*value, classes);
    }
    classes.erase(std::string());
    return {classes.begin(), classes.end()};
}

Json targetVisibilityEntries(const Json &definition, const Json &pluginData)
{
    ClassesById classesById;
    if (const Json *layout = findMember(definition, "layout")) {
        std::vector<const Json *> pending{layout};
        while (!pending.empty()) {
            const Json *value = pending.back();
            pending.pop_back();
            if (value->is_object()) {
                addEntry(classesById, findMember(*value, "targetId"), value);
                addEntry(classesById, findMember(*value, "id"), value);
            }
            if (value->is_object() || value->is_array()) {
                for (const Json &child : *value)
                    pending.push_back(&child);
            }
        }
    }
    if (const Json *registry = findMember(pluginData, pluginDataKey::uiTargetRegistry);
        registry && registry->is_object()) {
        for (const auto &[key, record] : registry->items()) {
            const Json name(key);
            addEntry(classesById, &name, nullptr);
            if (record.is_object()) {
                addEntry(classesById, findMember(record, "targetId"), &record);
                addEntry(classesById, findMember(record, "id"), &record);
            }
        }
    }

    Json entries = Json::array();
    auto add = [&](const std::string &id, const std::set<std::string> &classes) {
        entries.push_back({{"id", id}, {"classes", Json(std::vector<std::string>(classes.begin(), classes.end()))}});
    };
    for (const std::string &core : coreTargetIds) {
        if (auto found = classesById.find(core); found != classesById.end())
            add(core, found->second);
    }
    // std::map orders by character code.
    for (const auto &[id, classes] : classesById) {
        if (std::find(coreTargetIds.begin(), coreTargetIds.end(), id) == coreTargetIds.end())
            add(id, classes);
    }
    return entries;
}

bool targetEntryMatches(const Json &entry, const std::string &filter)
{
    const QString wanted = QString::fromStdString(filter).trimmed().toLower();
    if (wanted.isEmpty())
        return true;
    QString text = QString::fromStdString(lenientText(entry, "id"));
    for (const std::string &name : lenientTextList(entry, "classes"))
        text += QStringLiteral(" .") + QString::fromStdString(name);
    return text.toLower().contains(wanted);
}

std::vector<std::string> hiddenTargetList(const Json &pluginData)
{
    std::vector<std::string> ids;
    const Json *hidden = findMember(pluginData, pluginDataKey::runtimeHiddenTargets);
    if (!hidden || !hidden->is_array())
        return ids;
    for (const Json &element : *hidden) {
        const auto text = textFormOf(element);
        if (!text)
            continue;
        std::string id = canonicalTargetId(*text);
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(std::move(id));
    }
    return ids;
}

} // namespace ostrevan
